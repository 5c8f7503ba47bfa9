// Limiter: runs tasks on threads of their own, at most a given number at a time. It is the
// one mechanism behind every command that works on several items in parallel.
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
// - Go waits while every slot is taken, then starts the task on a new thread that holds one
//   slot until the task returns. When no thread can be had, the task runs on the caller's
//   thread before Go returns, holding a slot the same way.
// - Threads of ended tasks are joined by the next Go (so a long run does not pile up ended
//   threads) and by Wait; each thread is joined exactly once.
// - Wait returns once every task started so far has ended and its thread is joined. The
//   destructor waits the same way. The limiter can be used again after Wait.
// - Go and Wait belong to the thread that owns the limiter; a task must not call either on
//   its own limiter. Tasks must not throw.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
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

  // Waits for a free slot, then runs `task` on a thread that holds the slot until it returns.
  void Go(std::function<void()> task);
  // Waits until every task started has ended, and joins their threads.
  void Wait();

  int64_t slots() const { return slots_; }

 private:
  // Joins the threads whose tasks have ended; called without the lock held.
  void JoinEnded();

  const int64_t slots_;
  std::mutex mu_;
  std::condition_variable slot_freed_;
  int64_t running_ = 0;                      // tasks holding a slot
  uint64_t next_key_ = 0;                    // key of the next thread started
  std::map<uint64_t, std::thread> threads_;  // threads not yet joined, by key
  std::vector<uint64_t> ended_;              // keys of threads whose task has ended
};

}  // namespace vexlo::base::workers
