/*
 * Connects commands to the settings through callbacks, and runs the set-up steps a command names.
 * PlatformOf only stores lambdas, so no setting is read until a step is called. Both forms of Open
 * end in the same loop, which puts each result into the Session and stops at the first failure,
 * leaving the results of earlier steps in place.
 */
#include "cli/internal/platform.h"

#include "base/file/file.h"
#include "base/io/streams.h"

namespace vexlo::cli {

using base::context::CallContext;
using base::context::CancelScope;

// Every lambda holds a reference to `settings`, so copies of the Platform share one state: a value
// set through one is there for the others.
Platform PlatformOf(Settings& settings) {
  return Platform{
      .auth_context = [&settings](const CallContext& ctx) { return settings.AuthContext(ctx); },
      .environment_id = [&settings] { return settings.GetEnvironmentID(); },
      .parallel = [&settings] { return settings.GetParallel(); },
      .corumbel_conn = [&settings] { return settings.CorumbelConn(); },
      .grpc_intake_conn = [&settings] { return settings.GRPCIntakeConn(); },
      .grpc_intake_addr = [&settings] { return settings.GRPCIntakeAddr(); },
      .conn = [&settings](std::string_view address) { return settings.Conn(address); },
      .http_intake_addr = [&settings] { return settings.HTTPIntakeServerBase(); },
      .web_app_addr = [&settings] { return settings.CorumbelFrontendAddr(); },
      .scheme = [&settings] { return settings.GetScheme(); },
      .api_addr = [&settings] { return settings.CorumbelAPIAddr(); },
      .insecure = [&settings] { return settings.IsInsecure(); },
      .dial_options = [&settings] { return settings.DefaultDialOptions(); },
      .print_config = [&settings](const Writer& w, std::string_view type,
                                  ConfigView view) { return settings.PrintConfig(w, type, view); },
      .set_default_auth_token =
          [&settings](std::string token) { return settings.SetDefaultAuthToken(std::move(token)); },
      .set_default_credentials =
          [&settings](DefaultCredentials creds) {
            return settings.SetDefaultCredentials(std::move(creds));
          },
      .config_dir = [&settings] { return settings.DefaultConfigPath(); },
      .make_config_dir = [&settings] { return settings.MakeDefaultConfigDir(); },
      .set_asset_id = [&settings](std::string id) { settings.SetAssetID(std::move(id)); },
  };
}

Result<Session> Platform::Open(std::initializer_list<Step> steps, const CallContext& parent) const {
  Session session;
  session.scope = std::make_unique<CancelScope>(parent);
  session.ctx = session.scope->ctx();
  // On failure the local session is destroyed on return, and its scope with it.
  if (auto st = Open(session, steps); !st) return Fail(st.error());
  return session;
}

Status Platform::Open(Session& session, std::initializer_list<Step> steps) const {
  // Each step stores its result in the session or hands back its failure.
  auto take = [&](Step step) -> Status {
    // Assigns only on success, so a failed step leaves the session's earlier value as it was.
    auto keep = [](auto& into, auto got) -> Status {
      if (!got) return Fail(got.error());
      into = *std::move(got);
      return {};
    };
    switch (step) {
      case Step::kEnvironment:
        return keep(session.environment_id, environment_id());
      case Step::kParallel:
        return keep(session.parallel, parallel());
      case Step::kAuth:
        // Builds on the session's current context and replaces it, so calls made with a copy taken
        // earlier lack the metadata.
        return keep(session.ctx, auth_context(session.ctx));
      case Step::kCorumbel:
        // The three connection steps share one field: a later one replaces the connection of an
        // earlier one.
        return keep(session.conn, corumbel_conn());
      case Step::kGRPCIntake:
        return keep(session.conn, grpc_intake_conn());
      case Step::kWebApp:
        return keep(session.conn, conn(web_app_addr()));
    }
    return {};
  };
  for (Step step : steps) {
    if (auto st = take(step); !st) return st;
  }
  return {};
}

}  // namespace vexlo::cli
