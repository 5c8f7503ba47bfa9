#include "base/workers/process_limits.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

namespace vexlo::base::workers {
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

rlimit Descriptors() {
  struct rlimit lim {};
  ::getrlimit(RLIMIT_NOFILE, &lim);
  return lim;
}

// "what: got G, want W" when they differ.
std::string Differs(const std::string& what, int64_t got, int64_t want) {
  if (got == want) return "";
  return what + ": got " + std::to_string(got) + ", want " + std::to_string(want) + "\n";
}

// The workers of `per_worker` descriptors each, and no address space to speak of.
Result<int64_t> DescriptorWorkers(int64_t wanted, int64_t per_worker) {
  return WorkersWithinLimits(wanted, {.descriptors = per_worker, .address_space = 1});
}

TEST(WorkersWithinLimits, WhatTheDescriptorLimitLeaves) {
  ExpectInChild({400, 400}, [] {
    // One descriptor a worker: the room the limit leaves besides the open ones and the reserve.
    const int64_t room = DescriptorWorkers(1000, 1).value_or(-1);
    if (room <= 100 || room >= 400 - kDescriptorReserve) return Differs("room", room, 300);
    std::string failed = Differs("6 each", *DescriptorWorkers(1000, 6), room / 6);
    // Each descriptor opened takes its place.
    std::vector<int> held;
    for (int i = 0; i < 12; ++i) held.push_back(::fcntl(0, F_DUPFD_CLOEXEC, 0));
    failed += Differs("1 each, 12 more open", *DescriptorWorkers(1000, 1), room - 12);
    failed += Differs("6 each, 12 more open", *DescriptorWorkers(1000, 6), (room - 12) / 6);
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
      failed += Differs(std::to_string(c.wanted) + " workers of " + std::to_string(c.per_worker),
                        DescriptorWorkers(c.wanted, c.per_worker).value_or(-1), c.workers);
    }
    return failed;
  });
}

// Where not even one worker fits, whatever the number asked for, the error names the limit
// and what one worker needs: those open now, the reserve and its own.
TEST(WorkersWithinLimits, NoRoomForOneWorkerFails) {
  // High enough above the reserve for what the test runner leaves open in this program.
  constexpr rlim_t kLimit = 64;
  ExpectInChild({kLimit, kLimit}, [] {
    const int64_t room = DescriptorWorkers(1000, 1).value_or(-1);
    const int64_t open = static_cast<int64_t>(kLimit) - kDescriptorReserve - room;
    std::string failed;
    for (const int64_t wanted : {1, 1000}) {
      const Result<int64_t> workers = DescriptorWorkers(wanted, room + 1);
      const std::string want = "the limit on open files (ulimit -n) is " + std::to_string(kLimit) +
                               ": one worker needs " +
                               std::to_string(open + kDescriptorReserve + room + 1);
      if (workers) failed += Differs("workers", *workers, -1);
      if (!workers && workers.error().message() != want) failed += workers.error().message();
    }
    return failed;
  });
}

// The soft limit goes up to the hard one before the workers are counted, for workers that
// hold descriptors; a limit that is already the hard one stays, and so does any limit for
// workers that hold none.
TEST(WorkersWithinLimits, RaisesTheSoftDescriptorLimitToTheHardOne) {
  const rlim_t hard = Descriptors().rlim_max;
  if (hard <= 64) GTEST_SKIP() << "hard limit " << hard;
  struct Case {
    rlim_t soft;
    int64_t per_worker;
    rlim_t want;
  } const kCases[] = {{64, 1, hard}, {hard, 1, hard}, {64, 0, 64}};
  for (const Case& c : kCases) {
    ExpectInChild({c.soft, hard}, [&c] {
      const int64_t workers = DescriptorWorkers(1, c.per_worker).value_or(-1);
      return Differs("workers", workers, 1) +
             Differs("soft limit", int64_t(Descriptors().rlim_cur), int64_t(c.want));
    });
  }
}

// A command that is not a batch checks the room for the descriptors it opens, and leaves the
// limit as it is: the room is what the limit leaves besides the descriptors open below it (one
// held above it, as a process may be given, takes none of it); the error names both.
TEST(RoomForDescriptors, FailsWhereTheLimitCannotHoldThem) {
  const int high = ::fcntl(0, F_DUPFD_CLOEXEC, 300);
  ASSERT_GE(high, 300);
  ExpectInChild({40, 40}, [] {
    int64_t open = 0;
    for (int fd = 0; fd < 40; ++fd) open += ::fcntl(fd, F_GETFD) != -1;
    std::string failed;
    if (Status room = RoomForDescriptors(40 - open, "a connection"); !room) {
      failed += "just enough: " + room.error().message() + "\n";
    }
    const Status none = RoomForDescriptors(41 - open, "a connection");
    const std::string want = "the limit on open files (ulimit -n) is 40: a connection needs 41";
    if (none) failed += "one too many passed\n";
    if (!none && none.error().message() != want) failed += none.error().message() + "\n";
    return failed + Differs("soft limit", int64_t(Descriptors().rlim_cur), 40);
  });
  ::close(high);
}

int64_t Mapped() {
  std::FILE* f = std::fopen("/proc/self/statm", "re");
  long long pages = 0;
  if (f != nullptr) {
    EXPECT_EQ(std::fscanf(f, "%lld", &pages), 1);
    (void)std::fclose(f);
  }
  return pages * ::sysconf(_SC_PAGESIZE);
}

// The workers that fit in the room the soft limit on the address space leaves besides what is
// mapped and the reserve, at most those wanted and at least one; a worker without an arena of
// its own costs what it maps, one with its own that and kArenaReserve. The soft limit is
// lowered for each case (nothing here maps more meanwhile) and put back.
TEST(WorkersWithinLimits, RunsTheWorkersTheAddressSpaceHolds) {
  rlimit before{};
  ASSERT_EQ(::getrlimit(RLIMIT_AS, &before), 0);
  constexpr int64_t kWorker = int64_t{64} << 20;
  constexpr WorkerCost kShared{.address_space = kWorker, .one_arena = true};
  constexpr WorkerCost kOwnArena{.address_space = kWorker - kArenaReserve + (kWorker / 2)};
  struct Case {
    const char* name;
    int64_t room;  // beyond what is mapped and the reserve; -1: no limit
    int64_t wanted;
    WorkerCost cost;
    int64_t want;
  } const kCases[] = {
      {"no limit", -1, 500, kShared, 500},
      {"room for three and a half", 3 * kWorker + kWorker / 2, 500, kShared, 3},
      {"room for three, two wanted", 3 * kWorker + kWorker / 2, 2, kShared, 2},
      {"room for none", kWorker / 2, 500, kShared, 1},
      {"less than what is mapped", -kAddressSpaceReserve - 4096, 500, kShared, 1},
      {"none wanted", 3 * kWorker + kWorker / 2, 0, kShared, 1},
      {"arenas of their own", 3 * kWorker + kWorker / 2, 500, kOwnArena, 2},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    rlimit lim = before;
    if (c.room >= 0 || c.room < -kAddressSpaceReserve) {
      lim.rlim_cur = static_cast<rlim_t>(Mapped() + kAddressSpaceReserve + c.room);
    }
    if (lim.rlim_cur > before.rlim_max) GTEST_SKIP() << "the hard limit is lower";
    ASSERT_EQ(::setrlimit(RLIMIT_AS, &lim), 0);
    const Result<int64_t> got = WorkersWithinLimits(c.wanted, c.cost);
    ASSERT_EQ(::setrlimit(RLIMIT_AS, &before), 0);
    EXPECT_EQ(got.value_or(-1), c.want);
  }
}

}  // namespace
}  // namespace vexlo::base::workers
