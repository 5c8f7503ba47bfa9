#include "cli/internal/objects/filter/filter.h"

#include "cli/internal/objects/filter/create.h"
#include "cli/internal/objects/filter/delete.h"
#include "cli/internal/objects/filter/list.h"

namespace vexlo::cli::objects::filter {

std::unique_ptr<framework::Command> NewCmd(const Platform& platform) {
  auto group = std::make_unique<framework::Command>(
      "filter", "Commands for interacting with object filtering during intake");
  group->run = framework::PrintUsageAction;
  // The sub-commands in the order they are added.
  for (auto* make : {NewListCmd, NewCreateCmd, NewDeleteCmd}) group->AddCommand(make(platform));
  return group;
}

}  // namespace vexlo::cli::objects::filter
