// The `auth` command group: the credentials that authenticate every platform call.
//
//   login        reads an auth token typed on standard input, saves it, asks the platform
//                whose token it is and saves the user id and organisation id with it
//   logout       empties the saved credentials
//   maintenance  prints a maintenance token for the configured environment
//
//   commands.push_back(auth::NewCmd(platform));   // cli/internal/root.cpp
#pragma once

#include <memory>

#include "cli/framework/command.h"
#include "cli/internal/platform.h"

namespace vexlo::cli::auth {

// The group with its commands, each set up through the platform's steps: login and logout
// through those that save credentials and give the configuration directory.
std::unique_ptr<framework::Command> NewCmd(const Platform& platform);

}  // namespace vexlo::cli::auth
