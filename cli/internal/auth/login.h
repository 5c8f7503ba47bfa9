// `auth login`: prints where to get an auth token, reads the token typed on standard input,
// saves it, asks the platform whose token it is and saves the user id and organisation id
// with it. Like the token, an id that call metadata cannot carry fails the login before it is
// saved.
#pragma once

#include <memory>

#include "base/errors/errors.h"
#include "base/io/streams.h"
#include "cli/framework/command.h"
#include "cli/internal/platform.h"

namespace vexlo::cli::auth {

struct LoginOptions {
  Platform platform;  // its connection and call steps, and its steps that save credentials
};

Status RunLogin(const LoginOptions& opts, base::io::Streams& streams);

// Any arguments are ignored.
std::unique_ptr<framework::Command> NewLoginCmd(const Platform& platform);

}  // namespace vexlo::cli::auth
