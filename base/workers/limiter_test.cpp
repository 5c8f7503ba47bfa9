#include "base/workers/limiter.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <future>
#include <latch>
#include <limits>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace vexlo::base::workers {
namespace {

// Counts the tasks running at once and the most seen.
struct Gauge {
  std::atomic<int64_t> running{0};
  std::atomic<int64_t> most{0};
  std::atomic<int64_t> done{0};

  void Enter() {
    const int64_t now = ++running;
    int64_t seen = most.load();
    while (now > seen && !most.compare_exchange_weak(seen, now)) {
    }
  }
  void Leave() {
    --running;
    ++done;
  }
};

// Runs `count` tasks on `workers`, the i-th as task(i).
void RunTasks(Limiter& workers, int count, const std::function<void(int)>& task) {
  int next = 0;
  workers.RunAll([&]() -> std::function<void()> {
    if (next == count) return nullptr;
    return [&task, i = next++] { task(i); };
  });
}

// The first `slots` tasks meet at a latch, which they pass only when that many run at once;
// no task ever sees more than `slots` running.
TEST(Limiter, RunsUpToItsSlotsAtOnce) {
  for (int64_t slots : {1, 3, 8}) {
    SCOPED_TRACE(slots);
    Gauge g;
    std::latch all_slots_busy(slots);
    {
      Limiter workers(slots);
      RunTasks(workers, 40, [&](int i) {
        g.Enter();
        if (i < slots) all_slots_busy.arrive_and_wait();
        std::this_thread::yield();
        g.Leave();
      });
      EXPECT_EQ(g.done, 40);
      EXPECT_EQ(g.running, 0);
    }
    EXPECT_EQ(g.most, slots);
  }
}

// Counts beyond what a counting semaphore holds, and counts below 1, never make a task wait
// for ever.
TEST(Limiter, AnyCountIsHeld) {
  struct Case {
    int64_t slots;
    int64_t held;
  };
  const Case kCases[] = {
      {int64_t{1} << 32, int64_t{1} << 32},
      {(int64_t{1} << 32) + 1, (int64_t{1} << 32) + 1},
      {std::numeric_limits<int64_t>::max(), std::numeric_limits<int64_t>::max()},
      {0, 1},
      {-5, 1},
      {std::numeric_limits<int64_t>::min(), 1},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.slots);
    Limiter workers(c.slots);
    EXPECT_EQ(workers.slots(), c.held);
    std::atomic<int> done{0};
    RunTasks(workers, 5, [&](int) { ++done; });
    EXPECT_EQ(done, 5);
  }
}

// RunAll returns once every task has ended; the limiter serves run after run with the same
// workers, an empty run among them, and its destructor ends them.
TEST(Limiter, ServesRunAfterRun) {
  std::atomic<int> done{0};
  {
    Limiter workers(2);
    for (int round = 1; round <= 3; ++round) {
      RunTasks(workers, 10, [&](int) {
        std::this_thread::yield();
        ++done;
      });
      EXPECT_EQ(done, round * 10);
      RunTasks(workers, 0, [&](int) { ++done; });
    }
    RunTasks(workers, 4, [&](int) { ++done; });
    EXPECT_EQ(done, 34);
  }
  EXPECT_EQ(done, 34);
}

// The threads of this process, as the system counts them.
size_t ThreadCount() {
  size_t n = 0;
  for (const auto& e : std::filesystem::directory_iterator("/proc/self/task")) {
    (void)e;
    ++n;
  }
  return n;
}

// A run starts no more threads than it has slots: with one slot, a task runs beside the
// owner's thread and nothing else of the limiter's. The count before the run can still hold
// a thread of an earlier test that was joined but is not yet gone from /proc/self/task (its
// join returns as the thread exits, before the system drops it from the list), so the count
// during the run is bounded from above only.
TEST(Limiter, StartsNoMoreThreadsThanSlots) {
  const size_t before = ThreadCount();
  Limiter workers(1);
  std::atomic<size_t> most{0};
  RunTasks(workers, 100, [&](int) {
    const size_t now = ThreadCount();
    if (now > most) most = now;
  });
  EXPECT_LE(most, before + 1);
}

// Workers outlive their tasks: many tasks on two slots run on two threads, each of which
// takes task after task.
TEST(Limiter, WorkersTakeTaskAfterTask) {
  static thread_local int ran_here = 0;
  std::atomic<int> most{0};
  {
    Limiter workers(2);
    RunTasks(workers, 100, [&](int) {
      const int now = ++ran_here;
      if (now > most) most = now;
    });
  }
  EXPECT_GE(most, 50);
}

// A task let go from another thread frees its slot at once, every slot being taken: the task
// that waits for the last one runs beside the stuck one, the last one gets the freed slot,
// RunAll and the destructor do not wait for the stuck task, and the stuck task, which sees
// that it was let go, returns after the limiter has gone.
TEST(Limiter, ReleasedTaskGivesUpItsSlot) {
  // Shared with the stuck task, which outlives this scope's limiter.
  struct Stuck {
    std::promise<Limiter::Worker*> worker;
    std::promise<void> unstick;
    std::shared_future<void> unstuck = unstick.get_future().share();
    std::promise<bool> saw_released;
  };
  auto stuck = std::make_shared<Stuck>();
  std::future<bool> saw_released = stuck->saw_released.get_future();
  std::promise<void> last_ran;
  std::shared_future<void> last_done = last_ran.get_future().share();
  std::atomic<bool> waiter_saw_last{false};
  {
    Limiter workers(2);
    std::thread releaser([&] {
      Limiter::Worker* worker = stuck->worker.get_future().get();
      EXPECT_NE(worker, nullptr);
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      workers.Release(worker);
    });
    int read = 0;
    workers.RunAll([&]() -> std::function<void()> {
      switch (read++) {
        case 0:
          return [stuck] {
            stuck->worker.set_value(Limiter::Current());
            stuck->unstuck.wait();
            stuck->saw_released.set_value(Limiter::Released());
          };
        case 1:
          return [&] {
            last_done.wait();
            waiter_saw_last = true;
          };
        case 2:
          return [&] { last_ran.set_value(); };
        default:
          return nullptr;
      }
    });
    EXPECT_TRUE(waiter_saw_last);
    EXPECT_EQ(Limiter::Current(), nullptr);  // the owner's thread runs no task
    releaser.join();
  }
  stuck->unstick.set_value();
  EXPECT_TRUE(saw_released.get());
}

// A task is taken only for a free slot, never ahead: with one slot, task k+1 is taken once
// task k has ended. With more slots as many run at once as there are slots.
TEST(Limiter, TakesATaskOnlyForAFreeSlot) {
  std::mutex mu;
  std::vector<std::string> events;
  auto note = [&](std::string e) {
    std::lock_guard lock(mu);
    events.push_back(std::move(e));
  };
  {
    Limiter workers(1);
    int read = 0;
    workers.RunAll([&]() -> std::function<void()> {
      if (read == 4) return nullptr;
      const int k = read++;
      note("read " + std::to_string(k));
      return [&note, k] { note("run " + std::to_string(k)); };
    });
  }
  EXPECT_EQ(events, (std::vector<std::string>{"read 0", "run 0", "read 1", "run 1", "read 2",
                                              "run 2", "read 3", "run 3"}));
}

}  // namespace
}  // namespace vexlo::base::workers
