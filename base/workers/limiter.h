// Limiter: runs tasks on worker threads, at most a given number at a time. It is the one
// mechanism behind every command that works on several items in parallel.
//
//   base::workers::Limiter workers(parallel);
//   for (const std::string& item : items) {
//     workers.Go([&, item] { Handle(item); });   // waits while every slot is taken
//   }
//   workers.Wait();                              // every task has ended
//
// Its contract:
// - Slots: any count from 1 to INT64_MAX is held as given (a count below 1 counts as 1), so no
//   worker count can make Go wait for a slot that never comes; a count above the number of
//   items simply never makes Go wait.
// - Go waits while every slot is taken, then hands the task to a worker thread that holds one
//   slot until the task returns. While it waits, the task is on offer: the first worker whose
//   task ends takes it over with its slot, without going to sleep, and wakes the caller. A worker
//   outlives its task and takes the next one, so a run of many short tasks starts no more threads
//   than it has slots; a new worker is started only when every worker has a task. When no thread
//   can be had, the task runs on the caller's thread before Go returns, holding a slot the same
//   way.
// - Wait returns once every task handed over so far has ended. The limiter can be used again
//   after Wait; its workers stay for the next tasks. The destructor waits the same way, then
//   ends and joins the workers.
// - Go and Wait belong to the thread that owns the limiter; a task must not call either on
//   its own limiter. Tasks must not throw.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace vexlo::base::workers {

class Limiter {
 public:
  explicit Limiter(int64_t slots);
  ~Limiter();
  Limiter(const Limiter&) = delete;
  Limiter& operator=(const Limiter&) = delete;

  // Waits for a free slot, then runs `task` on a worker that holds the slot until it returns.
  void Go(std::function<void()> task);
  // Waits until every task handed over has ended.
  void Wait();

  int64_t slots() const { return slots_; }

 private:
  // A worker's loop: `task`, then each next one handed over, until the limiter ends.
  void Work(std::function<void()> task);

  const int64_t slots_;
  std::mutex mu_;
  std::condition_variable owner_woken_;      // `next_` taken over, or the last task ended
  std::condition_variable task_ready_;       // a task queued, or the end
  int64_t running_ = 0;                      // under mu_: tasks holding a slot
  int64_t idle_ = 0;                         // under mu_: workers waiting for a task
  std::deque<std::function<void()>> tasks_;  // under mu_: handed over, not yet taken
  std::function<void()> next_;               // under mu_: Go's task while every slot is taken
  bool ending_ = false;                      // under mu_
  std::vector<std::thread> workers_;         // the owner's: joined by the destructor
};

}  // namespace vexlo::base::workers
