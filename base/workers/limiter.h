// Limiter: runs tasks on worker threads, at most a given number at a time. It is the one
// mechanism behind every command that works on several items in parallel.
//
//   base::workers::Limiter workers(parallel);
//   size_t next = 0;
//   workers.RunAll([&]() -> std::function<void()> {   // the next task, or none at the end
//     if (next == items.size()) return nullptr;
//     return [&, item = items[next++]] { Handle(item); };
//   });                                               // every task has ended
//
// Its contract:
// - Slots: any count from 1 to INT64_MAX is held as given (a count below 1 counts as 1); a
//   count above the number of tasks simply never makes a task wait.
// - RunAll is the one way in. A worker holds a slot and, under the limiter's one lock, takes
//   the next task from `next` and runs it, then takes the one after, until `next` gives an empty
//   task. So `next` is called one call at a time, for a slot that is free, never ahead of one,
//   and a run of many tasks needs no thread switch between them. A worker outlives its task and
//   its run: between runs it waits, idle, for the next, so a run of many short tasks starts no
//   more threads than it has slots. One more worker is wanted only when a task has just been
//   taken while a slot is free: an idle worker takes it up, or else the owner's thread starts
//   one. When no thread can be had, the owner's thread takes a task and runs it itself, holding
//   a slot the same way, and tries for a thread again before the next.
// - RunAll returns once `next` has given its end and every task taken has ended. The destructor
//   ends and joins the workers.
// - RunAll belongs to the thread that owns the limiter; neither a task nor `next` may call it.
//   `next` runs under the limiter's lock, so it must not call the limiter at all, and it should
//   be quick (an index into a list, a directory entry). Tasks must not throw.
// - A task stuck in a call that cannot be broken off (an open on a file system that hangs) can
//   be let go from another thread (Release): its slot goes to the next task at once, and its
//   thread leaves the limiter when the task returns, touching nothing of the limiter's, so the
//   limiter may be gone by then. The task learns it was let go from Released() and must then
//   return at once, leaving alone whatever it shares with the rest of the run.
#pragma once

#include <condition_variable>
#include <cstdint>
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

  // The next task of a run, or an empty one at its end.
  using Next = std::function<std::function<void()>()>;

  // Runs the tasks that `next` gives, in its order, until it gives an empty one, at most
  // `slots` at a time; returns once every one has ended.
  void RunAll(const Next& next);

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
  // A worker's loop, from the slot it starts with: take a task and run it, until the limiter
  // ends or lets the worker go.
  void Work(const std::shared_ptr<Worker>& me);
  // For a slot the calling thread holds: the next task of the run, or none at its end. Called
  // with mu_ held.
  std::function<void()> Take();
  // While the run has tasks left: asks for one more worker, from the idle ones or the owner.
  // Called with mu_ held.
  void Want();

  const int64_t slots_;
  std::mutex mu_;
  std::condition_variable owner_woken_;  // a worker wanted and none idle, or the last task ended
  std::condition_variable work_ready_;   // a worker wanted while some are idle, or the end
  const Next* source_ = nullptr;         // under mu_: RunAll's `next` while it has tasks to give
  int64_t running_ = 0;                  // under mu_: slots held
  bool wanted_ = false;                  // under mu_: one more worker would find a task
  int64_t idle_ = 0;                     // under mu_: workers waiting for a run
  bool ending_ = false;                  // under mu_
  // Under mu_: joined by the destructor, but for those let go, whose threads are detached.
  std::vector<std::shared_ptr<Worker>> workers_;
};

}  // namespace vexlo::base::workers
