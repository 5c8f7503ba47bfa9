// The `corumbel` command group: administration of the platform's tenancy and catalogue (its
// organisations, environments and assets) and the rule matches of an environment. Each
// command has a header of its own beside this one; frontend.cpp is the table of them.
//
//   commands.push_back(corumbel::frontend::NewCmd(platform));   // cli/internal/root.cpp
//
// None of the commands has a JSON form.
#pragma once

#include <memory>

#include "cli/framework/command.h"
#include "cli/internal/platform.h"

namespace vexlo::cli::corumbel::frontend {

// The group with its commands, wired to the platform.
std::unique_ptr<framework::Command> NewCmd(const Platform& platform);

}  // namespace vexlo::cli::corumbel::frontend
