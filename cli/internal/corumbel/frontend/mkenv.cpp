/*
 * Creates an environment from the one name given and prints the answer in protobuf text form.
 * RunMkEnv opens its session in two stages, then runs a local function that checks the name and
 * makes the call, so that each failure is wrapped with the step it came from.
 */
#include "cli/internal/corumbel/frontend/mkenv.h"

#include <fmt/format.h>

#include "api/environment.pb.h"
#include "base/proto/proto.h"
#include "base/text/strutils/strutils.h"
#include "cli/framework/bind.h"
#include "shared-frontend/webapi/environments_client.h"

namespace vexlo::cli::corumbel::frontend {

namespace model = ::dravenlok::api;

Status RunMkEnv(const MkEnvOptions& opts, base::io::Streams& streams) {
  // This command reports its causes as text only, each after the step that failed.
  Result<Session> s = opts.platform.Open({Step::kAuth});
  // Authentication is opened apart from the connection so that each failure gets its own prefix;
  // the second Open adds to the same session.
  if (!s) return Fail(errors::New(fmt::format("settings.AuthContext(ctx): {}", s.error())));
  if (auto st = opts.platform.Open(*s, {Step::kCorumbel}); !st) {
    return Fail(errors::New(fmt::format("settings.CorumbelConn(): {}", st.error())));
  }

  const std::string& name = opts.name;
  // Both failures inside pass through one wrapper below: an empty name ends as "failed to make
  // environment: environment must be set".
  auto create = [&]() -> Result<model::Environment> {
    if (name.empty()) return Fail(errors::New("environment must be set"));
    model::CreateEnvironmentRequest req;
    req.mutable_environment()->set_name(name);
    auto env =
        shared_frontend::webapi::NewEnvironmentsClient(s->conn).CreateEnvironment(s->ctx, req);
    if (!env) {
      // The error includes the whole request as text, so the name that was sent can be seen in it.
      return Fail(errors::New(fmt::format("client.CreateEnvironment({}) error: {}",
                                          base::proto::ToText(req), env.error())));
    }
    return env;
  };
  auto env = create();
  if (!env) return Fail(errors::New(fmt::format("failed to make environment: {}", env.error())));
  // The text form escapes every control byte but the C1 controls that UTF-8 spells.
  return streams.Outf("Created environment: {}\n",
                      base::text::EscapeControls(base::proto::ToText(*env)));
}

std::unique_ptr<framework::Command> NewMkEnvCmd(const Platform& platform) {
  auto cmd = std::make_unique<framework::Command>("mkenv [environment_name]",
                                                  "Creates a new environment.");
  // Exactly one argument is required, although the usage text shows it in square brackets.
  cmd->args = framework::ExactArgs(1);
  framework::Bind<MkEnvOptions>(*cmd, {.platform = platform}, &MkEnvOptions::name, RunMkEnv);
  return cmd;
}

}  // namespace vexlo::cli::corumbel::frontend
