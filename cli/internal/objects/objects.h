// The `objects` command group: the commands that work on stored files — download, upload,
// detonate — and the `filter` group of intake filters.
#pragma once

#include <memory>

#include "cli/framework/command.h"
#include "cli/internal/platform.h"

namespace vexlo::cli::objects {

// The `objects` group with its sub-commands, each built on `platform`.
std::unique_ptr<framework::Command> NewCmd(const Platform& platform);

}  // namespace vexlo::cli::objects
