#include "base/workers/limiter.h"

#include <system_error>
#include <utility>

namespace vexlo::base::workers {

Limiter::Limiter(int64_t slots) : slots_(slots < 1 ? 1 : slots) {}

Limiter::~Limiter() { Wait(); }

void Limiter::Go(std::function<void()> task) {
  {
    std::unique_lock lock(mu_);
    slot_freed_.wait(lock, [&] { return running_ < slots_; });
    ++running_;
  }
  JoinEnded();
  std::unique_lock lock(mu_);
  const uint64_t key = next_key_++;
  try {
    // Started under the lock, so that the thread is in threads_ before it can report its end.
    // The task is copied in, so that it is still here should no thread be had.
    threads_.emplace(key, std::thread([this, key, task] {
                       task();
                       std::lock_guard l(mu_);
                       ended_.push_back(key);
                       --running_;
                       slot_freed_.notify_all();
                     }));
  } catch (const std::system_error&) {
    // No thread to be had: run the task here, holding its slot all the same.
    lock.unlock();
    task();
    lock.lock();
    --running_;
    slot_freed_.notify_all();
  }
}

void Limiter::Wait() {
  std::map<uint64_t, std::thread> threads;
  {
    std::unique_lock lock(mu_);
    slot_freed_.wait(lock, [&] { return running_ == 0; });
    // Every task has ended and reported it, so no thread touches ended_ any more.
    threads.swap(threads_);
    ended_.clear();
  }
  for (auto& [key, thread] : threads) thread.join();
}

void Limiter::JoinEnded() {
  std::vector<std::thread> ended;
  {
    std::lock_guard lock(mu_);
    for (uint64_t key : ended_) {
      auto it = threads_.find(key);
      ended.push_back(std::move(it->second));
      threads_.erase(it);
    }
    ended_.clear();
  }
  // Each of these has only its return left to do.
  for (std::thread& t : ended) t.join();
}

}  // namespace vexlo::base::workers
