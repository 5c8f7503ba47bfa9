// The configuration writers against their readers. The input gives a set of keys, each with a
// text, a boolean or an integer (the kinds of value that flags and the environment give);
// every format writes the set and reads what it wrote, and gets back the same values: the
// same typed values in YAML, JSON, TOML and HCL, the same texts in the formats whose values
// are all text (properties, dotenv, INI). Keys are runs of lower-case letters, digits and "_",
// as configuration keys are. A value is left out of a format that cannot carry it at all:
// text that is not UTF-8 in YAML, JSON, TOML and HCL, whose files are UTF-8; in INI, which has
// no escapes, text that holds '"""' together with a line break or with both '`' and "'", or
// that holds "\r\n" (line ends are read without their carriage return).
#include <fuzzer/FuzzedDataProvider.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "base/text/strutils/strutils.h"
#include "cli/internal/configfile/format.h"

namespace configfile = ::vexlo::cli::configfile;
using configfile::ConfigMap;
using configfile::ConfigValue;

namespace {

// Whether the format of `type` can carry `v` at all (see the top).
bool Carries(std::string_view type, const ConfigValue& v) {
  const std::string* text = std::get_if<std::string>(&v);
  if (text == nullptr) return true;
  if (type == "yaml" || type == "yml" || type == "json" || type == "toml" || type == "hcl" ||
      type == "tfvars") {
    return ::vexlo::base::text::ValidUTF8(*text);
  }
  if (type == "ini") {
    const bool triple = text->find("\"\"\"") != std::string::npos;
    // With '"' in it too, a one-line text fits neither backticks nor single quotes.
    const bool other_quotes =
        text->find('`') != std::string::npos && text->find('\'') != std::string::npos;
    return text->find("\r\n") == std::string::npos &&
           !(triple && (text->find('\n') != std::string::npos || other_quotes));
  }
  return true;
}

bool TextOnly(std::string_view type) {
  return type == "properties" || type == "props" || type == "prop" || type == "dotenv" ||
         type == "env" || type == "ini";
}

[[noreturn]] void Fail(std::string_view type, const std::string& what, const std::string& text) {
  std::fprintf(stderr, "%.*s: %s\n--- written:\n%s\n---\n", int(type.size()), type.data(),
               what.c_str(), text.c_str());
  std::abort();
}

ConfigMap Values(FuzzedDataProvider& in) {
  ConfigMap values;
  while (in.remaining_bytes() > 0 && values.size() < 8) {
    std::string key;
    for (size_t n = in.ConsumeIntegralInRange<size_t>(1, 6); n > 0; --n) {
      key += "abcdefghijklmnopqrstuvwxyz0123456789_"[in.ConsumeIntegralInRange<int>(0, 36)];
    }
    switch (in.ConsumeIntegralInRange<int>(0, 3)) {
      case 0:
        values[key] = in.ConsumeBool();
        break;
      case 1:
        values[key] = in.ConsumeIntegral<int64_t>();
        break;
      default:
        values[key] = in.ConsumeRandomLengthString(64);
    }
  }
  return values;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider in(data, size);
  const ConfigMap all = Values(in);
  for (const configfile::ConfigFormat& format : configfile::kFormats) {
    ConfigMap values;
    for (const auto& [k, v] : all) {
      if (Carries(format.name, v)) values[k] = v;
    }
    const std::string text = format.write(values);
    auto back = format.read(text);
    if (!back) Fail(format.name, "does not read back: " + back.error().message(), text);
    if (!TextOnly(format.name)) {
      if (*back != values) Fail(format.name, "reads back otherwise", text);
      continue;
    }
    if (back->size() != values.size()) Fail(format.name, "reads back other keys", text);
    for (const auto& [k, v] : values) {
      auto it = back->find(k);
      if (it == back->end()) Fail(format.name, "key " + k + " is missing", text);
      if (configfile::ValueToString(it->second) != configfile::ValueToString(v)) {
        Fail(format.name, "key " + k + " reads back as " + configfile::ValueToString(it->second),
             text);
      }
    }
  }
  return 0;
}
