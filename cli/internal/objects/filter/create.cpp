/*
 * Turns two positional arguments into one create request to the intake service and confirms with a
 * fixed line. Binding fills the options before the run, which opens the session first because the
 * request needs its environment id and the call its context and connection.
 */
#include "cli/internal/objects/filter/create.h"

#include "cli/framework/bind.h"
#include "cli/internal/objects/filter/shared.h"

namespace vexlo::cli::objects::filter {

namespace dm = ::dravenlok::api;

Status RunCreate(const CreateOptions& opts, base::io::Streams& streams) {
  Result<Session> s = opts.platform.Open({Step::kEnvironment, Step::kAuth, Step::kGRPCIntake});
  if (!s) return Fail(s.error());
  dm::CreateFilterRequest req;
  req.mutable_env_id()->set_id(s->environment_id);
  // Both indexes exist because NewCreateCmd accepts exactly two arguments: for "create a b", a is
  // the name and b the expression.
  req.set_name(opts.args.at(0));
  req.set_filter(opts.args.at(1));
  if (Result<dm::Filter> created = IntakeClientOf(opts.platform, *s).CreateFilter(s->ctx, req);
      !created) {
    return Fail(created.error());
  }
  // The returned filter is not shown; reaching this line means the call succeeded.
  return streams.Out("done\n");
}

std::unique_ptr<framework::Command> NewCreateCmd(const Platform& platform) {
  auto cmd = std::make_unique<framework::Command>("create <name> <filtering expression>",
                                                  "Create a new intake filter");
  cmd->args = framework::ExactArgs(2);
  framework::Bind<CreateOptions>(*cmd, {.platform = platform}, &CreateOptions::args, RunCreate);
  return cmd;
}

}  // namespace vexlo::cli::objects::filter
