// The `auth` command group: the credentials that authenticate every platform call.
//
//   login        reads an auth token typed on standard input, saves it, asks the platform
//                whose token it is and saves the user id and organisation id with it
//   logout       empties the saved credentials
//   maintenance  prints a maintenance token for the configured environment
//
//   root.AddCommand(auth::NewCmd(settings, platform));
//
// Each command is a Run function over an options struct that holds the platform's steps and
// those of the credentials store, so the logic can run against any server and any store.
#pragma once

#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "base/context/context.h"
#include "base/errors/errors.h"
#include "base/io/streams.h"
#include "cli/framework/command.h"
#include "cli/internal/platform.h"
#include "cli/internal/settings.h"

namespace vexlo::cli::auth {

struct AuthOptions {
  Platform platform;
  // Replace the saved auth token, or all saved credentials, and rewrite the credentials file.
  std::function<errors::Status(std::string)> set_default_auth_token;
  std::function<errors::Status(DefaultCredentials)> set_default_credentials;
  // The configuration directory; empty when no home directory is known.
  std::function<std::string()> config_dir;
};

errors::Status RunLogin(const AuthOptions& opts, base::io::Streams& streams);
errors::Status RunLogout(const AuthOptions& opts, base::io::Streams& streams);
errors::Status RunMaintenance(const AuthOptions& opts, base::io::Streams& streams);

// Reads one token from `in` the way a prompt expects it typed: blanks before it are skipped and
// it ends at the next blank (Unicode white space) or at the line end; nothing after it is read.
// An empty line or the end of input gives the empty text.
std::string ReadToken(std::FILE* in);

// The group with its three commands, wired to the platform and to the credentials store of
// the settings.
std::unique_ptr<framework::Command> NewCmd(Settings& settings, const Platform& platform);

}  // namespace vexlo::cli::auth
