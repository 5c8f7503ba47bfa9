// Platform: what a command needs to reach the platform, built once by the root command from
// `Settings` and handed to every command group. Each member is a step that reads the settings
// when it is called, that is after the command line has been parsed, and that can fail with a
// message meant for the user; the few commands that show or change the configuration find
// their steps for that here too, so no command holds the settings themselves.
//
// A command sets itself up with one call of Open, naming the steps it needs in the order it
// needs them: the first failure is returned unchanged and stops the rest, so the order decides
// which missing setting the user hears about first, and nothing is dialled before the settings
// it depends on have been read.
//
//   const Platform platform = PlatformOf(settings);    // in the root, once
//   commands.push_back(query::NewCmd(platform));        // every group gets the same one
//
//   // in a command's Run function:
//   Result<Session> s = opts.platform.Open({Step::kEnvironment, Step::kAuth, Step::kCorumbel});
//   if (!s) return Fail(s.error());
//   auto client = shared_frontend::webapi::NewQueryClient(s->conn);  // calls go out with s->ctx
//   req.set_environment_id(s->environment_id);
//
//   // a command that checks its own input between two steps takes the later ones on the
//   // same session:
//   Result<Session> s = opts.platform.Open({Step::kParallel});
//   ...
//   if (auto st = opts.platform.Open(*s, {Step::kAuth, Step::kCorumbel}); !st) return st;
//
// A test builds a Platform from lambdas over a server of its own, leaving out the steps it
// does not need.
#pragma once

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/context/context.h"
#include "base/errors/errors.h"
#include "cli/internal/settings.h"

namespace vexlo::cli {

// The set-up steps of a command, each one member of Platform.
enum class Step {
  kEnvironment,  // environment_id, into Session::environment_id
  kParallel,     // parallel, into Session::parallel
  kAuth,         // auth_context on Session::ctx, which then carries the call metadata
  kCorumbel,     // corumbel_conn, into Session::conn
  kGRPCIntake,   // grpc_intake_conn, into Session::conn
  kWebApp,       // conn to web_app_addr (the web application), into Session::conn
};

// What Open sets up for one run of a command: the results of the steps taken (the others stay
// empty) and the command's context, which every call of the run derives from. The context is
// cancelled when the session ends, so nothing started on it outlives the command; the
// connection stays open until the process ends (Dial).
struct Session {
  std::unique_ptr<base::context::CancelScope> scope;  // what cancels `ctx`
  base::context::CallContext ctx;
  std::string environment_id;
  int64_t parallel = 0;
  Connection conn;  // of the last connection step taken
};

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
  // The front-end address as configured, the one its connections dial.
  std::function<std::string()> api_addr{};
  // Whether server certificates go unchecked (`insecure`).
  std::function<bool()> insecure{};
  // What a new connection is opened with: the program's own dial options, in order.
  std::function<Result<std::vector<DialOption>>()> dial_options{};

  // The steps of the commands that show or change the configuration (config, auth, onboard).
  // Writes the effective configuration in the given format.
  std::function<Status(const Writer&, std::string_view type, ConfigView)> print_config{};
  // Replace the saved auth token, or all saved credentials, and rewrite the credentials file.
  std::function<Status(std::string)> set_default_auth_token{};
  std::function<Status(DefaultCredentials)> set_default_credentials{};
  // The configuration directory, empty when no home directory is known; and its creation.
  std::function<std::string()> config_dir{};
  std::function<Status()> make_config_dir{};
  // Gives `asset_id` a value that outranks every other source for the rest of the run.
  std::function<void(std::string)> set_asset_id{};

  // A session whose context derives from `parent`, after the steps in the given order; the
  // first failure is returned unchanged and no later step is taken.
  Result<Session> Open(std::initializer_list<Step> steps,
                       const base::context::CallContext& parent = {}) const;
  // Takes more steps on an open session, the same way.
  Status Open(Session& session, std::initializer_list<Step> steps) const;
};

// The steps wired to `settings`, which must outlive every copy of the result.
Platform PlatformOf(Settings& settings);

}  // namespace vexlo::cli
