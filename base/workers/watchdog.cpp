#include "base/workers/watchdog.h"

#include <thread>
#include <utility>

#include "base/thread/thread.h"

namespace vexlo::base::workers {

namespace {

// `from + by`, held at the clock's end instead of wrapping past it.
template <typename TimePoint, typename Duration>
TimePoint AddSaturated(TimePoint from, Duration by) {
  if (by <= Duration::zero()) return from;
  if (by > TimePoint::max() - from) return TimePoint::max();
  return from + by;
}

}  // namespace

Watchdog& Watchdog::Process() {
  // Never destroyed: its thread may still wait on it while the process ends.
  static Watchdog* const dog = new Watchdog();
  return *dog;
}

Result<Watchdog::Watch> Watchdog::Start(std::chrono::nanoseconds timeout,
                                        std::function<void()> on_expiry) {
  auto entry = std::make_shared<Entry>();
  entry->on_expiry = std::move(on_expiry);
  const auto wait = std::chrono::duration_cast<Clock::duration>(
      std::max(timeout, std::chrono::nanoseconds::zero()));
  std::unique_lock lock(mu_);
  if (!started_) {
    // The thread waits for the lock before it looks at anything.
    Result<thread::Thread> t = thread::Start([this] { Serve(); });
    if (!t) return Fail(t.error());
    t->detach();
    started_ = true;
  }
  const Clock::time_point deadline = AddSaturated(Clock::now(), wait);
  if (wait < shortest_) shortest_ = wait;
  // Deadlines mostly come in order, so the end is where the entry goes.
  entry->at = deadlines_.emplace_hint(deadlines_.end(), deadline, entry);
  const bool wake = deadline < wake_at_;
  lock.unlock();
  if (wake) wake_.notify_one();
  return Watch(this, std::move(entry));
}

bool Watchdog::Watch::End() {
  if (entry_ == nullptr) return in_time_;  // ended before
  const std::shared_ptr<Entry> entry = std::move(entry_);
  std::unique_lock lock(dog_->mu_);
  if (entry->state == Entry::State::kWatched) {
    // Dropped after the lock is let go, with what `on_expiry` holds.
    Deadlines::node_type node = dog_->deadlines_.extract(entry->at);
    lock.unlock();
    in_time_ = true;
    return true;
  }
  dog_->expired_.wait(lock, [&] { return entry->state == Entry::State::kExpired; });
  in_time_ = false;
  return false;
}

void Watchdog::AwaitIdleForTest() {
  std::unique_lock lock(mu_);
  went_idle_.wait(lock, [&] { return idle_; });
}

void Watchdog::Serve() {
  std::unique_lock lock(mu_);
  bool slept_idle = false;
  for (;;) {
    const Clock::time_point now = Clock::now();
    if (!deadlines_.empty() && deadlines_.begin()->first <= now) {
      std::shared_ptr<Entry> entry = std::move(deadlines_.begin()->second);
      deadlines_.erase(deadlines_.begin());
      entry->state = Entry::State::kExpiring;
      std::function<void()> on_expiry = std::move(entry->on_expiry);
      lock.unlock();
      on_expiry();
      on_expiry = nullptr;
      lock.lock();
      entry->state = Entry::State::kExpired;
      expired_.notify_all();
      continue;
    }
    if (!deadlines_.empty()) {
      wake_at_ = deadlines_.begin()->first;
      slept_idle = false;
    } else if (!slept_idle) {
      // Nothing to watch: one more sleep of the shortest timeout, so that the watches that
      // start meanwhile need not wake the thread; if nothing came by then, a sleep until the
      // next Start wakes it.
      wake_at_ = AddSaturated(now, shortest_);
      slept_idle = true;
    } else {
      wake_at_ = Clock::time_point::max();
    }
    if (wake_at_ == Clock::time_point::max()) {
      idle_ = true;
      went_idle_.notify_all();
      wake_.wait(lock);
      idle_ = false;
    } else {
      wake_.wait_until(lock, wake_at_);
    }
  }
}

}  // namespace vexlo::base::workers
