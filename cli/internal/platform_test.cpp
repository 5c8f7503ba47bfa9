// The one set-up step of the commands: the steps run in the order given, the first failure
// comes back as it was, and nothing after it is asked for.
#include "cli/internal/platform.h"

#include <grpcpp/create_channel.h>
#include <grpcpp/security/credentials.h>
#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

namespace vexlo::cli {
namespace {

using base::context::CallContext;

// A platform whose steps record their names in `taken`; the step named `failing` fails with
// `failure`.
Platform Recording(std::vector<std::string>& taken, const std::string& failing,
                   const Error& failure) {
  // `taken` is held by reference and the failure values by copy, so these lambdas outlive this
  // call but the caller's vector must outlive the Platform. A name is recorded before the failure
  // check, which is why a failing step still shows up in `taken`.
  auto step = [&taken, failing, failure](const std::string& name) -> Status {
    taken.push_back(name);
    if (name == failing) return Fail(failure);
    return {};
  };
  // CreateChannel does not wait for a connection, so this gives a non-null channel with no server
  // listening on the port.
  auto conn = [step](const std::string& name) -> Result<Connection> {
    if (auto st = step(name); !st) return Fail(st.error());
    return grpc::CreateChannel("127.0.0.1:1", grpc::InsecureChannelCredentials());
  };
  // Each member records its name first and gives a fixed value only if that step passed.
  // `web_app_addr` records nothing, as it only supplies an address.
  return Platform{
      .auth_context = [step](const CallContext& c) -> Result<CallContext> {
        if (auto st = step("auth"); !st) return Fail(st.error());
        return c.WithMetadata("authorization", "tok");
      },
      .environment_id = [step]() -> Result<std::string> {
        if (auto st = step("environment"); !st) return Fail(st.error());
        return std::string("env-1");
      },
      .parallel = [step]() -> Result<int64_t> {
        if (auto st = step("parallel"); !st) return Fail(st.error());
        return int64_t{3};
      },
      .corumbel_conn = [conn] { return conn("corumbel"); },
      .grpc_intake_conn = [conn] { return conn("grpc_intake"); },
      .conn = [conn](std::string_view address) { return conn("conn " + std::string(address)); },
      .web_app_addr = [] { return std::string("web.example:443"); },
  };
}

// Each row opens three steps on a fresh platform and compares the recorded names with the expected
// ones, then the result with the injected error.
TEST(Open, TakesTheStepsInOrderAndStopsAtTheFirstFailure) {
  const Error failure = errors::New("environment_id required for command, but not set");
  struct Case {
    std::array<Step, 3> steps;
    std::string failing;
    std::vector<std::string> taken;
  };
  // In the second row auth passes and environment fails, so `taken` ends as auth, environment and
  // corumbel is missing. In the fourth, kWebApp hands the address from `web_app_addr` to `conn`,
  // which records "conn web.example:443".
  const Case kCases[] = {
      {{Step::kEnvironment, Step::kAuth, Step::kCorumbel}, "", {"environment", "auth", "corumbel"}},
      {{Step::kAuth, Step::kEnvironment, Step::kCorumbel}, "environment", {"auth", "environment"}},
      {{Step::kEnvironment, Step::kAuth, Step::kCorumbel}, "environment", {"environment"}},
      {{Step::kEnvironment, Step::kWebApp, Step::kAuth},
       "auth",
       {"environment", "conn web.example:443", "auth"}},
      {{Step::kParallel, Step::kAuth, Step::kGRPCIntake},
       "grpc_intake",
       {"parallel", "auth", "grpc_intake"}},
  };
  for (const Case& c : kCases) {
    std::vector<std::string> taken;
    const Platform p = Recording(taken, c.failing, failure);
    Result<Session> s = p.Open({c.steps[0], c.steps[1], c.steps[2]});
    EXPECT_EQ(taken, c.taken) << c.failing;
    // No step has an empty name, so an empty `failing` marks the row in which every step must
    // succeed.
    if (c.failing.empty()) {
      ASSERT_TRUE(s) << s.error().message();
      continue;
    }
    ASSERT_FALSE(s) << c.failing;
    // Checks that the injected error itself comes back, not merely that some error does.
    EXPECT_TRUE(s.error().Is(failure)) << s.error().message();
  }
}

// Opens one session in two stages and checks that the second adds to the first, then that the end
// of the session cancels its context.
TEST(Open, KeepsWhatTheStepsGaveAndCancelsItsContextAtTheEnd) {
  std::vector<std::string> taken;
  const Platform p = Recording(taken, "", errors::New("unused"));
  // Declared outside the block so that the copied context can still be asked after the session is
  // gone.
  CallContext ctx;
  {
    Result<Session> s = p.Open({Step::kParallel}, CallContext().WithMetadata("x-trace", "1"));
    ASSERT_TRUE(s);
    EXPECT_EQ(s->parallel, 3);
    // Steps that were not asked for leave their fields empty: no environment id and a null
    // connection.
    EXPECT_EQ(s->environment_id, "");
    EXPECT_EQ(s->conn, nullptr);
    // The later steps on the same session.
    ASSERT_TRUE(p.Open(*s, {Step::kEnvironment, Step::kAuth, Step::kCorumbel}));
    EXPECT_EQ(s->environment_id, "env-1");
    EXPECT_NE(s->conn, nullptr);
    // The metadata of the starting context is still there after the auth step has added its own.
    EXPECT_EQ(s->ctx.Get("x-trace"), "1");
    EXPECT_EQ(s->ctx.Get("authorization"), "tok");
    ctx = s->ctx;
    EXPECT_FALSE(ctx.Err());
  }
  // The copy shares its cancellation with the session's context: no error inside the block, an
  // error once the session is destroyed.
  EXPECT_TRUE(ctx.Err());
  // Both calls append to the same vector, and "parallel" occurs once because the second call does
  // not repeat the first one's step.
  EXPECT_EQ(taken, (std::vector<std::string>{"parallel", "environment", "auth", "corumbel"}));
}

}  // namespace
}  // namespace vexlo::cli
