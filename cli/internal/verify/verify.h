// The `verify` command group: the customer-side diagnostics `connectivity`, which probes the
// platform's public endpoints from this machine, and `compatibility`, which looks for local
// software that may conflict with the platform, without any network call.
//
//   root.AddCommand(verify::NewCmd(settings));
//
// A failure of either command prints only the "Error:" line, no usage.
#pragma once

#include <memory>

#include "cli/framework/command.h"

namespace vexlo::cli {
class Settings;
}

namespace vexlo::cli::verify {

// The group with `connectivity` and `compatibility`, wired to the settings.
std::unique_ptr<framework::Command> NewCmd(Settings& settings);

}  // namespace vexlo::cli::verify
