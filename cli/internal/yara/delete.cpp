#include "cli/internal/yara/delete.h"

#include "base/text/strutils/strutils.h"
#include "cli/framework/bind.h"
#include "shared-frontend/webapi/rules_client.h"

// The request fills the deprecated text form of the environment id on purpose: the platform
// still reads that, not its successor.
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"

namespace vexlo::cli::yara {

namespace frontend = ::dravenlok::corumbel::frontend::api;

Status RunDelete(const DeleteOptions& opts, base::io::Streams& streams) {
  Result<Session> s = opts.platform.Open({Step::kEnvironment, Step::kAuth, Step::kCorumbel});
  if (!s) return Fail(s.error());
  const auto client = shared_frontend::webapi::NewRulesClient(s->conn);
  frontend::DeleteRuleRequest req;
  req.set_rule_name(opts.rule_name);
  req.set_environment_id(s->environment_id);
  req.set_delete_version(opts.rule_version);
  if (auto deleted = client.DeleteRule(s->ctx, req); !deleted) return Fail(deleted.error());
  return streams.Outf("Successfully deleted rule {} from environment {} at version #{}\n",
                      base::text::Quote(opts.rule_name), s->environment_id, opts.rule_version);
}

std::unique_ptr<framework::Command> NewDeleteCmd(const Platform& platform) {
  auto cmd =
      std::make_unique<framework::Command>("delete", "Deletes a yara rule from an environment");
  cmd->args = framework::ArbitraryArgs();
  // A failure of its own prints its "Error:" line without the usage, and the process exits
  // with 1; a flag error is followed by the usage, as for every command.
  cmd->silence_action_usage = true;
  DeleteOptions& opts = framework::Bind<DeleteOptions>(*cmd, {.platform = platform}, RunDelete);
  cmd->Flags().StringVar(&opts.rule_name, "rule_name", "", "", "the name of the rule to delete");
  cmd->Flags().Int64Var(&opts.rule_version, "rule_version", "", 0,
                        "what version of a rule to delete (it must be at HEAD)");
  return cmd;
}

}  // namespace vexlo::cli::yara
