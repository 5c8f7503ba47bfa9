#include "cli/internal/tag/tag.h"

#include "cli/framework/group.h"
#include "cli/internal/tag/create.h"
#include "cli/internal/tag/delete.h"
#include "cli/internal/tag/list.h"

namespace vexlo::cli::tag {

std::unique_ptr<framework::Command> NewCmd(const Platform& platform) {
  // The commands, in the order they are added.
  return framework::NewGroup("tags", "Tools for interacting with tags on different entities",
                             platform, {NewCreateCmd, NewDeleteCmd, NewListCmd});
}

}  // namespace vexlo::cli::tag
