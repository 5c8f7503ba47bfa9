#include "cli/internal/objects/objects.h"

#include "cli/internal/objects/detonate.h"
#include "cli/internal/objects/download.h"
#include "cli/internal/objects/filter/filter.h"
#include "cli/internal/objects/upload.h"

namespace vexlo::cli::objects {

std::unique_ptr<framework::Command> NewCmd(const Platform& platform) {
  auto cmd = std::make_unique<framework::Command>("objects", "Tools for interacting with objects");
  cmd->run = framework::PrintUsageAction;
  // The sub-commands in the order they are added.
  for (auto* make : {NewDownloadCmd, NewUploadCmd, NewDetonateCmd, filter::NewCmd}) {
    cmd->AddCommand(make(platform));
  }
  return cmd;
}

}  // namespace vexlo::cli::objects
