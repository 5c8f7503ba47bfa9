/*
 * Fetches the environment's filters in one call and prints them as a table, or as a plain sentence
 * when there are none. The session supplies the environment id, context and connection, so it is
 * opened before anything else.
 */
#include "cli/internal/objects/filter/list.h"

#include "cli/framework/bind.h"
#include "cli/internal/objects/filter/shared.h"
#include "cli/internal/output/output.h"

namespace vexlo::cli::objects::filter {

namespace dm = ::dravenlok::api;

Status RunList(const ListOptions& opts, base::io::Streams& streams) {
  Result<Session> s = opts.platform.Open({Step::kEnvironment, Step::kAuth, Step::kGRPCIntake});
  if (!s) return Fail(s.error());
  dm::ListFiltersRequest req;
  req.mutable_env_id()->set_id(s->environment_id);
  Result<dm::ListFiltersResponse> resp = IntakeClientOf(opts.platform, *s).ListFilters(s->ctx, req);
  if (!resp) return Fail(resp.error());
  // Checked before the table is built, so an empty answer, which is a success, never prints
  // headings without rows.
  if (resp->filters().empty()) {
    return streams.Outf("Found no intake filters for environment {}\n", s->environment_id);
  }
  // Cells match columns by position: each row pushed below must give the name first and the
  // expression second.
  output::Table table{{{"Name", "Name"}, {"Expression", "Expression"}}, {}};
  for (const dm::Filter& f : resp->filters()) {
    table.rows.push_back({f.name(), f.filter()});
  }
  return output::Print(streams, table, output::Style::kTable);
}

std::unique_ptr<framework::Command> NewListCmd(const Platform& platform) {
  auto cmd = std::make_unique<framework::Command>("list", "List all intake filters");
  cmd->args = framework::ExactArgs(0);
  framework::Bind<ListOptions>(*cmd, {.platform = platform}, RunList);
  return cmd;
}

}  // namespace vexlo::cli::objects::filter
