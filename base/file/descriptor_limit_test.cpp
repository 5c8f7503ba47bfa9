#include "base/file/descriptor_limit.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace vexlo::base::file {
namespace {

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
