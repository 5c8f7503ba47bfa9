/*
 * Runs Retry against a simulated clock, so no test really waits. The sleeps advance the same time
 * that the schedule reads, and an operation can add its own duration, which makes the elapsed time
 * exact. With the random draw fixed, each wait follows from the settings, and the tests compare
 * the recorded sleeps, tries and notifications with values worked out by hand.
 */
#include "base/retry/retry.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vexlo::base::retry {
namespace {

using namespace std::chrono_literals;
using std::chrono::duration_cast;
using std::chrono::milliseconds;

// A clock that only moves when the code under test sleeps or an operation says it took time.
struct FakeTime {
  std::chrono::steady_clock::time_point now{};
  double random = 0.5;
  std::vector<Duration> sleeps;
  // The lambdas capture `this`, so a FakeTime has to stay where it was built: the clock of a copy
  // would still drive the original.
  Clock clock{
      .Now = [this] { return now; },
      .Sleep =
          [this](Duration d) {
            sleeps.push_back(d);
            now += d;
          },
      .Random = [this] { return random; },
  };
};

// Cuts to whole milliseconds, so a wait of 5062.5 ms is listed as 5062.
std::vector<long> Millis(const std::vector<Duration>& ds) {
  std::vector<long> out;
  for (Duration d : ds) out.push_back(static_cast<long>(duration_cast<milliseconds>(d).count()));
  return out;
}

TEST(RetryTest, WaitSequences) {
  const ExponentialBackOff intake{.InitialInterval = 1s,
                                  .RandomizationFactor = 0.5,
                                  .Multiplier = 1.5,
                                  .MaxInterval = 10s,
                                  .MaxElapsedTime = 120s,
                                  .MaxRetries = 6};
  struct Case {
    std::string name;
    ExponentialBackOff backoff;
    double random;
    Duration try_takes;
    std::vector<long> waits_ms;
  };
  // A draw of 0.5 gives the interval itself, 0.0 half of it and 0.999999 nearly one and a half
  // times it. The maximum bounds the interval, not the wait, so the longest draw reaches 11390 ms
  // under a 10 s maximum. In the 5 s case the waits add up to 4.75 s and the next, 3.375 s, would
  // pass the limit. With tries of 2 s the fourth ends at 11 s, already beyond 10 s.
  const std::vector<Case> cases = {
      {"nominal waits, 7 tries", intake, 0.5, 0s, {1000, 1500, 2250, 3375, 5062, 7593}},
      {"shortest draw", intake, 0.0, 0s, {500, 750, 1125, 1687, 2531, 3796}},
      {"longest draw", intake, 0.999999, 0s, {1499, 2249, 3374, 5062, 7593, 11390}},
      {"interval capped at the maximum",
       {.InitialInterval = 1s,
        .RandomizationFactor = 0,
        .Multiplier = 2,
        .MaxInterval = 3s,
        .MaxElapsedTime = 0s,
        .MaxRetries = 5},
       0.5,
       0s,
       {1000, 2000, 3000, 3000, 3000}},
      {"elapsed time counts the drawn wait",
       {.InitialInterval = 1s,
        .RandomizationFactor = 0.5,
        .Multiplier = 1.5,
        .MaxInterval = 10s,
        .MaxElapsedTime = 5s,
        .MaxRetries = -1},
       0.5,
       0s,
       {1000, 1500, 2250}},
      {"elapsed time counts the tries",
       {.InitialInterval = 1s,
        .RandomizationFactor = 0,
        .Multiplier = 1,
        .MaxInterval = 10s,
        .MaxElapsedTime = 10s,
        .MaxRetries = -1},
       0.5,
       2s,
       {1000, 1000, 1000}},
      {"no retries", {.MaxRetries = 0}, 0.5, 0s, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeTime t;
    t.random = c.random;
    int tries = 0;
    std::vector<long> notified;
    Status s = Retry(
        [&]() -> Status {
          ++tries;
          // Moves the time while the operation runs, so that the schedule counts the try itself as
          // elapsed.
          t.now += c.try_takes;
          return Fail(errors::New("try " + std::to_string(tries)));
        },
        c.backoff,
        [&](const Error&, Duration wait) {
          notified.push_back(static_cast<long>(duration_cast<milliseconds>(wait).count()));
        },
        t.clock);
    ASSERT_FALSE(s);
    EXPECT_EQ(s.error().message(), "try " + std::to_string(tries)) << "the last failure";
    EXPECT_EQ(Millis(t.sleeps), c.waits_ms);
    EXPECT_EQ(notified, c.waits_ms);
    // The first try has no wait before it, hence one try more than waits.
    EXPECT_EQ(tries, static_cast<int>(c.waits_ms.size()) + 1);
  }
}

// The waits grow from 0.5 s by 1.5 and the first twelve add up to about 128.7 s. The interval is
// then capped at 60 s, which would lead past 180 s, so the thirteenth failure is returned.
TEST(RetryTest, UnlimitedRetriesStopAtTheElapsedTime) {
  FakeTime t;
  int tries = 0;
  Status s = Retry(
      [&]() -> Status {
        ++tries;
        return Fail(errors::New("rate limited"));
      },
      {.InitialInterval = 500ms, .MaxInterval = 60s, .MaxElapsedTime = 180s}, {}, t.clock);
  ASSERT_FALSE(s);
  Duration total{};
  for (Duration d : t.sleeps) total += d;
  EXPECT_LE(total, 180s);
  EXPECT_GT(tries, 7);
  // The next nominal wait would have crossed the limit.
  EXPECT_GT(total + 60s, 180s);
}

TEST(RetryTest, SuccessEndsTheRetries) {
  FakeTime t;
  int tries = 0;
  std::vector<std::string> errs;
  Result<std::string> r = Retry(
      [&]() -> Result<std::string> {
        if (++tries < 3) return Fail(errors::New("busy"));
        return "done";
      },
      {}, [&](const Error& e, Duration) { errs.push_back(e.message()); }, t.clock);
  ASSERT_TRUE(r);
  EXPECT_EQ(*r, "done");
  EXPECT_EQ(tries, 3);
  // Only the two failures that led to a retry are notified; the success is not.
  EXPECT_EQ(errs, (std::vector<std::string>{"busy", "busy"}));
}

TEST(RetryTest, PermanentFailureStopsAtOnce) {
  FakeTime t;
  const Error cause = errors::New("bad request");
  int tries = 0;
  Status s = Retry(
      [&]() -> Status {
        ++tries;
        return Fail(Permanent(cause));
      },
      {}, {}, t.clock);
  ASSERT_FALSE(s);
  EXPECT_EQ(tries, 1);
  EXPECT_TRUE(t.sleeps.empty());
  EXPECT_EQ(s.error().message(), "bad request");
  EXPECT_TRUE(s.error().Is(cause));
  // Retry hands back the inner error, so an enclosing Retry would treat it as an ordinary failure
  // and try again.
  EXPECT_FALSE(PermanentCause(s.error())) << "the mark is removed";
}

}  // namespace
}  // namespace vexlo::base::retry
