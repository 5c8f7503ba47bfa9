/*
 * Carries the rule operations to the Rules service: each method names one stub method and leaves
 * the call to Unary, returning its Result untouched. The steps of a rule's life are separate RPCs
 * that the client does not link, so compiling before creating, or watching progress afterwards, is
 * up to the caller. All methods go through stub_, which the constructor makes from the channel.
 */
#include "shared-frontend/webapi/rules_client.h"

#include <utility>

#include "base/context/unary.h"

namespace vexlo::shared_frontend::webapi {

using base::context::Unary;

// The stub is owned from here on by stub_ and shared with later copies of the client. A bad
// channel is not noticed until the first RPC.
RulesClient::RulesClient(Channel channel) : stub_(frontend::Rules::NewStub(std::move(channel))) {}

// Sends the rule as it is, without a CompileRule call first. A caller who wants the compile
// outcome beforehand has to ask for it separately.
Result<model::Rule> RulesClient::CreateRule(const CallContext& ctx,
                                            const frontend::CreateRuleRequest& req) const {
  return Unary(ctx, *stub_, &frontend::Rules::Stub::CreateRule, req);
}

Result<model::Rule> RulesClient::GetRule(const CallContext& ctx,
                                         const frontend::GetRuleRequest& req) const {
  return Unary(ctx, *stub_, &frontend::Rules::Stub::GetRule, req);
}

// Gives the progress at the time of the call. Nothing here waits or polls, so following a rule to
// its end means calling again.
Result<model::RuleProgress> RulesClient::GetRuleProgress(
    const CallContext& ctx, const frontend::GetRuleProgressRequest& req) const {
  return Unary(ctx, *stub_, &frontend::Rules::Stub::GetRuleProgress, req);
}

Result<frontend::BatchUpdateRuleStatusesResponse> RulesClient::BatchUpdateRuleStatuses(
    const CallContext& ctx, const frontend::BatchUpdateRuleStatusesRequest& req) const {
  return Unary(ctx, *stub_, &frontend::Rules::Stub::BatchUpdateRuleStatuses, req);
}

// Empty has no fields, so success or failure of the Result is all that the caller learns.
Result<Empty> RulesClient::DeleteRule(const CallContext& ctx,
                                      const frontend::DeleteRuleRequest& req) const {
  return Unary(ctx, *stub_, &frontend::Rules::Stub::DeleteRule, req);
}

// As the reply is Empty, a success carries no word on single rules. BatchUpdateRuleStatuses
// differs in that it has a response message of its own.
Result<Empty> RulesClient::BatchDeleteRules(const CallContext& ctx,
                                            const frontend::BatchDeleteRulesRequest& req) const {
  return Unary(ctx, *stub_, &frontend::Rules::Stub::BatchDeleteRules, req);
}

Result<frontend::CompileRuleResponse> RulesClient::CompileRule(
    const CallContext& ctx, const frontend::CompileRuleRequest& req) const {
  return Unary(ctx, *stub_, &frontend::Rules::Stub::CompileRule, req);
}

// Returns the scan's answer in one response, so the caller's thread waits for it. The context
// passed in is the sole thing besides the request that a caller can use to shape the call.
Result<frontend::OneOffScanResponse> RulesClient::OneOffScan(
    const CallContext& ctx, const frontend::OneOffScanRequest& req) const {
  return Unary(ctx, *stub_, &frontend::Rules::Stub::OneOffScan, req);
}

Result<frontend::PredictiveScanResponse> RulesClient::PredictiveScan(
    const CallContext& ctx, const frontend::PredictiveScanRequest& req) const {
  return Unary(ctx, *stub_, &frontend::Rules::Stub::PredictiveScan, req);
}

Result<frontend::ZephlaneResponse> RulesClient::Zephlane(
    const CallContext& ctx, const frontend::ZephlaneRequest& req) const {
  return Unary(ctx, *stub_, &frontend::Rules::Stub::Zephlane, req);
}

}  // namespace vexlo::shared_frontend::webapi
