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
  std::vector<std::shared_ptr<Worker>> workers;
  {
    std::lock_guard lock(mu_);
    ending_ = true;
    workers = std::move(workers_);
  }
  work_ready_.notify_all();
  for (const std::shared_ptr<Worker>& w : workers) {
    // A worker let go may still be stuck in its task; it ends on its own.
    if (w->released) {
      w->thread.detach();
    } else {
      w->thread.join();
    }
  }
}

void Limiter::RunAll(const Next& next) {
  std::unique_lock lock(mu_);
  source_ = &next;
  Want();
  for (;;) {
    owner_woken_.wait(
        lock, [&] { return (wanted_ && idle_ == 0) || (source_ == nullptr && running_ == 0); });
    if (!wanted_) break;  // the tasks have run out, and every one has ended
    // One more worker, which starts with its slot.
    wanted_ = false;
    ++running_;
    lock.unlock();
    auto me = std::make_shared<Worker>();
    Result<thread::Thread> thread = thread::Start([this, me] { Work(me); });
    lock.lock();
    if (thread) {
      me->thread = *std::move(thread);
      workers_.push_back(std::move(me));
      continue;
    }
    // No thread to be had: this thread takes a task with the slot and runs it, on no worker
    // (even when this thread is one of another limiter's), then tries for a thread again.
    std::function<void()> task = Take();
    if (task != nullptr) {
      lock.unlock();
      Worker* const outer = std::exchange(current_worker, nullptr);
      task();
      task = nullptr;
      current_worker = outer;
      lock.lock();
    }
    --running_;
    Want();
  }
}

std::function<void()> Limiter::Take() {
  if (source_ == nullptr) return nullptr;
  std::function<void()> task = (*source_)();
  if (task == nullptr) {
    source_ = nullptr;  // read to its end
    wanted_ = false;
  } else if (running_ < slots_) {
    Want();  // a slot is free, and the tasks may go on
  }
  return task;
}

void Limiter::Want() {
  if (source_ == nullptr || wanted_) return;
  wanted_ = true;
  // Woken under the lock: a thread that calls this holds a slot or owns the limiter, but
  // Release holds neither, and once it lets the lock go the limiter may be gone.
  if (idle_ > 0) {
    work_ready_.notify_one();
  } else {
    owner_woken_.notify_one();
  }
}

void Limiter::Work(const std::shared_ptr<Worker>& me) {
  current_worker = me.get();
  std::unique_lock lock(mu_);
  for (;;) {
    // This thread holds a slot: the next task is its own.
    if (std::function<void()> task = Take(); task != nullptr) {
      lock.unlock();
      task();
      task = nullptr;  // what the task holds goes before its slot does
      if (me->released) {
        // Let go while its task ran: the slot is no longer this thread's, and the limiter may
        // be gone.
        current_worker = nullptr;
        return;
      }
      lock.lock();
      continue;
    }
    --running_;
    if (running_ == 0) owner_woken_.notify_one();  // the run may be waiting for this
    ++idle_;
    work_ready_.wait(lock, [&] { return wanted_ || ending_; });
    --idle_;
    if (ending_) return;
    wanted_ = false;
    ++running_;
  }
}

Limiter::Worker* Limiter::Current() { return current_worker; }

bool Limiter::Released() { return current_worker != nullptr && current_worker->released; }

void Limiter::Release(Worker* worker) {
  std::lock_guard lock(mu_);
  worker->released = true;
  --running_;
  // Its slot goes to one more worker while the tasks go on; else the run may wait for the
  // last task. Woken under the lock: once it is let go, the owner may end the limiter, and
  // nothing joins this thread.
  Want();
  if (running_ == 0) owner_woken_.notify_one();
}

}  // namespace vexlo::base::workers
