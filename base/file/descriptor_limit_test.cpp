#include "base/file/descriptor_limit.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <vector>

namespace vexlo::base::file {
namespace {

// Sets the soft limit for the test's duration.
class SoftLimit {
 public:
  explicit SoftLimit(rlim_t soft) {
    ::getrlimit(RLIMIT_NOFILE, &saved_);
    struct rlimit lim = saved_;
    lim.rlim_cur = soft;
    ok_ = ::setrlimit(RLIMIT_NOFILE, &lim) == 0;
  }
  ~SoftLimit() { ::setrlimit(RLIMIT_NOFILE, &saved_); }
  bool ok() const { return ok_; }

 private:
  struct rlimit saved_ {};
  bool ok_ = false;
};

TEST(WorkersWithinDescriptorLimit, WhatTheLimitLeaves) {
  const SoftLimit limit(400);
  ASSERT_TRUE(limit.ok());
  // One descriptor a worker: the room the limit leaves besides the open ones and the reserve.
  const int64_t room = WorkersWithinDescriptorLimit(1000, 1);
  ASSERT_GT(room, 100);
  ASSERT_LT(room, 400 - kDescriptorReserve);
  EXPECT_EQ(WorkersWithinDescriptorLimit(1000, 6), room / 6);
  // Each descriptor opened takes its place.
  std::vector<int> held;
  for (int i = 0; i < 12; ++i) held.push_back(::fcntl(0, F_DUPFD_CLOEXEC, 0));
  EXPECT_EQ(WorkersWithinDescriptorLimit(1000, 1), room - 12);
  EXPECT_EQ(WorkersWithinDescriptorLimit(1000, 6), (room - 12) / 6);
  for (int fd : held) ::close(fd);

  struct Case {
    int64_t wanted, per_worker, workers;
  } const kCases[] = {
      {10, 6, 10},          // room for all of them
      {1000, 0, 1000},      // workers that hold no descriptor
      {1000, 1000, 1},      // no room even for one: one all the same
      {1, 6, 1},            // one asked for
      {room, 1, room},      // just enough
      {room + 1, 1, room},  // one too many
  };
  for (const Case& c : kCases) {
    EXPECT_EQ(WorkersWithinDescriptorLimit(c.wanted, c.per_worker), c.workers)
        << c.wanted << " workers of " << c.per_worker;
  }
}

// In a child of its own, which ends with 0 when `check` holds.
template <typename F>
void ExpectInChild(const F& check) {
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) ::_exit(check() ? 0 : 1);
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

rlim_t Soft() {
  struct rlimit lim {};
  ::getrlimit(RLIMIT_NOFILE, &lim);
  return lim.rlim_cur;
}

TEST(RaiseDescriptorLimit, UpToTheHardLimitAndBackForAChild) {
  struct rlimit lim {};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &lim), 0);
  if (lim.rlim_max <= 64) GTEST_SKIP() << "hard limit " << lim.rlim_max;
  const rlim_t hard = lim.rlim_max;
  ExpectInChild([hard] {
    const struct rlimit low { 64, hard };
    if (::setrlimit(RLIMIT_NOFILE, &low) != 0) return false;
    RaiseDescriptorLimit();
    if (Soft() != hard) return false;
    // The child of a child, between fork and exec.
    const pid_t pid = ::fork();
    if (pid == 0) {
      RestoreDescriptorLimitInChild();
      ::_exit(Soft() == 64 ? 0 : 1);
    }
    int status = 0;
    return ::waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0 &&
           Soft() == hard;
  });
  // A limit that is already the hard one stays; a child keeps it.
  ExpectInChild([hard] {
    const struct rlimit full { hard, hard };
    if (::setrlimit(RLIMIT_NOFILE, &full) != 0) return false;
    RaiseDescriptorLimit();
    RestoreDescriptorLimitInChild();
    return Soft() == hard;
  });
}

}  // namespace
}  // namespace vexlo::base::file
