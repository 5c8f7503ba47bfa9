#include "base/file/descriptor_limit.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace vexlo::base::file {
namespace {

// Runs `check` in a child of its own, under the descriptor limit `lim` (which the child may
// lower for good), and fails the test with what `check` returns when that is not empty.
template <typename F>
void ExpectInChild(const struct rlimit& lim, const F& check) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    ::close(fds[0]);
    std::string failed = ::setrlimit(RLIMIT_NOFILE, &lim) == 0 ? check() : "setrlimit failed";
    [[maybe_unused]] const ssize_t n = ::write(fds[1], failed.data(), failed.size());
    ::_exit(0);
  }
  ::close(fds[1]);
  std::string failed;
  char buf[512];
  for (ssize_t n; (n = ::read(fds[0], buf, sizeof buf)) > 0;) failed.append(buf, size_t(n));
  ::close(fds[0]);
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_EQ(failed, "");
}

rlim_t Soft() {
  struct rlimit lim {};
  ::getrlimit(RLIMIT_NOFILE, &lim);
  return lim.rlim_cur;
}

rlim_t Hard() {
  struct rlimit lim {};
  ::getrlimit(RLIMIT_NOFILE, &lim);
  return lim.rlim_max;
}

// "what: got G, want W" when they differ.
std::string Differs(const std::string& what, int64_t got, int64_t want) {
  if (got == want) return "";
  return what + ": got " + std::to_string(got) + ", want " + std::to_string(want) + "\n";
}

TEST(WorkersWithinDescriptorLimit, WhatTheLimitLeaves) {
  ExpectInChild({400, 400}, [] {
    // One descriptor a worker: the room the limit leaves besides the open ones and the reserve.
    const int64_t room = WorkersWithinDescriptorLimit(1000, 1).value_or(-1);
    if (room <= 100 || room >= 400 - kDescriptorReserve) return Differs("room", room, 300);
    std::string failed = Differs("6 each", *WorkersWithinDescriptorLimit(1000, 6), room / 6);
    // Each descriptor opened takes its place.
    std::vector<int> held;
    for (int i = 0; i < 12; ++i) held.push_back(::fcntl(0, F_DUPFD_CLOEXEC, 0));
    failed += Differs("1 each, 12 more open", *WorkersWithinDescriptorLimit(1000, 1), room - 12);
    failed +=
        Differs("6 each, 12 more open", *WorkersWithinDescriptorLimit(1000, 6), (room - 12) / 6);
    for (int fd : held) ::close(fd);

    struct Case {
      int64_t wanted, per_worker, workers;
    } const kCases[] = {
        {10, 6, 10},          // room for all of them
        {1000, 0, 1000},      // workers that hold no descriptor
        {1, 6, 1},            // one asked for
        {room, 1, room},      // just enough
        {room + 1, 1, room},  // one too many
        {1, room, 1},         // room for just one
    };
    for (const Case& c : kCases) {
      failed +=
          Differs(std::to_string(c.wanted) + " workers of " + std::to_string(c.per_worker),
                  WorkersWithinDescriptorLimit(c.wanted, c.per_worker).value_or(-1), c.workers);
    }
    return failed;
  });
}

// Where not even one worker fits, whatever the number asked for, the error names the limit
// and what one worker needs: those open now, the reserve and its own.
TEST(WorkersWithinDescriptorLimit, NoRoomForOneWorkerFails) {
  ExpectInChild({40, 40}, [] {
    const int64_t room = WorkersWithinDescriptorLimit(1000, 1).value_or(-1);
    const int64_t open = 40 - kDescriptorReserve - room;
    std::string failed;
    for (const int64_t wanted : {1, 1000}) {
      const Result<int64_t> workers = WorkersWithinDescriptorLimit(wanted, room + 1);
      const std::string want = "the limit on open files (ulimit -n) is 40: one worker needs " +
                               std::to_string(open + kDescriptorReserve + room + 1);
      if (workers) failed += Differs("workers", *workers, -1);
      if (!workers && workers.error().message() != want) failed += workers.error().message();
    }
    return failed;
  });
}

// The soft limit goes up to the hard one before the workers are counted; a limit that is
// already the hard one stays.
TEST(WorkersWithinDescriptorLimit, RaisesTheSoftLimitToTheHardOne) {
  if (Hard() <= 64) GTEST_SKIP() << "hard limit " << Hard();
  const rlim_t hard = Hard();
  for (const rlim_t soft : {rlim_t{64}, hard}) {
    ExpectInChild({soft, hard}, [hard] {
      const int64_t workers = WorkersWithinDescriptorLimit(1, 1).value_or(-1);
      return Differs("workers", workers, 1) + Differs("soft limit", int64_t(Soft()), int64_t(hard));
    });
  }
}

}  // namespace
}  // namespace vexlo::base::file
