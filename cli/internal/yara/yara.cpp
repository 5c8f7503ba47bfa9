#include "cli/internal/yara/yara.h"

#include "cli/framework/group.h"
#include "cli/internal/yara/delete.h"
#include "cli/internal/yara/download.h"
#include "cli/internal/yara/list.h"
#include "cli/internal/yara/upload.h"

namespace vexlo::cli::yara {
namespace {

// The group builds `upload` with its usage printed after a failure.
std::unique_ptr<framework::Command> NewUploadCmdWithUsage(const Platform& platform) {
  return NewUploadCmd(platform, false);
}

}  // namespace

std::unique_ptr<framework::Command> NewCmd(const Platform& platform) {
  // The commands, in the order they are added.
  return framework::NewGroup("yara", "Tools for interacting with yara rules", platform,
                             {NewDownloadCmd, NewListCmd, NewUploadCmdWithUsage, NewDeleteCmd});
}

}  // namespace vexlo::cli::yara
