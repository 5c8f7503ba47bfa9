// The `verify` command group: the customer-side diagnostics `connectivity`, which probes the
// platform's public endpoints from this machine, and `compatibility`, which looks for local
// software that may conflict with the platform, without any network call.
//
//   commands.push_back(verify::NewCmd(platform));   // cli/internal/root.cpp
//
// A failure of either command prints only the "Error:" line, no usage.
#pragma once

#include <memory>

#include "cli/framework/command.h"
#include "cli/internal/platform.h"

namespace vexlo::cli::verify {

// The group with `connectivity` and `compatibility`; connectivity reads its addresses and
// connection options from the platform.
std::unique_ptr<framework::Command> NewCmd(const Platform& platform);

}  // namespace vexlo::cli::verify
