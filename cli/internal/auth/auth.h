// The `auth` command group: the credentials that authenticate every platform call.
//
//   login        reads an auth token typed on standard input, saves it, asks the platform
//                whose token it is and saves the user id and organisation id with it
//   logout       empties the saved credentials
//   maintenance  prints a maintenance token for the configured environment
//
//   root.AddCommand(auth::NewCmd(settings));
//
// Each command is a Run function over an options struct that holds the steps it takes from the
// settings, so the logic can run against any server and any credentials store.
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
#include "cli/internal/settings.h"

namespace vexlo::cli::auth {

// How a command reaches the platform and the saved credentials.
struct Platform {
  // The given context with the call metadata (auth token, user id, organisation id) added.
  std::function<Result<base::context::CallContext>(const base::context::CallContext&)> auth_context;
  // The configured environment id.
  std::function<Result<std::string>()> environment_id;
  // A new connection to the front-end.
  std::function<Result<Connection>()> corumbel_conn;
  // A new connection to the given address.
  std::function<Result<Connection>(std::string_view)> conn;
  // The web-application address: the front-end address without a leading "api.".
  std::function<std::string()> web_app_addr;
  // "http" with plain-text connections, else "https".
  std::function<std::string()> scheme;
  // Replace the saved auth token, or all saved credentials, and rewrite the credentials file.
  std::function<errors::Status(std::string)> set_default_auth_token;
  std::function<errors::Status(DefaultCredentials)> set_default_credentials;
  // The configuration directory; empty when no home directory is known.
  std::function<std::string()> config_dir;
};

struct AuthOptions {
  Platform platform;
};

errors::Status RunLogin(const AuthOptions& opts, base::io::Streams& streams);
errors::Status RunLogout(const AuthOptions& opts, base::io::Streams& streams);
errors::Status RunMaintenance(const AuthOptions& opts, base::io::Streams& streams);

// Reads one token from `in` the way a prompt expects it typed: blanks before it are skipped and
// it ends at the next blank (Unicode white space) or at the line end; nothing after it is read.
// An empty line or the end of input gives the empty text.
std::string ReadToken(std::FILE* in);

// The group with its three commands, wired to the settings.
std::unique_ptr<framework::Command> NewCmd(Settings& settings);

}  // namespace vexlo::cli::auth
