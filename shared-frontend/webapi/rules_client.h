// Client of the front-end Rules service (dravenlok.corumbel.frontend.api.Rules): YARA rules:
// create, compile, scan, delete. The contract every front-end client keeps is in
// shared-frontend/webapi/client.h.
//
//   RulesClient rules = NewRulesClient(channel);
#pragma once

#include <memory>

#include "shared-frontend/webapi/client.h"
#include "shared-frontend/webapi/rules.grpc.pb.h"

namespace vexlo::shared_frontend::webapi {

// A thin handle whose copies share one stub. It does not remember the rules it created or deleted,
// so two clients on different channels differ in nothing but the channel. Do not call a client
// after moving from it, because its stub_ is then null.
class RulesClient {
 public:
  // Returns the model::Rule of the service's reply, the type GetRule gives, so code that handles a
  // fetched rule can take a new one as well.
  Result<model::Rule> CreateRule(const CallContext& ctx,
                                 const frontend::CreateRuleRequest& req) const;
  Result<model::Rule> GetRule(const CallContext& ctx, const frontend::GetRuleRequest& req) const;
  Result<model::RuleProgress> GetRuleProgress(const CallContext& ctx,
                                              const frontend::GetRuleProgressRequest& req) const;
  Result<frontend::BatchUpdateRuleStatusesResponse> BatchUpdateRuleStatuses(
      const CallContext& ctx, const frontend::BatchUpdateRuleStatusesRequest& req) const;
  Result<Empty> DeleteRule(const CallContext& ctx, const frontend::DeleteRuleRequest& req) const;
  Result<Empty> BatchDeleteRules(const CallContext& ctx,
                                 const frontend::BatchDeleteRulesRequest& req) const;
  // Has a response type of its own in place of model::Rule, so its result cannot be passed on
  // where a rule is expected.
  Result<frontend::CompileRuleResponse> CompileRule(const CallContext& ctx,
                                                    const frontend::CompileRuleRequest& req) const;
  Result<frontend::OneOffScanResponse> OneOffScan(const CallContext& ctx,
                                                  const frontend::OneOffScanRequest& req) const;
  Result<frontend::PredictiveScanResponse> PredictiveScan(
      const CallContext& ctx, const frontend::PredictiveScanRequest& req) const;
  Result<frontend::ZephlaneResponse> Zephlane(const CallContext& ctx,
                                              const frontend::ZephlaneRequest& req) const;

 private:
  // Made by NewRulesClient alone, so that a client is made one way.
  friend RulesClient NewRulesClient(Channel channel);
  // Reached through the friend function alone; code that wants a RulesClient as a member has to
  // initialise it from NewRulesClient or from another client.
  explicit RulesClient(Channel channel);

  // Set at construction and read by each method without a null check. The shared ownership lets a
  // copy go on working after the client it came from is destroyed.
  std::shared_ptr<frontend::Rules::Stub> stub_;
};

// Moves the channel into the stub. A caller who still needs the channel passes a copy.
inline RulesClient NewRulesClient(Channel channel) { return RulesClient(std::move(channel)); }

}  // namespace vexlo::shared_frontend::webapi
