#include "base/workers/limiter.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <filesystem>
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

// The first `slots` tasks meet at a latch, which they pass only when that many run at once;
// no task ever sees more than `slots` running.
TEST(Limiter, RunsUpToItsSlotsAtOnce) {
  for (int64_t slots : {1, 3, 8}) {
    SCOPED_TRACE(slots);
    Gauge g;
    std::latch all_slots_busy(slots);
    {
      Limiter workers(slots);
      for (int i = 0; i < 40; ++i) {
        workers.Go([&, i] {
          g.Enter();
          if (i < slots) all_slots_busy.arrive_and_wait();
          std::this_thread::yield();
          g.Leave();
        });
      }
      workers.Wait();
      EXPECT_EQ(g.done, 40);
      EXPECT_EQ(g.running, 0);
    }
    EXPECT_EQ(g.most, slots);
  }
}

// Counts beyond what a counting semaphore holds, and counts below 1, never make Go wait for
// ever.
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
    for (int i = 0; i < 5; ++i) workers.Go([&] { ++done; });
    workers.Wait();
    EXPECT_EQ(done, 5);
  }
}

// Wait returns after every task has ended; the limiter serves again afterwards, and its
// destructor waits too.
TEST(Limiter, WaitsAndServesAgain) {
  std::atomic<int> done{0};
  {
    Limiter workers(2);
    for (int round = 1; round <= 3; ++round) {
      for (int i = 0; i < 10; ++i) {
        workers.Go([&] {
          std::this_thread::yield();
          ++done;
        });
      }
      workers.Wait();
      EXPECT_EQ(done, round * 10);
    }
    for (int i = 0; i < 4; ++i) workers.Go([&] { ++done; });
  }
  EXPECT_EQ(done, 34);
}

// One limiter serves Go and RunAll in turn, with the same workers; a task on offer is Go's in
// one and the one read ahead in the other.
TEST(Limiter, GoAndRunAllTakeTurns) {
  std::atomic<int> done{0};
  Limiter workers(2);
  for (int round = 1; round <= 3; ++round) {
    for (int i = 0; i < 10; ++i) workers.Go([&] { ++done; });
    workers.Wait();
    int read = 0;
    workers.RunAll([&]() -> std::function<void()> {
      if (read == 10) return nullptr;
      ++read;
      return [&] { ++done; };
    });
    EXPECT_EQ(done, round * 20);
  }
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

// Ended threads are joined as the run goes on, so they do not pile up: with one slot, a task
// runs beside the owner's thread and nothing else of the limiter's. The count before the run
// can still hold a thread of an earlier test that was joined but is not yet gone from
// /proc/self/task (its join returns as the thread exits, before the system drops it from the
// list), so the count during the run is bounded from above only.
TEST(Limiter, JoinsEndedThreadsAlongTheWay) {
  const size_t before = ThreadCount();
  Limiter workers(1);
  std::atomic<size_t> most{0};
  for (int i = 0; i < 100; ++i) {
    workers.Go([&] {
      const size_t now = ThreadCount();
      if (now > most) most = now;
    });
  }
  workers.Wait();
  EXPECT_LE(most, before + 1);
}

// Workers outlive their tasks: many tasks on two slots run on two threads, each of which
// takes task after task.
TEST(Limiter, WorkersTakeTaskAfterTask) {
  static thread_local int ran_here = 0;
  std::atomic<int> most{0};
  {
    Limiter workers(2);
    for (int i = 0; i < 100; ++i) {
      workers.Go([&] {
        const int now = ++ran_here;
        if (now > most) most = now;
      });
    }
  }
  EXPECT_GE(most, 50);
}

// A task let go from another thread frees its slot at once: the task waiting for it runs
// beside the stuck one, Wait and the destructor do not wait for it, and the stuck task, which
// sees that it was let go, returns after the limiter has gone.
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
  std::atomic<int> after{0};
  {
    Limiter workers(1);
    workers.Go([stuck] {
      stuck->worker.set_value(Limiter::Current());
      stuck->unstuck.wait();
      stuck->saw_released.set_value(Limiter::Released());
    });
    Limiter::Worker* worker = stuck->worker.get_future().get();
    ASSERT_NE(worker, nullptr);
    EXPECT_EQ(Limiter::Current(), nullptr);  // the owner's thread runs no task
    std::thread releaser([&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      workers.Release(worker);
    });
    workers.Go([&] { ++after; });  // waits for the one slot until the release
    releaser.join();
    workers.Go([&] { ++after; });
    workers.Wait();
    EXPECT_EQ(after, 2);
  }
  stuck->unstick.set_value();
  EXPECT_TRUE(saw_released.get());
}

// Within RunAll, a slot let go while a worker reads the next task goes to that task as soon as
// it is read: the task after the released one runs while the reader's own task still runs,
// and that task waits for it.
TEST(Limiter, RunAllGivesASlotLetGoDuringAReadToTheTaskRead) {
  struct Stuck {
    std::promise<Limiter::Worker*> worker;
    std::promise<void> unstick;
    std::shared_future<void> unstuck = unstick.get_future().share();
  };
  auto stuck = std::make_shared<Stuck>();
  std::promise<void> last_ran;
  std::shared_future<void> last_done = last_ran.get_future().share();
  std::atomic<bool> waiter_saw_last{false};
  {
    Limiter workers(2);
    int read = 0;
    // Read in turn: the task to let go, a quick one, one that waits for the last, and the last,
    // read by the worker of the quick one after it lets the first one go.
    workers.RunAll([&]() -> std::function<void()> {
      switch (read++) {
        case 0:
          return [stuck] {
            stuck->worker.set_value(Limiter::Current());
            stuck->unstuck.wait();
          };
        case 1:
          return [] {};
        case 2:
          return [&] {
            last_done.wait();
            waiter_saw_last = true;
          };
        case 3:
          workers.Release(stuck->worker.get_future().get());
          return [&] { last_ran.set_value(); };
        default:
          return nullptr;
      }
    });
    EXPECT_TRUE(waiter_saw_last);
  }
  stuck->unstick.set_value();
}

// RunAll reads its tasks one ahead of those running, as a loop of Go gets: with one slot, task
// k starts once task k+1 has been read, and task k+2 is read only once task k has ended. With
// more slots it runs as many at once as Go does.
TEST(Limiter, RunAllReadsOneTaskAhead) {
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
  EXPECT_EQ(events, (std::vector<std::string>{"read 0", "read 1", "run 0", "read 2", "run 1",
                                              "read 3", "run 2", "run 3"}));

  for (int64_t slots : {3, 8}) {
    SCOPED_TRACE(slots);
    Gauge g;
    std::latch all_slots_busy(slots);
    Limiter workers(slots);
    int read = 0;
    workers.RunAll([&]() -> std::function<void()> {
      if (read == 40) return nullptr;
      const int i = read++;
      return [&, i] {
        g.Enter();
        if (i < slots) all_slots_busy.arrive_and_wait();
        std::this_thread::yield();
        g.Leave();
      };
    });
    EXPECT_EQ(g.done, 40);
    EXPECT_EQ(g.most, slots);
  }
}

}  // namespace
}  // namespace vexlo::base::workers
