// The flag set's value parsers on any text: durations, integers (shown as "int" and "int64")
// and booleans. The first byte picks the flag, the rest is its value. Parsing never crashes or
// aborts; a refused value fails with the flag error's form and one of the plain reasons; a
// value that parses prints, in the form that the flag's help shows as its default, a text that
// parses back to the same value and prints the same text again. ParseDuration, ParseInt and
// ParseBool alone keep the same promise.
#include "cli/framework/flags.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "base/text/strutils/strutils.h"
#include "cli/framework/parse.h"

namespace framework = ::vexlo::cli::framework;
using ::vexlo::base::text::Quote;

namespace {

[[noreturn]] void Fail(const std::string& what, std::string_view text) {
  std::fprintf(stderr, "%s: \"%.*s\"\n", what.c_str(), static_cast<int>(text.size()), text.data());
  std::abort();
}

// One flag of each value type, registered as a command registers them.
struct Flags {
  framework::FlagSet set;
  std::chrono::nanoseconds timeout{};
  int64_t parallel = 0;
  int64_t max_size = 0;
  bool insecure = false;
  Flags() {
    set.DurationVar(&timeout, "timeout", "", std::chrono::minutes(10), "timeout");
    set.IntVar(&parallel, "parallel", "p", 8, "workers");
    set.Int64Var(&max_size, "max_size", "", 128, "bytes");
    set.BoolVar(&insecure, "insecure", "", false, "skip verification");
  }
};

constexpr std::string_view kNames[] = {"timeout", "parallel", "max_size", "insecure"};

bool IsReason(std::string_view reason) {
  return reason == framework::kNotADuration || reason == framework::kNotAnInteger ||
         reason == framework::kNotTrueOrFalse || reason == framework::kOutOfRange;
}

// `parse` reads texts as values and `print` writes them: a text that parses prints a text that
// parses to the same value; a text that does not fails with one of the reasons.
template <typename Parse, typename Print>
void ExpectRoundTrip(std::string_view text, const Parse& parse, const Print& print) {
  auto value = parse(text);
  if (!value) {
    if (!IsReason(value.error().message())) Fail("unknown reason " + value.error().message(), text);
    return;
  }
  const std::string printed = print(*value);
  auto again = parse(printed);
  if (!again) Fail("printed " + printed + " does not parse back", text);
  if (*again != *value) Fail("printed " + printed + " parses to another value", text);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const std::string_view name = kNames[data[0] % std::size(kNames)];
  const std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);

  ExpectRoundTrip(text, framework::ParseDuration, framework::FormatDuration);
  ExpectRoundTrip(text, framework::ParseInt, [](int64_t v) { return std::to_string(v); });
  ExpectRoundTrip(text, framework::ParseBool,
                  [](bool v) { return std::string(v ? "true" : "false"); });

  Flags flags;
  framework::Flag* flag = flags.set.Lookup(name);
  if (auto set = flags.set.Set(name, text); !set) {
    const std::string& message = set.error().message();
    const std::string shown =
        flag->shorthand.empty() ? "--" + flag->name : "-" + flag->shorthand + ", --" + flag->name;
    const std::string prefix =
        "invalid argument " + Quote(text) + " for " + Quote(shown) + " flag: ";
    if (!message.starts_with(prefix) || !IsReason(std::string_view(message).substr(prefix.size())))
      Fail("flag error " + message, text);
    return 0;
  }
  // The text that help shows as a default: the value's own text form.
  const std::string printed = flag->value->String();
  Flags back;
  if (auto set = back.set.Set(name, printed); !set) {
    Fail("printed " + printed + " is refused: " + set.error().message(), text);
  }
  if (back.set.Lookup(name)->value->String() != printed)
    Fail("printed " + printed + " changes", text);
  if (back.timeout != flags.timeout || back.parallel != flags.parallel ||
      back.max_size != flags.max_size || back.insecure != flags.insecure) {
    Fail("printed " + printed + " parses to another value", text);
  }
  return 0;
}
