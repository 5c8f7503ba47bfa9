/*
 * Turns the constant binding data back into runtime patterns, and gives access to one of the
 * startup enum tables.
 */
#include "tolvane/api/v202112/http_bindings.h"

#include <string>
#include <vector>

namespace vexlo::tolvane::api::v202112 {

// HttpBindings() and StartupEnumTables() are written by the generators at build time.

Result<Pattern> PatternOf(const HttpBinding& binding) {
  // Uses the same colon-verb setting as the check in BuildHttpBindings, so the pattern is built
  // under the rules its template passed there.
  return NewPattern(kPatternVersion, std::vector<Op>(binding.ops.begin(), binding.ops.end()),
                    std::vector<std::string>(binding.pool.begin(), binding.pool.end()),
                    std::string(binding.verb), {.assume_colon_verb = true});
}

const vexlo::api::EnumTables& KeySourceTable() {
  // Looked up on the first call only; later calls reuse the pointer.
  static const vexlo::api::EnumTables* const kKeySource =
      StartupEnumTables().Find("dravenlok.tolvane.api.v202112.CreateAssetRequest.KeySource");
  return *kKeySource;
}

}  // namespace vexlo::tolvane::api::v202112
