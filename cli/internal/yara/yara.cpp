#include "cli/internal/yara/yara.h"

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
  auto group =
      std::make_unique<framework::Command>("yara", "Tools for interacting with yara rules");
  group->run = framework::PrintUsageAction;
  // The sub-commands in the order they are added.
  for (auto* make : {NewDownloadCmd, NewListCmd, NewUploadCmdWithUsage, NewDeleteCmd}) {
    group->AddCommand(make(platform));
  }
  return group;
}

}  // namespace vexlo::cli::yara
