#include "cli/internal/yara/list.h"

#include <algorithm>

#include "cli/framework/bind.h"
#include "cli/internal/output/output.h"

namespace vexlo::cli::yara {

Result<std::vector<RuleRow>> fetchAllRuleRows(const CallContext& ctx,
                                              const std::string& environment_id,
                                              const QueryRulesFunc& query) {
  std::vector<RuleRow> rows;
  errors::Status paged =
      ForEachRulePage(ctx, environment_id, query, 0, [&](std::vector<model::Rule>& rules) {
        for (const model::Rule& r : rules) {
          rows.push_back(RuleRow{r.rule_id().name(), r.rule_id().version(),
                                 r.status() == model::STATUS_ACTIVE});
        }
        return errors::Status{};
      });
  if (!paged) return Fail(paged.error());
  std::stable_sort(rows.begin(), rows.end(),
                   [](const RuleRow& a, const RuleRow& b) { return a.RuleName < b.RuleName; });
  return rows;
}

errors::Status RunList(const ListOptions& opts, base::io::Streams& streams) {
  Result<Session> s = opts.platform.Open({Step::kEnvironment, Step::kAuth, Step::kCorumbel});
  if (!s) return Fail(s.error());
  shared_frontend::webapi::QueryClient client(s->conn);
  Result<std::vector<RuleRow>> rows =
      fetchAllRuleRows(s->ctx, s->environment_id, QueryRulesOf(client));
  if (!rows) return Fail(rows.error());

  output::Table table{
      {{"RuleName", "Rule Name"}, {"Version", "Current Version"}, {"IsActive", "Is Active"}}, {}};
  for (const RuleRow& r : *rows) {
    table.rows.push_back(
        {output::Cell{r.RuleName}, output::Cell{r.Version}, output::Cell{r.IsActive}});
  }
  return output::Print(streams, table, opts.json);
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
