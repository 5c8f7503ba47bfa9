// Platform: what a command needs to reach the platform, built once by the root command from
// `Settings` and handed to every command group. Each member is a step that reads the settings
// when it is called, that is after the command line has been parsed, and that can fail with a
// message meant for the user; the steps are asked for in the order the command needs them, so
// a missing setting is reported before anything is dialled.
//
//   Platform platform = PlatformOf(settings);          // in the root, once
//   root.AddCommand(query::NewCmd(platform));           // every group gets the same one
//
//   CancelScope scope;                                  // in a command's Run function
//   auto env = platform.environment_id();
//   auto ctx = platform.auth_context(scope.ctx());
//   auto conn = platform.corumbel_conn();
//
// A test builds one from lambdas over a server of its own, leaving out the steps it does not
// need.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "base/context/context.h"
#include "base/errors/errors.h"
#include "cli/internal/settings.h"

namespace vexlo::cli {

struct Platform {
  // The given context with the call metadata (auth token, user id, organisation id) added.
  std::function<Result<base::context::CallContext>(const base::context::CallContext&)>
      auth_context{};
  // The configured environment id.
  std::function<Result<std::string>()> environment_id{};
  // The worker count of the batch commands.
  std::function<Result<int64_t>()> parallel{};
  // A new connection to the front-end.
  std::function<Result<Connection>()> corumbel_conn{};
  // A new connection to the gRPC intake server, and the address it dials.
  std::function<Result<Connection>()> grpc_intake_conn{};
  std::function<std::string()> grpc_intake_addr{};
  // A new connection to the given address (host and port).
  std::function<Result<Connection>(std::string_view)> conn{};
  // The HTTP intake address, the base of its requests.
  std::function<std::string()> http_intake_addr{};
  // The web-application address: the front-end address without a leading "api.".
  std::function<std::string()> web_app_addr{};
  // "http" with plain-text connections, else "https".
  std::function<std::string()> scheme{};
};

// The steps wired to `settings`, which must outlive every copy of the result.
Platform PlatformOf(Settings& settings);

}  // namespace vexlo::cli
