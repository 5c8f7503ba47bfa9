#include "cli/internal/platform.h"

namespace vexlo::cli {

Platform PlatformOf(Settings& settings) {
  using base::context::CallContext;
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
  };
}

}  // namespace vexlo::cli
