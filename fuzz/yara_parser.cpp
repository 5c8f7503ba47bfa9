// The YARA parser on any text: it never crashes, and every rule it reads that the writer can
// print parses back from the writer's text to the same rule.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "cli/internal/yara/syntax/parser.h"
#include "cli/internal/yara/syntax/writer.h"

namespace syntax = ::vexlo::cli::yara::syntax;

namespace {

[[noreturn]] void Mismatch(const std::string& written, const char* what) {
  std::fprintf(stderr, "rule does not read back (%s) from:\n%s\n", what, written.c_str());
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view source(reinterpret_cast<const char*>(data), size);
  auto set = syntax::Parse(source);
  if (!set) return 0;
  for (const syntax::Rule& rule : set->rules) {
    auto written = syntax::WriteRule(rule);
    if (!written) continue;
    auto again = syntax::Parse(*written);
    if (!again) Mismatch(*written, again.error().message().c_str());
    if (again->rules.size() != 1) Mismatch(*written, "not one rule");
    syntax::Rule back = again->rules.front();
    syntax::Rule want = rule;
    back.span = want.span = {};
    if (!(back == want)) Mismatch(*written, "another rule");
  }
  return 0;
}
