// The `corumbel` command group: administration of the platform's tenancy and catalogue.
//
//   getorgs     the organisations the user may access, as a table
//   getenvs     the environments the user may access, as a table sorted by name
//   mkenv NAME  creates an environment
//   mkasset NAME  creates an asset in the configured environment
//   getmatches  every YARA rule of the environment with the files it matches
//
//   root.AddCommand(corumbel::frontend::NewCmd(platform));
//
// None of the commands has a JSON form.
#pragma once

#include <memory>

#include "cli/framework/command.h"
#include "cli/internal/platform.h"

namespace vexlo::cli::corumbel::frontend {

// The group with its five commands, wired to the platform.
std::unique_ptr<framework::Command> NewCmd(const Platform& platform);

}  // namespace vexlo::cli::corumbel::frontend
