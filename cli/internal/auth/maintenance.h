// `auth maintenance`: prints a maintenance token for the configured environment.
#pragma once

#include <memory>

#include "base/errors/errors.h"
#include "base/io/streams.h"
#include "cli/framework/command.h"
#include "cli/internal/platform.h"

namespace vexlo::cli::auth {

struct MaintenanceOptions {
  Platform platform;
};

Status RunMaintenance(const MaintenanceOptions& opts, base::io::Streams& streams);

// Any arguments are ignored.
std::unique_ptr<framework::Command> NewMaintenanceCmd(const Platform& platform);

}  // namespace vexlo::cli::auth
