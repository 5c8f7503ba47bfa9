#include "base/thread/address_space_limit.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>

namespace vexlo::base::thread {
namespace {

int64_t Mapped() {
  std::FILE* f = std::fopen("/proc/self/statm", "re");
  long long pages = 0;
  if (f != nullptr) {
    EXPECT_EQ(std::fscanf(f, "%lld", &pages), 1);
    (void)std::fclose(f);
  }
  return pages * ::sysconf(_SC_PAGESIZE);
}

// The workers that fit in the room the soft limit leaves besides what is mapped and the
// reserve, at most those wanted and at least one. The soft limit is lowered for each case
// (nothing here maps more meanwhile) and put back.
TEST(WorkersWithinAddressSpaceLimit, RunsTheWorkersThatFit) {
  rlimit before{};
  ASSERT_EQ(::getrlimit(RLIMIT_AS, &before), 0);
  constexpr int64_t kWorker = int64_t{64} << 20;
  struct Case {
    const char* name;
    int64_t room;  // beyond what is mapped and the reserve; -1: no limit
    int64_t wanted;
    int64_t want;
  } const kCases[] = {
      {"no limit", -1, 500, 500},
      {"room for three and a half", 3 * kWorker + kWorker / 2, 500, 3},
      {"room for three, two wanted", 3 * kWorker + kWorker / 2, 2, 2},
      {"room for none", kWorker / 2, 500, 1},
      {"less than what is mapped", -kAddressSpaceReserve - 4096, 500, 1},
      {"none wanted", 3 * kWorker + kWorker / 2, 0, 1},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    rlimit lim = before;
    if (c.room >= 0 || c.room < -kAddressSpaceReserve) {
      lim.rlim_cur = static_cast<rlim_t>(Mapped() + kAddressSpaceReserve + c.room);
    }
    if (lim.rlim_cur > before.rlim_max) GTEST_SKIP() << "the hard limit is lower";
    ASSERT_EQ(::setrlimit(RLIMIT_AS, &lim), 0);
    const int64_t got = WorkersWithinAddressSpaceLimit(c.wanted, kWorker);
    ASSERT_EQ(::setrlimit(RLIMIT_AS, &before), 0);
    EXPECT_EQ(got, c.want);
  }
}

}  // namespace
}  // namespace vexlo::base::thread
