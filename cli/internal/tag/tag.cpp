#include "cli/internal/tag/tag.h"

#include "cli/internal/tag/create.h"
#include "cli/internal/tag/delete.h"
#include "cli/internal/tag/list.h"

namespace vexlo::cli::tag {

std::unique_ptr<framework::Command> NewCmd(const Platform& platform) {
  auto group = std::make_unique<framework::Command>(
      "tags", "Tools for interacting with tags on different entities");
  group->run = framework::PrintUsageAction;
  // The commands, in the order they are added.
  for (auto* make : {NewCreateCmd, NewDeleteCmd, NewListCmd}) group->AddCommand(make(platform));
  return group;
}

}  // namespace vexlo::cli::tag
