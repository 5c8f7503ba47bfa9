#include "base/workers/limiter.h"

#include <memory>
#include <utility>

#include "base/thread/thread.h"

namespace vexlo::base::workers {

Limiter::Limiter(int64_t slots) : slots_(slots < 1 ? 1 : slots) {}

Limiter::~Limiter() {
  Wait();
  {
    std::lock_guard lock(mu_);
    ending_ = true;
  }
  task_ready_.notify_all();
  for (std::thread& t : workers_) t.join();
}

void Limiter::Go(std::function<void()> task) {
  std::unique_lock lock(mu_);
  if (running_ >= slots_) {
    // Every slot is taken: the task waits here for the first worker whose task ends, which
    // takes it over with its slot without going to sleep; Go returns once it has.
    next_ = std::move(task);
    owner_woken_.wait(lock, [&] { return next_ == nullptr; });
    return;
  }
  ++running_;
  if (idle_ > 0) {
    // A worker waits: it takes this task. Counted as busy now, so that the next Go does not
    // count on it too.
    --idle_;
    tasks_.push_back(std::move(task));
    lock.unlock();
    task_ready_.notify_one();
    return;
  }
  lock.unlock();
  // Every worker is busy and a slot is free: one more worker, which starts with this task.
  // The task stays here until the worker takes it, for the case that no thread can be had.
  auto first = std::make_shared<std::function<void()>>(std::move(task));
  errors::Result<std::thread> worker = thread::Start([this, first] { Work(std::move(*first)); });
  if (worker) {
    workers_.push_back(*std::move(worker));
    return;
  }
  // No thread to be had: run the task here, holding its slot all the same.
  (*first)();
  lock.lock();
  --running_;
}

void Limiter::Work(std::function<void()> task) {
  for (;;) {
    task();
    task = nullptr;  // what the task holds goes before its slot does
    std::unique_lock lock(mu_);
    if (next_ != nullptr) {
      // The owner waits with the next task: it takes this slot, and the owner goes on.
      task = std::move(next_);
      next_ = nullptr;
      lock.unlock();
      owner_woken_.notify_one();
      continue;
    }
    --running_;
    ++idle_;
    if (running_ == 0) {
      lock.unlock();
      owner_woken_.notify_one();  // Wait may be waiting for this
      lock.lock();
    }
    task_ready_.wait(lock, [&] { return !tasks_.empty() || ending_; });
    if (tasks_.empty()) return;  // ending, and nothing was handed over
    task = std::move(tasks_.front());
    tasks_.pop_front();
  }
}

void Limiter::Wait() {
  std::unique_lock lock(mu_);
  owner_woken_.wait(lock, [&] { return running_ == 0; });
}

}  // namespace vexlo::base::workers
