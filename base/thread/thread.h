// One way to start a thread: Start runs a function on a new thread, or fails with the system's
// reason when no thread can be had (a process or thread limit, no memory for its stack).
//
// std::thread reports that failure by throwing std::system_error, which must not cross an
// operation's boundary and, left uncaught, ends the process. Every place that starts a thread
// goes through Start and keeps its own policy at the call: run the work on the caller's thread,
// or fail that one item.
//
//   Result<std::thread> t = base::thread::Start(work);
//   if (!t) work();                      // no thread to be had: do it here
//   else t->join();
#pragma once

#include <functional>
#include <thread>

#include "base/errors/errors.h"

namespace vexlo::base::thread {

// Starts a copy of fn on a new thread. On failure nothing runs and the caller's fn is untouched,
// so that the caller can run it itself; the error's message is the system's reason alone
// ("Resource temporarily unavailable"), for the caller to put its step in front of.
Result<std::thread> Start(const std::function<void()>& fn);

}  // namespace vexlo::base::thread
