#include "base/workers/spare_threads.h"

#include <memory>
#include <thread>
#include <utility>

#include "base/thread/thread.h"

namespace vexlo::base::workers {

SpareThreads& SpareThreads::Process() {
  // Never destroyed: its threads may still wait on it while the process ends.
  static SpareThreads* const spare = new SpareThreads();
  return *spare;
}

errors::Status SpareThreads::Run(std::function<void()> fn) {
  {
    std::unique_lock lock(mu_);
    if (waiting_ > 0) {
      --waiting_;
      fns_.push_back(std::move(fn));
      lock.unlock();
      // Woken after the lock is let go, so that the thread does not wake only to wait for it.
      ready_.notify_one();
      return {};
    }
  }
  auto first = std::make_shared<std::function<void()>>(std::move(fn));
  errors::Result<std::thread> t = thread::Start([this, first] { Serve(std::move(*first)); });
  if (!t) return Fail(t.error());
  t->detach();
  return {};
}

void SpareThreads::Serve(std::function<void()> fn) {
  for (;;) {
    fn();
    fn = nullptr;  // what the function holds goes now, not when the next one comes
    std::unique_lock lock(mu_);
    ++waiting_;
    ready_.wait(lock, [&] { return !fns_.empty(); });
    fn = std::move(fns_.front());
    fns_.pop_front();
  }
}

}  // namespace vexlo::base::workers
