// `auth logout`: empties the saved credentials.
#pragma once

#include <memory>

#include "base/errors/errors.h"
#include "base/io/streams.h"
#include "cli/framework/command.h"
#include "cli/internal/platform.h"

namespace vexlo::cli::auth {

struct LogoutOptions {
  Platform platform;  // its steps that save credentials and give the configuration directory
};

Status RunLogout(const LogoutOptions& opts, base::io::Streams& streams);

// Any arguments are ignored.
std::unique_ptr<framework::Command> NewLogoutCmd(const Platform& platform);

}  // namespace vexlo::cli::auth
