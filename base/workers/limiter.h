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
// - RunAll reads the tasks from a function instead, as the slots free up (below).
// - Go, RunAll and Wait belong to the thread that owns the limiter; a task must not call them
//   on its own limiter. Tasks must not throw.
// - A task stuck in a call that cannot be broken off (an open on a file system that hangs) can
//   be let go from another thread (Release): its slot goes to the next task at once, and its
//   thread leaves the limiter when the task returns, touching nothing of the limiter's, so the
//   limiter may be gone by then. The task learns it was let go from Released() and must then
//   return at once, leaving alone whatever it shares with the rest of the run.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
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

  // Runs the tasks that `next` gives, in its order, until it gives an empty one, at most
  // `slots` at a time as a loop of Go would; returns once every one has ended. `next` is
  // called one call at a time, on this thread or on a worker whose task has just ended, and is
  // kept one task ahead of those running, as far as a loop of Go gets (its next task is on
  // offer while it waits for a slot): a worker whose task ends takes the task on offer and
  // reads the one after, so that a run of many tasks needs no thread switch between them. Not
  // while tasks of Go run.
  void RunAll(const std::function<std::function<void()>()>& next);

  int64_t slots() const { return slots_; }

  // A worker thread, as its task sees it.
  struct Worker;
  // The worker of the task that runs on the calling thread: null on any other thread, and
  // for a task that runs on the owner's thread (no thread could be had).
  static Worker* Current();
  // From another thread, while `worker`'s task runs: frees the task's slot for the next task
  // and lets its thread go (see above). At most once per task.
  void Release(Worker* worker);
  // Within a task: whether it has been let go.
  static bool Released();

 private:
  // A worker's loop: `task`, then each next one handed over, until the limiter ends or lets
  // the worker go.
  void Work(const std::shared_ptr<Worker>& me, std::function<void()> task);
  // On a worker whose task has ended, which keeps its slot for what this gives: the task on
  // offer, once a read under way has put it there, or nothing when none is on offer. Within
  // RunAll, the task after it is read onto the offer before this returns. Called with `lock`
  // (of mu_) held; lets it go when it gives a task.
  std::function<void()> TakeOffer(std::unique_lock<std::mutex>& lock);
  // Within RunAll: reads the next task onto the offer, or ends the reading when there is none.
  // Called with `lock` (of mu_) held; lets it go.
  void ReadNext(std::unique_lock<std::mutex>& lock);
  // Runs `task`, which holds a slot already: on an idle worker, a new one, or this thread.
  // Called with `lock` (of mu_) held; lets it go.
  void Dispatch(std::unique_lock<std::mutex>& lock, std::function<void()> task);

  const int64_t slots_;
  std::mutex mu_;
  // The owner's: its task on offer taken, a slot free, or the last task ended.
  std::condition_variable owner_woken_;
  std::condition_variable task_ready_;  // a task handed to an idle worker, or the end
  std::condition_variable read_done_;   // a read of RunAll's next task has ended
  int64_t running_ = 0;                 // under mu_: tasks holding a slot
  // Under mu_: the task on offer, waiting for a slot: Go's while every slot is taken, or the
  // one RunAll has read ahead. The first worker whose task ends takes it with its slot.
  std::function<void()> offer_;
  // Under mu_: RunAll's `next` while it has tasks to give, and whether a thread is calling it
  // (one at a time, without the lock).
  const std::function<std::function<void()>()>* source_ = nullptr;
  bool reading_ = false;
  int64_t idle_ = 0;                         // under mu_: workers waiting for a task
  std::deque<std::function<void()>> tasks_;  // under mu_: handed to idle workers, not yet taken
  bool ending_ = false;                      // under mu_
  // Under mu_: joined by the destructor, but for those let go, whose threads are detached.
  std::vector<std::shared_ptr<Worker>> workers_;
};

}  // namespace vexlo::base::workers
