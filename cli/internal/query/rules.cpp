#include "cli/internal/query/rules.h"

#include <algorithm>
#include <string>
#include <vector>

#include "api/rule.pb.h"
#include "shared-frontend/webapi/query_client.h"

// The request's filter is deprecated in the schema, but it is the one the platform reads.
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"

namespace vexlo::cli::query {
namespace {

using output::Cell;
using output::Table;

// The name of an enum value, or its decimal number when the enum has no name for it.
std::string EnumName(const google::protobuf::EnumDescriptor* d, int number) {
  if (const auto* v = d->FindValueByNumber(number)) return v->name();
  return std::to_string(number);
}

Table RuleRows(const frontend::QueryYaraRulesResponse& answer) {
  Table t{{{"Name", "Name"},
           {"Status", "Status"},
           {"UpdateTime", "Update Time"},
           {"Version", "Version"}},
          {}};
  std::vector<const dravenlok::api::Rule*> rules;
  for (const auto& r : answer.rules()) rules.push_back(&r);
  // Byte order of the names; std::string compares bytes as unsigned char.
  std::stable_sort(rules.begin(), rules.end(), [](const auto* a, const auto* b) {
    return a->rule_id().name() < b->rule_id().name();
  });
  for (const auto* r : rules) {
    t.rows.push_back({Cell{r->rule_id().name()},
                      Cell{EnumName(dravenlok::api::RuleStatus_descriptor(), r->status())},
                      Cell{WholeSeconds(r->update_time())}, Cell{int64_t{r->rule_id().version()}}});
  }
  return t;
}

}  // namespace

Status RunRules(const QueryOptions& opts, base::io::Streams& streams) {
  return RunQuery(opts, streams, Deadline::kQuery,
                  [](const Connection& conn, const CallContext& ctx,
                     const frontend::QueryFilter& filter) -> Result<Table> {
                    frontend::QueryYaraRulesRequest req;
                    *req.mutable_filter() = filter;
                    auto answer =
                        shared_frontend::webapi::NewQueryClient(conn).QueryYaraRules(ctx, req);
                    if (!answer) return Fail(answer.error());
                    return RuleRows(*answer);
                  });
}

std::unique_ptr<framework::Command> NewRulesCmd(const Platform& platform) {
  return NewQueryCmd(platform, "rules", "Queries yara rules within an environment.", RunRules);
}

}  // namespace vexlo::cli::query
