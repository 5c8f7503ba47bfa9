#include "base/workers/limiter.h"

#include <atomic>
#include <memory>
#include <utility>

#include "base/thread/thread.h"

namespace vexlo::base::workers {

struct Limiter::Worker {
  thread::Thread thread;              // under mu_: set once the thread has started
  std::atomic<bool> released{false};  // set under mu_, while the worker's task runs
};

namespace {
// The worker whose task runs on this thread, if any.
thread_local Limiter::Worker* current_worker = nullptr;
}  // namespace

Limiter::Limiter(int64_t slots) : slots_(slots < 1 ? 1 : slots) {}

Limiter::~Limiter() {
  Wait();
  std::vector<std::shared_ptr<Worker>> workers;
  {
    std::lock_guard lock(mu_);
    ending_ = true;
    workers = std::move(workers_);
  }
  task_ready_.notify_all();
  for (const std::shared_ptr<Worker>& w : workers) {
    // A worker let go may still be stuck in its task; it ends on its own.
    if (w->released) {
      w->thread.detach();
    } else {
      w->thread.join();
    }
  }
}

void Limiter::Go(std::function<void()> task) {
  std::unique_lock lock(mu_);
  if (running_ >= slots_) {
    // Every slot is taken: the task is on offer to the first worker whose task ends, which
    // takes it over with its slot without going to sleep; Go returns once it has.
    offer_ = std::move(task);
    owner_woken_.wait(lock, [&] { return offer_ == nullptr || running_ < slots_; });
    if (offer_ == nullptr) return;
    // A task was let go, and its slot is free: the task goes out as any other.
    task = std::exchange(offer_, nullptr);
  }
  ++running_;
  Dispatch(lock, std::move(task));
}

void Limiter::RunAll(const std::function<std::function<void()>()>& next) {
  std::unique_lock lock(mu_);
  source_ = &next;
  ReadNext(lock);
  lock.lock();
  // This thread hands out the task on offer only while a slot is free: at the start, and after
  // a task was let go. Once every slot is taken, the workers take the offer themselves.
  for (;;) {
    owner_woken_.wait(lock, [&] { return running_ < slots_ || source_ == nullptr; });
    // A read under way puts its task on offer. Only this thread takes slots, so the one it
    // found free stays free meanwhile.
    read_done_.wait(lock, [&] { return !reading_; });
    if (source_ == nullptr) break;  // the tasks have run out
    std::function<void()> task = std::exchange(offer_, nullptr);
    ++running_;
    ReadNext(lock);
    lock.lock();
    Dispatch(lock, std::move(task));
    lock.lock();
  }
  lock.unlock();
  Wait();
}

void Limiter::ReadNext(std::unique_lock<std::mutex>& lock) {
  const std::function<std::function<void()>()>& next = *source_;
  reading_ = true;
  lock.unlock();
  std::function<void()> task = next();
  lock.lock();
  reading_ = false;
  if (task != nullptr) {
    offer_ = std::move(task);
  } else {
    source_ = nullptr;  // read to its end
  }
  lock.unlock();
  // Woken without the lock, so that a thread that waits for the read need not wait for the
  // lock as well. The limiter stays meanwhile: this thread is its owner or holds a slot.
  read_done_.notify_all();
}

std::function<void()> Limiter::TakeOffer(std::unique_lock<std::mutex>& lock) {
  // The task a read under way gets goes on offer: this worker waits for it with its slot.
  read_done_.wait(lock, [&] { return !reading_; });
  if (offer_ == nullptr) return nullptr;
  std::function<void()> task = std::exchange(offer_, nullptr);
  if (source_ != nullptr) {
    ReadNext(lock);
  } else {
    // The owner waits in Go for its task to be taken. This thread holds a slot, so the
    // limiter stays until it is woken.
    lock.unlock();
    owner_woken_.notify_one();
  }
  return task;
}

void Limiter::Dispatch(std::unique_lock<std::mutex>& lock, std::function<void()> task) {
  if (idle_ > 0) {
    // A worker waits: it takes this task. Counted as busy now, so that the next task does not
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
  auto me = std::make_shared<Worker>();
  auto first = std::make_shared<std::function<void()>>(std::move(task));
  Result<thread::Thread> thread = thread::Start([this, me, first] { Work(me, std::move(*first)); });
  if (thread) {
    lock.lock();
    me->thread = *std::move(thread);
    workers_.push_back(std::move(me));
    lock.unlock();
    return;
  }
  // No thread to be had: run the task here, holding its slot all the same. It runs on no
  // worker, even when this thread is one of another limiter's.
  Worker* const outer = std::exchange(current_worker, nullptr);
  (*first)();
  current_worker = outer;
  lock.lock();
  --running_;
  lock.unlock();
}

void Limiter::Work(const std::shared_ptr<Worker>& me, std::function<void()> task) {
  current_worker = me.get();
  for (;;) {
    task();
    task = nullptr;  // what the task holds goes before its slot does
    if (me->released) {
      // Let go while its task ran: the slot is no longer this thread's, and the limiter may
      // be gone.
      current_worker = nullptr;
      return;
    }
    // The task on offer, if any, is this worker's next, with its slot.
    std::unique_lock lock(mu_);
    task = TakeOffer(lock);
    if (task != nullptr) continue;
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

Limiter::Worker* Limiter::Current() { return current_worker; }

bool Limiter::Released() { return current_worker != nullptr && current_worker->released; }

void Limiter::Release(Worker* worker) {
  std::lock_guard lock(mu_);
  worker->released = true;
  --running_;
  // The owner may wait for a slot (Go, RunAll) or for the last task (Wait). Woken under the
  // lock: once it is let go, the owner may end the limiter, and nothing joins this thread.
  owner_woken_.notify_one();
}

}  // namespace vexlo::base::workers
