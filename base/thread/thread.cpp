#include "base/thread/thread.h"

#include <cerrno>
#include <exception>
#include <memory>
#include <new>
#include <system_error>
#include <utility>

namespace vexlo::base::thread {
namespace {

// The thread's body: an exception that leaves fn ends the process, as on a std::thread.
void* Run(void* arg) noexcept {
  const std::unique_ptr<std::function<void()>> fn(static_cast<std::function<void()>*>(arg));
  (*fn)();
  return nullptr;
}

}  // namespace

Thread::Thread(Thread&& other) noexcept
    : handle_(other.handle_), joinable_(std::exchange(other.joinable_, false)) {}

Thread& Thread::operator=(Thread&& other) noexcept {
  if (joinable_) std::terminate();
  handle_ = other.handle_;
  joinable_ = std::exchange(other.joinable_, false);
  return *this;
}

Thread::~Thread() {
  if (joinable_) std::terminate();
}

void Thread::join() {
  if (!joinable_) std::terminate();
  (void)::pthread_join(handle_, nullptr);
  joinable_ = false;
}

void Thread::detach() {
  if (!joinable_) std::terminate();
  (void)::pthread_detach(handle_);
  joinable_ = false;
}

Result<Thread> Start(const std::function<void()>& fn) {
  pthread_attr_t attr;
  if (int err = ::pthread_attr_init(&attr); err != 0) {
    return Fail(Errorf("{}", std::system_category().message(err)));
  }
  // The size is set alone: the guard page pthread_attr_init gives stays below the stack.
  int err = ::pthread_attr_setstacksize(&attr, kStackSize);
  std::unique_ptr<std::function<void()>> body;
  try {
    body = std::make_unique<std::function<void()>>(fn);
  } catch (const std::bad_alloc&) {
    err = ENOMEM;
  }
  pthread_t handle{};
  if (err == 0) err = ::pthread_create(&handle, &attr, Run, body.get());
  (void)::pthread_attr_destroy(&attr);
  if (err != 0) return Fail(Errorf("{}", std::system_category().message(err)));
  (void)body.release();  // the thread owns it now
  return Thread(handle);
}

}  // namespace vexlo::base::thread
