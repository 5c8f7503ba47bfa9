// The path-template compiler on any template: it never crashes, every program it compiles
// passes the checks of NewPattern, and the pattern matches any path without crashing. The
// input is the template, optionally followed by a NUL and a request path.
#include "tolvane/api/v202112/path_template.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

namespace api = ::vexlo::tolvane::api::v202112;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size), path;
  if (size_t nul = text.find('\0'); nul != std::string_view::npos) {
    path = text.substr(nul + 1);
    text = text.substr(0, nul);
  }
  auto tmpl = api::CompileTemplate(text);
  if (!tmpl) return 0;
  for (bool colon_verb : {true, false}) {
    auto pattern = api::NewPattern(tmpl->version, tmpl->ops, tmpl->pool, tmpl->verb,
                                   {.assume_colon_verb = colon_verb});
    if (!pattern) {
      std::fprintf(stderr, "compiled program refused: %s\n", pattern.error().message().c_str());
      std::abort();
    }
    (void)pattern->Match(path);
  }
  return 0;
}
