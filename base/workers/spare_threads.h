// SpareThreads: runs a function on a thread of its own without starting one each time: a
// thread whose function has returned waits for the next one, and a new thread is started only
// when none waits. For helpers that every item of a batch needs beside its worker (an open
// raced against a timer), so that the cost of a thread is paid once per helper at a time, not
// once per item.
//
//   errors::Status ran = base::workers::SpareThreads::Process().Run([state] { ... });
//   if (!ran) ...   // no thread to be had: the caller does without
//
// The threads are the process's: they wait while there is nothing to do and end with it. A
// function that never returns keeps its thread, and the next Run starts another.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>

#include "base/errors/errors.h"

namespace vexlo::base::workers {

class SpareThreads {
 public:
  // The process's spare threads, made at the first use and never destroyed.
  static SpareThreads& Process();

  // Runs `fn` on a spare thread, or on a new one when none waits; fails with the system's
  // reason when no thread can be had, and `fn` has not run. `fn` must not throw.
  errors::Status Run(std::function<void()> fn);

 private:
  SpareThreads() = default;
  void Serve(std::function<void()> fn);

  std::mutex mu_;
  std::condition_variable ready_;
  int64_t waiting_ = 0;  // under mu_: threads waiting, less those handed a function
  std::deque<std::function<void()>> fns_;  // under mu_: handed over, not yet taken
};

}  // namespace vexlo::base::workers
