// The `yara` command group: manages the YARA rules of the configured environment (upload,
// list, download and delete them). Each command has a header of its own beside this one;
// yara.cpp is the table of them, and the YARA syntax they share is in syntax/.
//
//   commands.push_back(yara::NewCmd(platform));   // cli/internal/root.cpp
//
// Each command is an options struct and a Run function, so the logic runs against any
// server:
//
//   ListOptions opts{.platform = platform, .json = true};
//   Status done = RunList(opts, streams);
#pragma once

#include <memory>

#include "cli/framework/command.h"
#include "cli/internal/platform.h"

namespace vexlo::cli::yara {

// The group with its commands, wired to the platform.
std::unique_ptr<framework::Command> NewCmd(const Platform& platform);

}  // namespace vexlo::cli::yara
