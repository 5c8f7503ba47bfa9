#include "base/thread/thread.h"

#include <gtest/gtest.h>
#include <pthread.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <thread>

namespace vexlo::base::thread {
namespace {

TEST(StartTest, RunsTheFunctionOnANewThread) {
  std::atomic<std::thread::id> ran_on;
  Result<Thread> t = Start([&] { ran_on = std::this_thread::get_id(); });
  ASSERT_TRUE(t.has_value()) << t.error().message();
  t->join();
  EXPECT_NE(ran_on.load(), std::this_thread::get_id());
}

// The thread's stack is kStackSize, whatever RLIMIT_STACK gives the threads that do not choose.
TEST(StartTest, TheThreadHasAStackOfItsOwnSize) {
  size_t size = 0;
  Result<Thread> t = Start([&] {
    pthread_attr_t attr;
    if (::pthread_getattr_np(::pthread_self(), &attr) != 0) return;
    (void)::pthread_attr_getstacksize(&attr, &size);
    (void)::pthread_attr_destroy(&attr);
  });
  ASSERT_TRUE(t.has_value()) << t.error().message();
  t->join();
  EXPECT_EQ(size, kStackSize);
}

// Under a process limit that the process already meets, the failure is a value and the
// caller's function is left to run where it is. The limit is set in a child, as a user other
// than root where the test runs as root (root ignores the limit).
TEST(StartTest, FailsAsAValueWhenNoThreadCanBeHad) {
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    if (::geteuid() == 0 && ::setuid(65534) != 0) ::_exit(10);
    const rlimit one{1, 1};
    if (::setrlimit(RLIMIT_NPROC, &one) != 0) ::_exit(11);
    int runs = 0;
    const std::function<void()> work = [&] { ++runs; };
    Result<Thread> t = Start(work);
    if (t.has_value()) {
      t->join();
      ::_exit(12);
    }
    if (t.error().message() != "Resource temporarily unavailable") ::_exit(13);
    work();
    ::_exit(runs == 1 ? 0 : 14);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
}  // namespace vexlo::base::thread
