/*
 * Fetches a maintenance token for the configured environment and prints it as one line.
 * NewMaintenanceCmd binds the platform to RunMaintenance, which opens a session, sends a single
 * request with it and ends with the error of whichever step fails first.
 */
#include "cli/internal/auth/maintenance.h"

#include "base/text/strutils/strutils.h"
#include "cli/framework/bind.h"
#include "shared-frontend/webapi/auth_client.h"

namespace vexlo::cli::auth {

Status RunMaintenance(const MaintenanceOptions& opts, base::io::Streams& streams) {
  // This call alone goes to the web application, not to the front-end.
  Result<Session> s = opts.platform.Open({Step::kEnvironment, Step::kWebApp, Step::kAuth});
  if (!s) return Fail(s.error());
  ::dravenlok::corumbel::frontend::api::GenerateMaintenanceTokenRequest req;
  req.mutable_environment_id()->set_id(s->environment_id);
  auto answer =
      shared_frontend::webapi::NewAuthClient(s->conn).GenerateMaintenanceToken(s->ctx, req);
  if (!answer) return Fail(answer.error());
  // The token is text from the server: control characters in it are escaped before they can reach
  // a terminal.
  return streams.Outf("{}\n", base::text::EscapeControls(answer->token()));
}

std::unique_ptr<framework::Command> NewMaintenanceCmd(const Platform& platform) {
  auto cmd = std::make_unique<framework::Command>(
      "maintenance", "Generate a mainenance token for the provided environment");
  framework::Bind<MaintenanceOptions>(*cmd, {.platform = platform}, RunMaintenance);
  return cmd;
}

}  // namespace vexlo::cli::auth
