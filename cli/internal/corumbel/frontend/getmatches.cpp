#include "cli/internal/corumbel/frontend/getmatches.h"

#include <fmt/format.h>

#include <map>
#include <string>
#include <vector>

#include "api/rule.pb.h"
#include "base/text/strutils/strutils.h"
#include "cli/framework/bind.h"
#include "cli/internal/output/output.h"
#include "cli/internal/page_tokens.h"
#include "shared-frontend/webapi/query_client.h"

// The requests fill the deprecated string forms of environment ids and the deprecated query
// filter on purpose: the platform still reads those, not their successors.
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"

namespace vexlo::cli::corumbel::frontend {
namespace {

namespace fe = ::dravenlok::corumbel::frontend::api;
namespace model = ::dravenlok::api;
using base::text::Quote;
using output::Cell;
using output::Table;

// The page size of the rule-match queries.
constexpr uint32_t kMatchPageLimit = 1000;

// The files that match the rules of one name; the rule is the first one seen with it.
struct MatchEntry {
  const model::Rule* rule;
  std::vector<std::string> sha256s;
};

// The query text that selects the files a rule matches. The name goes into a raw string
// literal, which a double quote or a line break would end or break, changing what the query
// asks: such names are refused.
Result<std::string> RuleMatchQuery(const std::string& name) {
  if (name.find_first_of("\"\r\n") != std::string::npos) {
    return Fail(errors::New(fmt::format(
        "rule {}: its name holds a double quote or a line break and cannot be put into a query",
        Quote(name))));
  }
  return fmt::format("rule.name == r\"{}\"", name);
}

}  // namespace

Status RunGetMatches(const GetMatchesOptions& opts, base::io::Streams& streams) {
  Result<Session> s = opts.platform.Open({Step::kEnvironment, Step::kAuth, Step::kCorumbel});
  if (!s) return Fail(s.error());
  const std::string& env = s->environment_id;
  // The connection lifts the limit on the size of received messages for every call on it.
  const auto client = shared_frontend::webapi::NewQueryClient(s->conn);

  fe::QueryYaraRulesRequest rules_req;
  rules_req.mutable_filter()->add_environment_id(env);
  auto rules = client.QueryYaraRules(s->ctx, rules_req);
  if (!rules) return Fail(rules.error());

  // Every name is checked before the first file query is sent.
  std::vector<std::string> queries;
  for (const auto& rule : rules->rules()) {
    auto q = RuleMatchQuery(rule.rule_id().name());
    if (!q) return Fail(q.error());
    queries.push_back(*std::move(q));
  }

  std::vector<MatchEntry> entries;  // in the order the names are first seen
  std::map<std::string, size_t, std::less<>> by_name;
  for (int i = 0; i < rules->rules_size(); ++i) {
    const model::Rule& rule = rules->rules(i);
    const std::string& name = rule.rule_id().name();
    auto [it, added] = by_name.try_emplace(name, entries.size());
    if (added) entries.push_back(MatchEntry{&rule, {}});
    MatchEntry& entry = entries[it->second];

    // A fresh request per rule: its first page goes out with no page token.
    fe::QueryObjectsRequest req;
    fe::QueryFilter* filter = req.mutable_filter();
    filter->add_environment_id(env);
    filter->set_query(queries[i]);
    filter->set_page_limit(kMatchPageLimit);
    req.set_query_source(model::INTERNAL);
    PageTokens sent;
    for (;;) {
      auto page = client.QueryObjects(s->ctx, req);
      if (!page) return Fail(page.error());
      for (const auto& o : page->objects()) entry.sha256s.push_back(o.sha256());
      const std::string& next = page->next_page_token();
      if (next.empty()) break;
      if (Status st = sent.Follow(next); !st) {
        return Fail(Errorf("rule {}: {}", Quote(name), W(st.error())));
      }
      filter->set_page_token(next);
    }
  }

  Table t{{{"RuleName", "Rule Name"},
           {"Version", "Current Version"},
           {"IsActive", "Is Active"},
           {"NumMatches", "Num Matches"},
           {"Matches", "SHA256"}},
          {}};
  for (auto& e : entries) {
    const auto matches = static_cast<int64_t>(e.sha256s.size());
    t.rows.push_back({Cell{e.rule->rule_id().name()}, Cell{int64_t{e.rule->rule_id().version()}},
                      Cell{e.rule->status() == model::STATUS_ACTIVE}, Cell{matches},
                      Cell{output::Lines{std::move(e.sha256s)}}});
  }
  return output::Print(streams, t, output::Style::kTable);
}

std::unique_ptr<framework::Command> NewGetMatchesCmd(const Platform& platform) {
  auto cmd = std::make_unique<framework::Command>(
      "getmatches", "Prints a table of each rule (in the HEAD state) and the objects they match");
  framework::Bind<GetMatchesOptions>(*cmd, {.platform = platform}, RunGetMatches);
  return cmd;
}

}  // namespace vexlo::cli::corumbel::frontend
