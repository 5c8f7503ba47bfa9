/*
 * Checks how contexts derive from each other: metadata order and key case, the earliest deadline
 * winning, timeouts at the ends of the clock's range, and cancellation flowing from a context to
 * those derived from it but not back.
 */
#include "base/context/context.h"

#include <grpcpp/client_context.h>
#include <gtest/gtest.h>

namespace vexlo::base::context {
namespace {

using namespace std::chrono_literals;

TEST(CallContext, MetadataKeysAreLowerCaseAndKeptInOrder) {
  auto ctx = CallContext().WithMetadata("Authorization", "t").WithMetadata("user-id", "u");
  ASSERT_EQ(ctx.metadata().size(), 2u);
  EXPECT_EQ(ctx.metadata()[0].first, "authorization");
  EXPECT_EQ(ctx.Get("user-id"), "u");
  EXPECT_EQ(ctx.Get("organization-id"), std::nullopt);
}

TEST(CallContext, EarlierDeadlineWinsAndExpiryIsReported) {
  // The middle timeout puts the deadline one second in the past; the last hour must not move it
  // forward again.
  auto ctx = CallContext().WithTimeout(1h).WithTimeout(-1s).WithTimeout(1h);
  ASSERT_TRUE(ctx.Err().has_value());
  EXPECT_TRUE(ctx.Err()->Is(errors::DeadlineExceeded()));
  EXPECT_FALSE(CallContext().WithTimeout(1h).Err().has_value());
}

// A timeout too long for the clock to add gives the latest deadline there is, never one that
// wrapped into the past.
TEST(CallContext, TimeoutsBeyondTheClockSaturate) {
  using Clock = CallContext::Clock;
  // On a nanosecond clock 2,100,000 hours is 7.56e18 ticks. That fits in 64 bits alone, but not
  // once the time since 1970 is added, so the addition itself is tested and not just the largest
  // input.
  const std::chrono::nanoseconds kTimeouts[] = {2100000h, std::chrono::nanoseconds::max()};
  for (std::chrono::nanoseconds timeout : kTimeouts) {
    CallContext ctx = CallContext().WithTimeout(timeout);
    EXPECT_EQ(ctx.deadline(), Clock::time_point::max()) << timeout.count();
    EXPECT_FALSE(ctx.Err().has_value()) << timeout.count();
    // gRPC converts the deadline to its own time type, so this asks only for more than a year
    // (8,760 hours) ahead, not an exact value.
    EXPECT_GT(ctx.NewClientContext()->deadline(), Clock::now() + 8760h) << timeout.count();
  }
  // A negative timeout added to a positive now does not overflow here; it gives a time long before
  // 1970.
  CallContext past = CallContext().WithTimeout(std::chrono::nanoseconds::min());
  EXPECT_LT(past.deadline(), Clock::now());
  EXPECT_TRUE(past.Err()->Is(errors::DeadlineExceeded()));
}

TEST(CallContext, CancelReachesDerivedContextsOnly) {
  CallContext root;
  CallContext child = root.WithCancel();
  // WithTimeout makes no new cancellation state, so the grandchild holds the very state that
  // child.Cancel() sets.
  CallContext grandchild = child.WithTimeout(1h);
  child.Cancel();
  EXPECT_TRUE(grandchild.Err()->Is(errors::Canceled()));
  EXPECT_FALSE(root.Err().has_value());
}

// What a command derives from its scope (metadata, deadlines) is cancelled when the scope
// ends, while the scope's parent lives on.
TEST(CancelScope, CancelsWhatWasDerivedWhenItEnds) {
  CallContext parent = CallContext().WithMetadata("user-id", "u");
  // Declared outside the block so that it can be asked after the scope's destructor has run.
  CallContext derived;
  {
    CancelScope scope(parent);
    derived = scope.ctx().WithMetadata("authorization", "t").WithTimeout(1h);
    EXPECT_FALSE(derived.Err().has_value());
    EXPECT_EQ(scope.ctx().Get("user-id"), "u");
  }
  ASSERT_TRUE(derived.Err().has_value());
  EXPECT_TRUE(derived.Err()->Is(errors::Canceled()));
  EXPECT_FALSE(parent.Err().has_value());
}

}  // namespace
}  // namespace vexlo::base::context
