// Watchdog: a timer for a step that runs on the caller's own thread and may never end (an open
// on a file system that hangs). The step is not moved to another thread to be raced against
// its timer; one thread of the process keeps every deadline, sleeps until the first of them, and
// runs a step's `on_expiry` only when its deadline passes first. So a step that ends in time
// costs two short lock holds and no thread switch.
//
//   Result<Watchdog::Watch> watch = Watchdog::Process().Start(10min, [&] { GiveUp(); });
//   if (!watch) ...                 // no timer thread to be had: do without one
//   Outcome out = Step();
//   if (!watch->End()) ...          // the deadline passed first: `on_expiry` has run
//
// `on_expiry` runs on the watchdog's thread, without its lock: it may block, and other expiries
// wait for it. The thread is started at the first Start and never ends.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>

#include "base/errors/errors.h"

namespace vexlo::base::workers {

class Watchdog {
  struct Entry;
  using Clock = std::chrono::steady_clock;

 public:
  // One step's deadline, from Start until End.
  class Watch {
   public:
    Watch(Watch&& other) noexcept
        : dog_(other.dog_), entry_(std::move(other.entry_)), in_time_(other.in_time_) {}
    Watch& operator=(Watch&&) = delete;
    ~Watch() {
      if (entry_) End();
    }

    // Ends the watch: true when the deadline had not passed, so that `on_expiry` never runs;
    // false when it passed first, once `on_expiry` has returned. Once ended, End gives the same
    // answer again.
    bool End();

   private:
    friend class Watchdog;
    Watch(Watchdog* dog, std::shared_ptr<Entry> entry) : dog_(dog), entry_(std::move(entry)) {}
    Watchdog* dog_;
    std::shared_ptr<Entry> entry_;  // null once ended
    bool in_time_ = false;          // End's answer, once ended
  };

  // The process's watchdog, made at the first use and never destroyed.
  static Watchdog& Process();

  // Watches a step that starts now: `on_expiry` runs once `timeout` has passed, unless the
  // watch ends before. Fails with the system's reason when the watchdog's thread cannot be
  // started; nothing is watched then. `on_expiry` must not throw.
  Result<Watch> Start(std::chrono::nanoseconds timeout, std::function<void()> on_expiry);

  // Tests only: waits until the thread, having had nothing to watch for its idle sleep (the
  // shortest timeout), sleeps until a Start wakes it.
  void AwaitIdleForTest();

 private:
  using Deadlines = std::multimap<Clock::time_point, std::shared_ptr<Entry>>;
  struct Entry {
    std::function<void()> on_expiry;
    Deadlines::iterator at;  // under mu_, while watched
    enum class State { kWatched, kExpiring, kExpired } state = State::kWatched;  // under mu_
  };

  Watchdog() = default;
  void Serve();

  std::mutex mu_;
  std::condition_variable wake_;       // a deadline earlier than wake_at_
  std::condition_variable expired_;    // an entry's on_expiry has returned
  Deadlines deadlines_;                // under mu_: the watched steps, the first due first
  bool started_ = false;               // under mu_: the thread runs
  bool idle_ = false;                  // under mu_: the thread sleeps until a Start wakes it
  std::condition_variable went_idle_;  // idle_ set
  // Under mu_: when the thread wakes at the latest. A Start whose deadline is not before it
  // needs no wake-up; that is every Start while steps are watched, and every Start of the usual
  // timeout after the thread found nothing to watch, since it then sleeps that long once more.
  Clock::time_point wake_at_ = Clock::time_point::max();
  Clock::duration shortest_ = Clock::duration::max();  // under mu_: the shortest timeout seen
};

}  // namespace vexlo::base::workers
