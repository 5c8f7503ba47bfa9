// What the `yara` commands share: the environment's rules read page by page through the
// front-end Query service (list, download, and upload's look-up of the existing rules).
//
//   Status paged = ForEachRulePage(ctx, env, QueryRulesOf(client), 0,
//                                          [&](std::vector<model::Rule>& rules) { ...; return ok;
//                                          });
//
// The requests carry the environment id in its (deprecated) text form.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "base/context/context.h"
#include "base/errors/errors.h"
#include "shared-frontend/webapi/query_client.h"

namespace vexlo::cli::yara {
namespace frontend = ::dravenlok::corumbel::frontend::api;
namespace model = ::dravenlok::api;
using base::context::CallContext;

// One QueryYaraRules call.
using QueryRulesFunc = std::function<Result<frontend::QueryYaraRulesResponse>(
    const CallContext&, const frontend::QueryYaraRulesRequest&)>;
QueryRulesFunc QueryRulesOf(const shared_frontend::webapi::QueryClient& client);

// One page of the environment's rules: the rules and the next page token. `page_limit` 0
// leaves the limit to the server.
Result<std::pair<std::vector<model::Rule>, std::string>> listrules(
    const CallContext& ctx, const std::string& environment_id, const QueryRulesFunc& query,
    const std::string& page_token, uint32_t page_limit = 0);

// Every page, in order, each handed to `visit`; stops at an empty next-page token or one
// equal to the token just sent, or at the first error of a call or of `visit`. A next-page
// token sent for an earlier page fails the paging, naming the token.
Status ForEachRulePage(const CallContext& ctx, const std::string& environment_id,
                       const QueryRulesFunc& query, uint32_t page_limit,
                       const std::function<Status(std::vector<model::Rule>&)>& visit);

// One row of `list`.
struct RuleRow {
  std::string RuleName;
  int64_t Version = 0;
  bool IsActive = false;
};

// Every rule of every page as a row, sorted by name in byte order.
Result<std::vector<RuleRow>> FetchAllRuleRows(const CallContext& ctx,
                                              const std::string& environment_id,
                                              const QueryRulesFunc& query);

}  // namespace vexlo::cli::yara
