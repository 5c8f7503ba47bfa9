// Where `yara download` writes a rule: a file directly inside the target directory.
//
//   Result<std::string> path = RuleFilePath(dir, rule.rule_id().name());
#pragma once

#include <string>

#include "base/errors/errors.h"

namespace vexlo::cli::yara::internal {

// The file of a downloaded rule: the target directory joined with "<name>.yara". A name that
// would not lie directly in the directory (a separator, a drive or volume part) is an error.
Result<std::string> RuleFilePath(const std::string& target_directory, const std::string& name);

}  // namespace vexlo::cli::yara::internal
