// A command group: a command whose only action is to print its usage, holding the commands
// that its `New...Cmd` functions build, each from the same dependencies.
//
//   std::unique_ptr<Command> NewCmd(const Platform& platform) {
//     return NewGroup("tags", "Tools for interacting with tags on different entities", platform,
//                     {NewCreateCmd, NewDeleteCmd, NewListCmd});
//   }
#pragma once

#include <initializer_list>
#include <memory>
#include <string>
#include <type_traits>
#include <utility>

#include "cli/framework/command.h"

namespace vexlo::cli::framework {

// The group `use` with the commands that `makes` build from `deps`, added in the order given
// (the order in which suggestions list them; usage lists them by name).
template <typename Deps>
std::unique_ptr<Command> NewGroup(
    std::string use, std::string short_text, const Deps& deps,
    std::initializer_list<std::unique_ptr<Command> (*)(const std::type_identity_t<Deps>&)> makes) {
  auto group = std::make_unique<Command>(std::move(use), std::move(short_text));
  group->run = PrintUsageAction;
  for (auto* make : makes) group->AddCommand(make(deps));
  return group;
}

}  // namespace vexlo::cli::framework
