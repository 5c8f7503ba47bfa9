#include "cli/internal/yara/internal/rule_file.h"

#include <string_view>

#include "base/file/file.h"
#include "base/text/strutils/strutils.h"

namespace vexlo::cli::yara::internal {

using base::text::Quote;

Result<std::string> RuleFilePath(const std::string& target_directory, const std::string& name) {
  // The name comes from the server: it must name a file directly inside the directory.
  if (name.find_first_of(std::string_view("/\\:\0", 4)) != std::string::npos) {
    return Fail(
        Errorf("rule {} cannot be downloaded: its name would place its file outside "
               "the target directory",
               Quote(name)));
  }
  return base::file::CleanPath(base::file::JoinPath(target_directory, name + ".yara"));
}

}  // namespace vexlo::cli::yara::internal
