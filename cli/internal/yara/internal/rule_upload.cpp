/*
 * Creates one rule on the server and waits out rate limits. UploadRule checks the text locally
 * first, so an empty, malformed or multiple rule costs no request; then it sends the same request
 * through Retry until it succeeds, fails for good or the back-off gives up. IsRateLimit decides
 * which of the failures are tried again.
 */
#include "cli/internal/yara/internal/rule_upload.h"

#include <grpcpp/support/status_code_enum.h>

#include <cctype>
#include <chrono>
#include <optional>
#include <string_view>

#include "cli/internal/yara/syntax/parser.h"

// The requests fill the deprecated text form of the environment id on purpose: the platform
// still reads that, not its successor.
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"

namespace vexlo::cli::yara::internal {

// Built at the first call and kept, so each caller gets a reference to the same error.
const Error& ErrRuleRequired() {
  static const Error e = errors::New("a yara rule is required");
  return e;
}

const Error& ErrOneRuleAtATime() {
  static const Error e = errors::New("only a single yara rule is permitted");
  return e;
}

// Before randomization the waits grow by half each time: 500 ms, 750 ms, 1125 ms and so on, up to
// MaxInterval.
base::retry::ExponentialBackOff UploadBackOff() {
  return base::retry::ExponentialBackOff{
      .InitialInterval = std::chrono::milliseconds(500),
      .RandomizationFactor = 0.5,
      .Multiplier = 1.5,
      .MaxInterval = std::chrono::seconds(60),
      .MaxElapsedTime = std::chrono::seconds(180),
      .MaxRetries = -1,
  };
}

bool IsRateLimit(const Error& err) {
  std::optional<errors::RpcStatus> status = err.Status();
  if (!status || status->code != grpc::StatusCode::UNAVAILABLE) return false;
  // The Go form of an HTTP 429 answer ("... from server: 429 (Too Many Requests)"), and the
  // form in which our gRPC library reports it ("Received http2 header with status: 429").
  if (err.message().find(" 429 ") != std::string::npos) return true;
  constexpr std::string_view kHttp2 = "http2 header with status: 429";
  size_t at = status->message.find(kHttp2);
  if (at == std::string::npos) return false;
  // A digit right after the match means another number, such as 4290, and is not taken for 429.
  size_t after = at + kHttp2.size();
  return after == status->message.size() ||
         !std::isdigit(static_cast<unsigned char>(status->message[after]));
}

Result<model::Rule> UploadRule(const CallContext& ctx,
                               const shared_frontend::webapi::RulesClient& client,
                               const std::string& environment_id, const std::string& rule,
                               int64_t replace_version, const base::retry::Clock& clock) {
  if (rule.empty()) return Fail(ErrRuleRequired());
  Result<syntax::RuleSet> set = syntax::Parse(rule);
  if (!set) return Fail(set.error());
  if (set->rules.size() != 1) return Fail(ErrOneRuleAtATime());

  frontend::CreateRuleRequest req;
  req.set_environment_id(environment_id);
  // The caller's text is sent unchanged; the parsed set serves only to check it.
  req.set_rule_definition(rule);
  req.set_status(model::STATUS_ACTIVE);
  req.set_replace_version(replace_version);
  return base::retry::Retry(
      [&]() -> Result<model::Rule> {
        Result<model::Rule> created = client.CreateRule(ctx, req);
        if (created) return created;
        if (IsRateLimit(created.error())) {
          return Fail(Errorf("transient rate limit error, will retry with exponential back off: {}",
                             W(created.error())));
        }
        // Permanent ends the retries at once; the error above comes back without it and is tried
        // again.
        return Fail(base::retry::Permanent(Errorf("c.CreateRule error: {}", W(created.error()))));
      },
      UploadBackOff(), {}, clock);
}

}  // namespace vexlo::cli::yara::internal
