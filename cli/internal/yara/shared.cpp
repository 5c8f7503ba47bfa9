/*
 * Pages through an environment's YARA rules with a query function that the caller passes in, so
 * the paging itself needs no client. One call fetches one page and its next token, a loop feeds
 * each token back until the listing ends, and the row builder is a visitor on that loop. Errors of
 * a call, a visitor or the token check travel up unchanged.
 */
#include "cli/internal/yara/shared.h"

#include <algorithm>
#include <iterator>

#include "cli/internal/page_tokens.h"

// The requests fill the deprecated text form of the environment id on purpose: the platform
// still reads that, not its successor.
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"

namespace vexlo::cli::yara {

// The lambda holds its own copy of the client, so the returned function does not depend on the
// lifetime of the reference.
QueryRulesFunc QueryRulesOf(const shared_frontend::webapi::QueryClient& client) {
  return [client](const CallContext& ctx, const frontend::QueryYaraRulesRequest& req) {
    return client.QueryYaraRules(ctx, req);
  };
}

Result<std::pair<std::vector<model::Rule>, std::string>> listrules(
    const CallContext& ctx, const std::string& environment_id, const QueryRulesFunc& query,
    const std::string& page_token, uint32_t page_limit) {
  frontend::QueryYaraRulesRequest req;
  frontend::QueryFilter* filter = req.mutable_filter();
  filter->add_environment_id(environment_id);
  filter->set_page_token(page_token);
  if (page_limit > 0) filter->set_page_limit(page_limit);
  Result<frontend::QueryYaraRulesResponse> answer = query(ctx, req);
  if (!answer) return Fail(answer.error());
  // The response is local, so its rules are moved out; the token is a separate field and is still
  // intact for the return.
  std::vector<model::Rule> rules(std::make_move_iterator(answer->mutable_rules()->begin()),
                                 std::make_move_iterator(answer->mutable_rules()->end()));
  return std::make_pair(std::move(rules), answer->next_page_token());
}

Status ForEachRulePage(const CallContext& ctx, const std::string& environment_id,
                       const QueryRulesFunc& query, uint32_t page_limit,
                       const std::function<Status(std::vector<model::Rule>&)>& visit) {
  std::string token;
  PageTokens sent;
  for (;;) {
    auto page = listrules(ctx, environment_id, query, token, page_limit);
    if (!page) return Fail(page.error());
    // The visit comes before the token test, so the last page is visited too. The visitor may
    // alter or empty the rules, as the token is kept apart from them.
    if (Status s = visit(page->first); !s) return s;
    // The token just sent, answered again, marks the last page; any other token sent before
    // would have the server asked for the same pages for ever.
    if (page->second.empty() || page->second == token) return {};
    // After tokens "a" and "b", an answer of "a" fails here, while "b" has already ended the loop
    // above.
    if (Status s = sent.Follow(page->second); !s) return s;
    token = std::move(page->second);
  }
}

Result<std::vector<RuleRow>> FetchAllRuleRows(const CallContext& ctx,
                                              const std::string& environment_id,
                                              const QueryRulesFunc& query) {
  std::vector<RuleRow> rows;
  Status paged =
      ForEachRulePage(ctx, environment_id, query, 0, [&](std::vector<model::Rule>& rules) {
        for (const model::Rule& r : rules) {
          rows.push_back(RuleRow{r.rule_id().name(), r.rule_id().version(),
                                 r.status() == model::STATUS_ACTIVE});
        }
        return Status{};
      });
  if (!paged) return Fail(paged.error());
  // Rows of the same name keep the order in which the pages delivered them.
  std::stable_sort(rows.begin(), rows.end(),
                   [](const RuleRow& a, const RuleRow& b) { return a.RuleName < b.RuleName; });
  return rows;
}

}  // namespace vexlo::cli::yara
