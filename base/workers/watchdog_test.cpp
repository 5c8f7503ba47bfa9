#include "base/workers/watchdog.h"

#include <gtest/gtest.h>

#include <future>
#include <mutex>
#include <thread>
#include <vector>

namespace vexlo::base::workers {
namespace {

using namespace std::chrono_literals;

// Records the expiries in the order they come, and lets a test wait for the n-th.
struct Expiries {
  std::mutex mu;
  std::condition_variable cv;
  std::vector<int> seen;

  std::function<void()> Of(int n) {
    return [this, n] {
      std::lock_guard lock(mu);
      seen.push_back(n);
      cv.notify_all();
    };
  }
  std::vector<int> AwaitCount(size_t count) {
    std::unique_lock lock(mu);
    cv.wait(lock, [&] { return seen.size() >= count; });
    return seen;
  }
};

// A watch fires only when its deadline passes before it ends; a watch started after a later
// one fires first when its deadline is earlier, and a watch started once the watchdog has had
// nothing to watch for a while, and sleeps until the next Start, still fires.
TEST(Watchdog, FiresWhenTheDeadlinePassesFirst) {
  Watchdog& dog = Watchdog::Process();
  Expiries expiries;
  Result<Watchdog::Watch> ends_in_time = dog.Start(1h, expiries.Of(0));
  Result<Watchdog::Watch> later = dog.Start(40ms, expiries.Of(2));
  Result<Watchdog::Watch> sooner = dog.Start(1ms, expiries.Of(1));
  ASSERT_TRUE(ends_in_time && later && sooner);
  EXPECT_TRUE(ends_in_time->End());
  EXPECT_EQ(expiries.AwaitCount(2), (std::vector<int>{1, 2}));
  EXPECT_FALSE(sooner->End());
  EXPECT_FALSE(later->End());

  dog.AwaitIdleForTest();  // past the idle sleep of the shortest timeout
  Result<Watchdog::Watch> after_idle = dog.Start(1ms, expiries.Of(3));
  ASSERT_TRUE(after_idle);
  EXPECT_EQ(expiries.AwaitCount(3), (std::vector<int>{1, 2, 3}));
  EXPECT_FALSE(after_idle->End());
}

// Once ended, a watch gives the same answer again, whether it ended in time or its deadline
// passed first.
TEST(Watchdog, ASecondEndGivesTheSameAnswer) {
  Watchdog& dog = Watchdog::Process();
  Expiries expiries;
  Result<Watchdog::Watch> in_time = dog.Start(1h, expiries.Of(0));
  Result<Watchdog::Watch> expired = dog.Start(0s, expiries.Of(1));
  ASSERT_TRUE(in_time && expired);
  EXPECT_TRUE(in_time->End());
  EXPECT_TRUE(in_time->End());
  EXPECT_EQ(expiries.AwaitCount(1), (std::vector<int>{1}));
  EXPECT_FALSE(expired->End());
  EXPECT_FALSE(expired->End());
}

// End waits for an expiry that has begun: once it returns false, `on_expiry` has returned.
TEST(Watchdog, EndWaitsForTheExpiryUnderWay) {
  std::promise<void> began;
  std::atomic<bool> done{false};
  Result<Watchdog::Watch> watch = Watchdog::Process().Start(0s, [&] {
    began.set_value();
    std::this_thread::sleep_for(20ms);
    done = true;
  });
  ASSERT_TRUE(watch);
  began.get_future().wait();
  EXPECT_FALSE(watch->End());
  EXPECT_TRUE(done);
}

}  // namespace
}  // namespace vexlo::base::workers
