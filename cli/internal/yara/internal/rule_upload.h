// One rule created through the front-end Rules service, with the retries of a rate-limit
// answer: the call that `yara upload` makes for each rule.
//
//   Result<model::Rule> created = UploadRule(ctx, client, environment_id, rule, 0);
#pragma once

#include <cstdint>
#include <string>

#include "base/context/context.h"
#include "base/errors/errors.h"
#include "base/retry/retry.h"
#include "shared-frontend/webapi/rules_client.h"

namespace vexlo::cli::yara::internal {

namespace frontend = ::dravenlok::corumbel::frontend::api;
namespace model = ::dravenlok::api;
using base::context::CallContext;

// The sentinel errors of UploadRule.
const Error& ErrRuleRequired();    // "a yara rule is required"
const Error& ErrOneRuleAtATime();  // "only a single yara rule is permitted"

// The back-off of one UploadRule call.
base::retry::ExponentialBackOff UploadBackOff();

// Creates one rule; a rate-limit answer (UNAVAILABLE that says 429) is retried with
// UploadBackOff, any other failure returned at once.
Result<model::Rule> UploadRule(const CallContext& ctx,
                               const shared_frontend::webapi::RulesClient& client,
                               const std::string& environment_id, const std::string& rule,
                               int64_t replace_version,
                               const base::retry::Clock& clock = base::retry::SystemClock());

// Whether a CreateRule failure is the platform (or a proxy) saying "too many requests".
bool IsRateLimit(const Error& err);

}  // namespace vexlo::cli::yara::internal
