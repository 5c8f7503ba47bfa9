/*
 * Builds the `objects` command group from a list of factory functions, which go to the framework
 * together with the platform rather than as finished commands.
 */
#include "cli/internal/objects/objects.h"

#include "cli/framework/group.h"
#include "cli/internal/objects/detonate.h"
#include "cli/internal/objects/download.h"
#include "cli/internal/objects/filter/filter.h"
#include "cli/internal/objects/upload.h"

namespace vexlo::cli::objects {

std::unique_ptr<framework::Command> NewCmd(const Platform& platform) {
  // The commands, in the order they are added.
  return framework::NewGroup("objects", "Tools for interacting with objects", platform,
                             {NewDownloadCmd, NewUploadCmd, NewDetonateCmd, filter::NewCmd});
}

}  // namespace vexlo::cli::objects
