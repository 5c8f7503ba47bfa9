// `auth logout`: empties the saved credentials.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "base/errors/errors.h"
#include "base/io/streams.h"
#include "cli/framework/command.h"
#include "cli/internal/platform.h"
#include "cli/internal/settings.h"

namespace vexlo::cli::auth {

struct LogoutOptions {
  // Replaces all saved credentials and rewrites the credentials file.
  std::function<errors::Status(DefaultCredentials)> set_default_credentials;
  // The configuration directory; empty when no home directory is known.
  std::function<std::string()> config_dir;
};

errors::Status RunLogout(const LogoutOptions& opts, base::io::Streams& streams);

// Any arguments are ignored.
std::unique_ptr<framework::Command> NewLogoutCmd(const Platform& platform);

}  // namespace vexlo::cli::auth
