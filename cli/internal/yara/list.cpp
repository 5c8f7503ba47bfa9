/*
 * Prints the rules of the configured environment as a table or as JSON. RunList opens a session,
 * fetches the rows of all rules and only then builds and prints the table, so a failed fetch
 * prints no partial list. NewListCmd binds the flag to the options that RunList receives.
 */
#include "cli/internal/yara/list.h"

#include "cli/framework/bind.h"
#include "cli/internal/output/output.h"
#include "cli/internal/yara/shared.h"
#include "shared-frontend/webapi/query_client.h"

namespace vexlo::cli::yara {

Status RunList(const ListOptions& opts, base::io::Streams& streams) {
  Result<Session> s = opts.platform.Open({Step::kEnvironment, Step::kAuth, Step::kCorumbel});
  if (!s) return Fail(s.error());
  const auto client = shared_frontend::webapi::NewQueryClient(s->conn);
  Result<std::vector<RuleRow>> rows =
      FetchAllRuleRows(s->ctx, s->environment_id, QueryRulesOf(client));
  if (!rows) return Fail(rows.error());

  output::Table table{
      {{"RuleName", "Rule Name"}, {"Version", "Current Version"}, {"IsActive", "Is Active"}}, {}};
  // The cells follow the order of the column headings above; a new column must be added in both
  // places.
  for (const RuleRow& r : *rows) {
    table.rows.push_back(
        {output::Cell{r.RuleName}, output::Cell{r.Version}, output::Cell{r.IsActive}});
  }
  return output::Print(streams, table, output::StyleOf(opts.json));
}

std::unique_ptr<framework::Command> NewListCmd(const Platform& platform) {
  auto cmd =
      std::make_unique<framework::Command>("list", "Prints a table of each rule in the HEAD state");
  cmd->args = framework::ArbitraryArgs();
  ListOptions& opts = framework::Bind<ListOptions>(*cmd, {.platform = platform}, RunList);
  cmd->Flags().BoolVar(&opts.json, "json", "", false, "if true, prints rules in json format");
  return cmd;
}

}  // namespace vexlo::cli::yara
