// The `query` command group: searches one environment's catalogue for assets, files, YARA
// rules, IP addresses and host names, and prints the first page of the answer as a table or,
// with --json, as one JSON array.
//
//   commands.push_back(query::NewCmd(platform));   // cli/internal/root.cpp
#pragma once

#include <memory>

#include "cli/framework/command.h"
#include "cli/internal/platform.h"

namespace vexlo::cli::query {

// The group with its commands (one header each beside this one), wired to the platform.
std::unique_ptr<framework::Command> NewCmd(const Platform& platform);

}  // namespace vexlo::cli::query
