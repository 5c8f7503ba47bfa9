#include "base/workers/watchdog.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <future>
#include <mutex>
#include <string>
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

// Whether the thread `tid` of this process sleeps, as the system sees it: in a wait, not
// running or ready to run.
bool Sleeping(pid_t tid) {
  std::ifstream stat("/proc/self/task/" + std::to_string(tid) + "/stat");
  std::string line;
  std::getline(stat, line);
  // "tid (name) state ...": the name may hold spaces and parentheses.
  const size_t end = line.rfind(") ");
  return end != std::string::npos && line.substr(end + 2, 1) == "S";
}

// End waits for an expiry that has begun: it sleeps while `on_expiry` runs, and once it
// returns false, `on_expiry` has returned. `on_expiry` holds on until the thread that ends the
// watch has gone to sleep in End or has come back from it.
TEST(Watchdog, EndWaitsForTheExpiryUnderWay) {
  std::promise<void> began;
  std::promise<void> release;
  std::atomic<bool> done{false};
  Result<Watchdog::Watch> watch = Watchdog::Process().Start(0s, [&] {
    began.set_value();
    release.get_future().wait();
    done = true;
  });
  ASSERT_TRUE(watch);
  began.get_future().wait();
  std::atomic<pid_t> tid{0};
  std::atomic<bool> ended{false};
  bool done_when_ended = false;
  std::thread ender([&] {
    tid = gettid();
    const bool in_time = watch->End();
    done_when_ended = !in_time && done;
    ended = true;
  });
  while (!ended && (tid == 0 || !Sleeping(tid))) std::this_thread::yield();
  EXPECT_FALSE(ended);
  release.set_value();
  ender.join();
  EXPECT_TRUE(done_when_ended);
}

}  // namespace
}  // namespace vexlo::base::workers
