/*
 * Builds the command group by handing NewGroup the three constructors themselves, not finished
 * commands, so each has to keep the signature that takes a Platform and returns a Command.
 */
#include "cli/internal/objects/filter/filter.h"

#include "cli/framework/group.h"
#include "cli/internal/objects/filter/create.h"
#include "cli/internal/objects/filter/delete.h"
#include "cli/internal/objects/filter/list.h"

namespace vexlo::cli::objects::filter {

std::unique_ptr<framework::Command> NewCmd(const Platform& platform) {
  // The commands, in the order they are added.
  return framework::NewGroup("filter",
                             "Commands for interacting with object filtering during intake",
                             platform, {NewListCmd, NewCreateCmd, NewDeleteCmd});
}

}  // namespace vexlo::cli::objects::filter
