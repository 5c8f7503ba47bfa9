/*
 * Removes one filter, addressed by environment id and name together, with a single call to the
 * intake service. The session must be open before the request is filled, since the environment id
 * comes from it.
 */
#include "cli/internal/objects/filter/delete.h"

#include "cli/framework/bind.h"
#include "cli/internal/objects/filter/shared.h"

namespace vexlo::cli::objects::filter {

namespace dm = ::dravenlok::api;

Status RunDelete(const DeleteOptions& opts, base::io::Streams& streams) {
  Result<Session> s = opts.platform.Open({Step::kEnvironment, Step::kAuth, Step::kGRPCIntake});
  if (!s) return Fail(s.error());
  dm::DeleteFilterRequest req;
  req.mutable_env_id()->set_id(s->environment_id);
  req.set_name(opts.name);
  if (Result<google::protobuf::Empty> done =
          IntakeClientOf(opts.platform, *s).DeleteFilter(s->ctx, req);
      !done) {
    return Fail(done.error());
  }
  // The answer is an Empty message with no fields, so success itself is all there is to report.
  return streams.Out("done\n");
}

std::unique_ptr<framework::Command> NewDeleteCmd(const Platform& platform) {
  auto cmd =
      std::make_unique<framework::Command>("delete <name>", "Delete a specific intake filter");
  cmd->args = framework::ExactArgs(1);
  // The argument is bound to a single string, not a list, which fits the exact count of one above.
  framework::Bind<DeleteOptions>(*cmd, {.platform = platform}, &DeleteOptions::name, RunDelete);
  return cmd;
}

}  // namespace vexlo::cli::objects::filter
