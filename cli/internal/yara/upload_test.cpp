// The pieces of the yara commands that the end-to-end tests cannot reach in reasonable time
// or at all: the rate-limit back-off (on a clock that only moves when slept), the cap on rules
// sent at once, and paging.
#include "cli/internal/yara/upload.h"

#include <grpcpp/grpcpp.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "cli/internal/yara/internal/rule_upload.h"
#include "cli/internal/yara/list.h"
#include "cli/internal/yara/shared.h"
#include "shared-frontend/webapi/rules.grpc.pb.h"
#include "tests/fake_platform/fake_platform.h"
#include "tests/grpc_server.h"
#include "tests/util.h"

#pragma GCC diagnostic ignored "-Wdeprecated-declarations"

namespace vexlo::cli::yara {
namespace {

namespace fp = ::vexlo::tests::fake_platform;
namespace retry = ::vexlo::base::retry;
using namespace std::chrono_literals;
using internal::ErrOneRuleAtATime;
using internal::ErrRuleRequired;
using internal::IsRateLimit;
using internal::UploadRule;

// The number stands between blanks here, and the tests send this text with code UNAVAILABLE.
// IsRateLimit needs both: the same text under code 8 does not count.
constexpr std::string_view kRateLimited =
    "unexpected HTTP status code received from server: 429 (Too Many Requests)";

// A clock whose sleeps only move its own time forward; the draws sit in the middle, so every
// wait is the current interval.
struct FakeClock {
  // Now and Sleep both take this lock, so a step of now and its entry in sleeps happen together.
  // The tests read sleeps without it, after the upload has returned.
  std::mutex mu;
  std::chrono::steady_clock::time_point now{};
  std::vector<retry::Duration> sleeps;
  // The lambdas hold this object's address, so the clock must stay where it was built for as long
  // as an upload may use it.
  retry::Clock clock{
      .Now =
          [this] {
            std::lock_guard lock(mu);
            return now;
          },
      .Sleep =
          [this](retry::Duration d) {
            std::lock_guard lock(mu);
            sleeps.push_back(d);
            now += d;
          },
      .Random = [] { return 0.5; },
  };
};

// A directory of its own under the temporary directory, removed at the end.
struct TempDir {
  // Returns the full path. The stream is a temporary that closes at the end of its statement, so
  // the content is written out before the caller gets the path.
  std::string Write(const std::string& name, const std::string& content) const {
    std::string p = path + "/" + name;
    std::ofstream(p) << content;
    return p;
  }
  // Must stay declared before path: members are initialised in the order of declaration, and path
  // is read from dir.
  const tests::TempDir dir;
  const std::string path = dir.path();
};

// ---- creating one rule ----

class UploadRuleTest : public ::testing::Test {
 protected:
  // A failed ASSERT in here keeps the test body from running, so the tests can use fake_ and conn_
  // without checking them.
  void SetUp() override {
    auto started = fp::FakePlatform::Start({});
    ASSERT_TRUE(started) << started.error().message();
    fake_ = std::move(*started);
    // The token is the one that ctx_ and PlatformFor send. Rule "old" starts at version 3, so that
    // replacing version 3 yields version 4.
    auto seeded = fake_->Seed(R"(
users: [{token: tok-1, id: {id: user-1}, organizationId: {id: org-1}}]
environments: [{id: {id: env-1}, name: prod}]
rules: [{ruleId: {environmentId: {id: env-1}, name: old, version: 3}, status: STATUS_ACTIVE}]
)");
    ASSERT_TRUE(seeded) << seeded.error().message();
    conn_ = grpc::CreateChannel(fake_->FrontendAddress(), grpc::InsecureChannelCredentials());
  }

  // Passes the fake clock, so back-off waits take no real time. A replace_version of 0 is what the
  // tests use for a rule that replaces nothing.
  Result<model::Rule> Upload(const std::string& rule, int64_t replace_version = 0) {
    const auto client = shared_frontend::webapi::NewRulesClient(conn_);
    return UploadRule(ctx_, client, "env-1", rule, replace_version, clock_.clock);
  }

  std::unique_ptr<fp::FakePlatform> fake_;
  std::shared_ptr<grpc::Channel> conn_;
  CallContext ctx_ = CallContext().WithMetadata("authorization", "tok-1");
  FakeClock clock_;
};

TEST_F(UploadRuleTest, SendsOneActiveRule) {
  auto created = Upload("rule old { condition: true }\n", 3);
  ASSERT_TRUE(created) << created.error().message();
  EXPECT_EQ(created->rule_id().name(), "old");
  EXPECT_EQ(created->rule_id().version(), 4);
  auto calls = fake_->Requests(fp::kCreateRule);
  ASSERT_EQ(calls.size(), 1u);
  const auto* req = calls[0].As<frontend::CreateRuleRequest>();
  ASSERT_NE(req, nullptr);
  // The definition travels byte for byte, the final line break included.
  EXPECT_EQ(req->rule_definition(), "rule old { condition: true }\n");
  EXPECT_EQ(req->environment_id(), "env-1");
  EXPECT_EQ(req->status(), model::STATUS_ACTIVE);
  EXPECT_EQ(req->replace_version(), 3);
  // The environment goes out only as the plain string environment_id; the separate env_id message
  // and the name of the replaced rule stay unset.
  EXPECT_FALSE(req->has_env_id());
  EXPECT_EQ(req->replace_rule_name(), "");
  EXPECT_EQ(calls[0].Metadata("authorization"), "tok-1");
}

TEST_F(UploadRuleTest, RefusesBeforeSending) {
  struct Case {
    std::string name;
    std::string rule;
    // Null when the refusal has no fixed error to compare with, as for a syntax error, where only
    // the message is checked.
    const Error* sentinel;
    std::string message;
  };
  // A lone import parses but holds no rule, so it gets the same error as two rules do. Text that
  // does not parse is reported with the parser's own message instead.
  const Case kCases[] = {
      {"empty", "", &ErrRuleRequired(), "a yara rule is required"},
      {"two rules", "rule a { condition: true } rule b { condition: true }", &ErrOneRuleAtATime(),
       "only a single yara rule is permitted"},
      {"no rule", "import \"pe\"", &ErrOneRuleAtATime(), "only a single yara rule is permitted"},
      {"not YARA", "hello", nullptr,
       "line 1: unexpected identifier \"hello\", expected \"rule\", \"import\" or \"include\""},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    auto created = Upload(c.rule);
    ASSERT_FALSE(created);
    EXPECT_EQ(created.error().message(), c.message);
    if (c.sentinel != nullptr) {
      EXPECT_TRUE(created.error().Is(*c.sentinel));
    }
  }
  // Checked once after the loop, so it covers every case: the checks run on the client and no call
  // reaches the server.
  EXPECT_TRUE(fake_->Requests(fp::kCreateRule).empty());
}

TEST_F(UploadRuleTest, RateLimitsAreRetriedWithBackOff) {
  // The fault answers three calls and is then used up, so the fourth call succeeds: four requests
  // with three waits between them.
  fake_->AddFault(fp::kCreateRule, fp::Fault{.code = grpc::StatusCode::UNAVAILABLE,
                                             .message = std::string(kRateLimited),
                                             .times = 3});
  auto created = Upload("rule a { condition: true }");
  ASSERT_TRUE(created) << created.error().message();
  EXPECT_EQ(fake_->Requests(fp::kCreateRule).size(), 4u);
  // Each wait is one and a half times the one before: 500 * 1.5 = 750 and 750 * 1.5 = 1125. The
  // exact values hold because the fake clock's draw of 0.5 leaves the interval unchanged.
  EXPECT_EQ(clock_.sleeps, (std::vector<retry::Duration>{500ms, 750ms, 1125ms}));
}

TEST_F(UploadRuleTest, RateLimitsGiveUpAfterThreeMinutes) {
  // With no times given the fault does not run out, so only the time limit can end the retries.
  fake_->AddFault(fp::kCreateRule, fp::Fault{.code = grpc::StatusCode::UNAVAILABLE,
                                             .message = std::string(kRateLimited)});
  auto created = Upload("rule a { condition: true }");
  ASSERT_FALSE(created);
  EXPECT_EQ(created.error().message(),
            "transient rate limit error, will retry with exponential back off: rpc error: code = "
            "Unavailable desc = " +
                std::string(kRateLimited));
  // The added text must not hide the gRPC status: callers can still read code 14, UNAVAILABLE,
  // from the final error.
  ASSERT_TRUE(created.error().Status());
  EXPECT_EQ(created.error().Status()->code, 14);
  retry::Duration slept{0};
  for (auto d : clock_.sleeps) slept += d;
  // The bounds leave room for the last wait that would not fit. If the waits keep growing by 1.5
  // from 0.5 s, twelve of them add up to 1.5^12 - 1, about 128.7 s, and a thirteenth, even held to
  // 60 s, would pass 180 s.
  EXPECT_LE(slept, 180s);
  EXPECT_GT(slept, 120s);
  EXPECT_LE(clock_.sleeps.back(), 60s);
  // One call comes before the first wait and one after each wait, so the retries never end on a
  // wait with no call behind it.
  EXPECT_EQ(fake_->Requests(fp::kCreateRule).size(), clock_.sleeps.size() + 1);
}

TEST_F(UploadRuleTest, OtherFailuresAreFinal) {
  struct Case {
    grpc::StatusCode code;
    std::string message;
    std::string text;
  };
  // Neither half of the rate-limit test is enough alone: "down" has the right code without the
  // number, and "HTTP 429" has the number under the wrong code. Both get the plain CreateRule
  // prefix rather than the transient one.
  const Case kCases[] = {
      {grpc::StatusCode::INVALID_ARGUMENT, "bad rule",
       "c.CreateRule error: rpc error: code = InvalidArgument desc = bad rule"},
      {grpc::StatusCode::UNAVAILABLE, "down",
       "c.CreateRule error: rpc error: code = Unavailable desc = down"},
      {grpc::StatusCode::RESOURCE_EXHAUSTED, "HTTP 429",
       "c.CreateRule error: rpc error: code = ResourceExhausted desc = HTTP 429"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.text);
    // Clearing the log makes the count of one below belong to this case alone, and times = 1 keeps
    // the fault from reaching into the next case.
    fake_->ClearRequests();
    fake_->AddFault(fp::kCreateRule, fp::Fault{.code = c.code, .message = c.message, .times = 1});
    auto created = Upload("rule a { condition: true }");
    ASSERT_FALSE(created);
    EXPECT_EQ(created.error().message(), c.text);
    ASSERT_TRUE(created.error().Status());
    EXPECT_EQ(created.error().Status()->code, static_cast<int>(c.code));
    EXPECT_EQ(fake_->Requests(fp::kCreateRule).size(), 1u);
  }
  EXPECT_TRUE(clock_.sleeps.empty());
}

// The server answers with an HTTP status and no gRPC status, so the gRPC library words the error
// itself. This ties IsRateLimit to the library's real text, where the other tests use a scripted
// one. It calls the client directly, so nothing is retried.
TEST_F(UploadRuleTest, ABare429AnswerIsARateLimit) {
  fake_->SetHttp2Answer(fp::kFrontend, {.status = 429});
  auto fresh = grpc::CreateChannel(fake_->FrontendAddress(), grpc::InsecureChannelCredentials());
  frontend::CreateRuleRequest req;
  auto answer = shared_frontend::webapi::NewRulesClient(fresh).CreateRule(ctx_, req);
  ASSERT_FALSE(answer);
  EXPECT_TRUE(IsRateLimit(answer.error())) << answer.error().message();
}

TEST(IsRateLimit, Cases) {
  auto status = [](int code, std::string message) {
    return errors::FromRpcStatus(errors::RpcStatus{code, std::move(message), ""});
  };
  struct Case {
    std::string name;
    Error err;
    bool want;
  };
  // In these cases 429 counts when a blank or the end of the text follows it, and not when a digit
  // (4290) or a full stop (429.) does. Wrapping keeps the status readable, and an error with no
  // status is never a rate limit, whatever its text says.
  const Case kCases[] = {
      {"HTTP 429 as the Go client says it", status(14, std::string(kRateLimited)), true},
      {"HTTP 429 as our client says it", status(14, "Received http2 header with status: 429"),
       true},
      {"wrapped", errors::Wrap(status(14, std::string(kRateLimited)), "context"), true},
      {"another status number", status(14, "Received http2 header with status: 4290"), false},
      {"unavailable for another reason", status(14, "connection refused"), false},
      {"429 without blanks", status(14, "code 429."), false},
      {"another code", status(8, std::string(kRateLimited)), false},
      {"no status", errors::New(" 429 "), false},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(IsRateLimit(c.err), c.want);
  }
}

// ---- the whole upload, where the end-to-end tests would take minutes ----

Platform PlatformFor(std::shared_ptr<grpc::Channel> conn, int64_t parallel) {
  // Every setting is a function that answers at once with a fixed value, so RunUpload needs no
  // configuration file or login. The connection and the parallel setting are left to the test.
  return Platform{
      .auth_context = [](const CallContext& c) -> Result<CallContext> {
        return c.WithMetadata("authorization", "tok-1");
      },
      .environment_id = []() -> Result<std::string> { return std::string("env-1"); },
      .parallel = [parallel]() -> Result<int64_t> { return parallel; },
      .corumbel_conn = [conn]() -> Result<std::shared_ptr<grpc::Channel>> { return conn; },
  };
}

TEST_F(UploadRuleTest, EachRateLimitedCallIsFollowedByAnotherUpToTheAttempts) {
  fake_->AddFault(fp::kCreateRule, fp::Fault{.code = grpc::StatusCode::UNAVAILABLE,
                                             .message = std::string(kRateLimited)});
  TempDir dir;
  const std::string file = dir.Write("a.yar", "rule a { condition: true }");
  base::io::CapturedStreams io;
  // The options hold only a pointer to the clock, which lives in the fixture and so outlasts the
  // run.
  UploadOptions opts{
      .platform = PlatformFor(conn_, /*parallel=*/8), .paths = {file}, .clock = &clock_.clock};
  Status done = RunUpload(opts, io.streams());
  ASSERT_FALSE(done);
  // The returned error names just the path; the reason for each rule goes to the error stream,
  // once per rule and not once per attempt.
  EXPECT_EQ(done.error().message(), "failed to upload paths: \"" + file + "\"");
  EXPECT_EQ(io.out(), "");
  EXPECT_EQ(io.err(), "[" + file + " - Rule: \"a\"]: transient rate limit error, will retry " +
                          "with exponential back off: rpc error: code = Unavailable desc = " +
                          std::string(kRateLimited) + "\n");
  // Six calls of UploadRule, each trying for its three minutes.
  size_t requests = fake_->Requests(fp::kCreateRule).size();
  // If each of the six runs waits s times, it makes s + 1 calls, which gives 6 * (s + 1) requests.
  // For example, 72 waits would mean 12 per run and 6 * 13 = 78 requests.
  EXPECT_EQ(requests, 6 * (clock_.sleeps.size() / 6 + 1));
  // The division above rounds down, so this check is needed to show that the waits split evenly
  // among the six runs.
  EXPECT_EQ(clock_.sleeps.size() % 6, 0u);
}

// A Rules service that counts the calls in progress. Each call waits until 16 are in
// progress (or every rule has arrived), then a moment more, so that a limiter that let more
// through would show.
class CountingRules final : public frontend::Rules::Service {
 public:
  explicit CountingRules(int total) : total_(total) {}

  // Calls arrive on several server threads at once, so all counters change under mu_. The waits
  // release the lock, which is what lets further calls come in and be counted.
  grpc::Status CreateRule(grpc::ServerContext*, const frontend::CreateRuleRequest*,
                          model::Rule* resp) override {
    std::unique_lock lock(mu_);
    ++in_flight_;
    ++started_;
    max_in_flight_ = std::max(max_in_flight_, in_flight_);
    cv_.notify_all();
    // The 20 s bound ends the wait when the client sends fewer than 16 at once; the test then
    // fails on the maximum instead of hanging.
    cv_.wait_for(lock, 20s, [&] { return open_ || in_flight_ >= 16 || started_ == total_; });
    // While the gate is still shut, a call stays 200 ms longer so that a seventeenth would have
    // time to arrive and raise the maximum. The first call to time out opens the gate for good,
    // and later calls pass without waiting.
    if (!open_) {
      cv_.wait_for(lock, 200ms, [&] { return open_; });
      open_ = true;
      cv_.notify_all();
    }
    --in_flight_;
    // The name is left empty, so the rule names in the printed lines must come from the uploaded
    // file and not from this answer.
    resp->mutable_rule_id()->set_version(1);
    return grpc::Status::OK;
  }

  int max_in_flight() {
    std::lock_guard lock(mu_);
    return max_in_flight_;
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  int total_;
  int in_flight_ = 0;
  int started_ = 0;
  int max_in_flight_ = 0;
  bool open_ = false;
};

// The parallel setting of 32 and the 40 rules both exceed 16, so only the fixed cap can hold the
// count down.
TEST(RunUpload, SendsAtMostSixteenRulesOfAFileAtOnce) {
  constexpr int kRules = 40;
  CountingRules service(kRules);
  // Declared after the service it uses, so it is destroyed first.
  tests::GrpcTestServer server({&service});
  const std::shared_ptr<grpc::Channel> conn = server.channel();

  std::string text;
  for (int i = 0; i < kRules; ++i) text += "rule r" + std::to_string(i) + " { condition: true }\n";
  TempDir dir;
  const std::string file = dir.Write("many.yar", text);
  base::io::CapturedStreams io;
  UploadOptions opts{.platform = PlatformFor(conn, /*parallel=*/32), .paths = {file}};
  ASSERT_TRUE(RunUpload(opts, io.streams()));
  // Equality checks both sides: the upload reaches 16 at once and does not go past it.
  EXPECT_EQ(service.max_in_flight(), 16);
  std::string out = io.out();
  EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), kRules);
  EXPECT_NE(out.find("[" + file + " - Rule: \"r39\"] - Successfully created\n"), std::string::npos);
  EXPECT_EQ(io.err(), "");
}

// ---- paging ----

frontend::QueryYaraRulesResponse Page(std::vector<std::string> names, std::string next) {
  // Fields follow from the name, so tests can predict them: the version is the name's length and
  // only "a" is active. An empty next token marks the last page.
  frontend::QueryYaraRulesResponse r;
  for (const auto& n : names) {
    model::Rule* rule = r.add_rules();
    rule->mutable_rule_id()->set_name(n);
    rule->mutable_rule_id()->set_version(static_cast<int64_t>(n.size()));
    rule->set_status(n == "a" ? model::STATUS_ACTIVE : model::STATUS_INACTIVE);
  }
  r.set_next_page_token(std::move(next));
  return r;
}

// A server scripted by page token; records the requests. It refuses a request past the
// twentieth, so that a client that would go on for ever ends.
struct ScriptedQuery {
  // Keyed by the token a request carries; the first request carries none and gets the page under
  // "".
  std::map<std::string, Result<frontend::QueryYaraRulesResponse>> pages;
  std::vector<frontend::QueryYaraRulesRequest> requests;
  QueryRulesFunc Func() {
    // The function holds this object's address, so the script must outlive it.
    return [this](const CallContext&, const frontend::QueryYaraRulesRequest& req)
               -> Result<frontend::QueryYaraRulesResponse> {
      if (requests.size() == 20) return Fail(errors::New("asked for more than 20 pages"));
      // Recorded before the lookup, so a request for an unknown page still shows in the list.
      requests.push_back(req);
      auto it = pages.find(req.filter().page_token());
      if (it == pages.end()) return Fail(errors::New("no such page"));
      return it->second;
    };
  }
};

TEST(ForEachRulePage, FollowsTokensUntilEmptyOrRepeated) {
  struct Case {
    std::string name;
    std::map<std::string, Result<frontend::QueryYaraRulesResponse>> pages;
    std::vector<std::string> tokens_sent;
    std::string error = {};  // empty: the paging succeeds
  };
  // A page that answers with its own token ends the paging as a success, while a token from
  // further back is an error, since following it would loop: A leads to B and B back to A.
  const Case kCases[] = {
      {"one page", {{"", Page({"a"}, "")}}, {""}},
      {"three pages",
       {{"", Page({"a"}, "p2")}, {"p2", Page({"b"}, "p3")}, {"p3", Page({}, "")}},
       {"", "p2", "p3"}},
      {"the same token twice ends after the second page",
       {{"", Page({"a"}, "t")}, {"t", Page({"b"}, "t")}},
       {"", "t"}},
      {"a token sent for an earlier page fails",
       {{"", Page({"a"}, "A")}, {"A", Page({"b"}, "B")}, {"B", Page({"c"}, "A")}},
       {"", "A", "B"},
       R"(the server answered page token "A" again)"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    ScriptedQuery q{c.pages, {}};
    int visited = 0;
    Status s =
        ForEachRulePage(CallContext(), "env-1", q.Func(), 500, [&](std::vector<model::Rule>&) {
          ++visited;
          return Status{};
        });
    if (c.error.empty()) {
      ASSERT_TRUE(s) << s.error().message();
    } else {
      ASSERT_FALSE(s);
      EXPECT_EQ(s.error().message(), c.error);
    }
    std::vector<std::string> tokens;
    for (const auto& r : q.requests) {
      tokens.push_back(r.filter().page_token());
      EXPECT_EQ(r.filter().environment_id_size(), 1);
      EXPECT_EQ(r.filter().environment_id(0), "env-1");
      EXPECT_EQ(r.filter().page_limit(), 500u);
      EXPECT_EQ(r.filter().environment_ids_size(), 0);
    }
    EXPECT_EQ(tokens, c.tokens_sent);
    // Each page fetched is visited, even the one whose next token is then refused: the last case
    // visits three pages before it fails.
    EXPECT_EQ(visited, static_cast<int>(c.tokens_sent.size()));
  }
}

TEST(FetchAllRuleRows, SortsEveryPageByName) {
  ScriptedQuery q{{{"", Page({"c", "a"}, "2")}, {"2", Page({"b", "B"}, "")}}, {}};
  auto rows = FetchAllRuleRows(CallContext(), "env-1", q.Func());
  ASSERT_TRUE(rows) << rows.error().message();
  std::vector<std::string> names;
  for (const auto& r : *rows) names.push_back(r.RuleName);
  // The order is by byte value across both pages, so the capital "B" comes before "a".
  EXPECT_EQ(names, (std::vector<std::string>{"B", "a", "b", "c"}));
  EXPECT_TRUE((*rows)[1].IsActive);
  EXPECT_FALSE((*rows)[2].IsActive);
  EXPECT_EQ(q.requests[0].filter().page_limit(), 0u);  // left to the server

  // The first page names a second that the script lacks. The whole fetch fails then, and the row
  // already read is not returned.
  ScriptedQuery failing{{{"", Page({"a"}, "2")}}, {}};
  auto failed = FetchAllRuleRows(CallContext(), "env-1", failing.Func());
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message(), "no such page");
}

}  // namespace
}  // namespace vexlo::cli::yara
