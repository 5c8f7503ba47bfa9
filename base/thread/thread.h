// One way to start a thread: Start runs a function on a new thread, or fails with the system's
// reason when no thread can be had (a process or thread limit, no memory for its stack).
//
// std::thread reports that failure by throwing std::system_error, which must not cross an
// operation's boundary and, left uncaught, ends the process; nor can it choose a stack size,
// so each of its threads reserves the default (RLIMIT_STACK, usually 8 MiB), and hundreds of
// workers reserve gigabytes of address space before they do anything. A Thread has a stack of
// kStackSize, with the system's guard page below it, whatever RLIMIT_STACK says. Every place
// that starts a thread of ours goes through Start and keeps its own policy at the call: run
// the work on the caller's thread, or fail that one item. The libraries' own threads are
// theirs, and keep the default.
//
//   Result<base::thread::Thread> t = base::thread::Start(work);
//   if (!t) work();                      // no thread to be had: do it here
//   else t->join();
#pragma once

#include <pthread.h>

#include <cstddef>
#include <functional>

#include "base/errors/errors.h"

namespace vexlo::base::thread {

// The stack of each thread Start starts, its thread-local storage included. The deepest path a
// worker takes, a rule nested 512 levels deep parsed on the worker that uploads it, touches
// 428 KiB of it (420 KiB under AddressSanitizer); a download's chunks, a signed-URL upload over
// TLS and the watchers touch 16 to 28 KiB. The sanitizer builds, which only run the tests and
// whose instrumented frames vary with their options, get four times as much.
//
// kSanitized: built with AddressSanitizer or ThreadSanitizer (GCC says so with a macro, clang
// through __has_feature).
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
inline constexpr bool kSanitized = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
inline constexpr bool kSanitized = true;
#else
inline constexpr bool kSanitized = false;
#endif
#else
inline constexpr bool kSanitized = false;
#endif
inline constexpr size_t kStackSize = size_t{kSanitized ? 4 : 1} << 20;

// A started thread, with the part of std::thread's surface that its owners use. As with
// std::thread, a Thread that is still joinable must not be destroyed or assigned to: that ends
// the process (std::terminate).
class Thread {
 public:
  Thread() = default;
  Thread(Thread&& other) noexcept;
  Thread& operator=(Thread&& other) noexcept;
  Thread(const Thread&) = delete;
  Thread& operator=(const Thread&) = delete;
  ~Thread();

  bool joinable() const { return joinable_; }
  void join();
  void detach();

 private:
  friend Result<Thread> Start(const std::function<void()>& fn);
  explicit Thread(pthread_t handle) : handle_(handle), joinable_(true) {}

  pthread_t handle_{};
  bool joinable_ = false;
};

// Starts a copy of fn on a new thread. On failure nothing runs and the caller's fn is untouched,
// so that the caller can run it itself; the error's message is the system's reason alone
// ("Resource temporarily unavailable"), for the caller to put its step in front of.
Result<Thread> Start(const std::function<void()>& fn);

}  // namespace vexlo::base::thread
