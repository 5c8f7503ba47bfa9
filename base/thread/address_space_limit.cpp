/*
 * Derives a worker count from the soft RLIMIT_AS, less what is already mapped and a fixed reserve.
 */
#include "base/thread/address_space_limit.h"

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <limits>

namespace vexlo::base::thread {
namespace {

// The bytes mapped now: the first field of /proc/self/statm, in pages; 0 where it cannot be
// read.
int64_t MappedNow() {
  std::FILE* f = std::fopen("/proc/self/statm", "re");
  if (f == nullptr) return 0;
  long long pages = 0;
  const bool read = std::fscanf(f, "%lld", &pages) == 1;
  (void)std::fclose(f);
  return read ? pages * ::sysconf(_SC_PAGESIZE) : 0;
}

}  // namespace

int64_t WorkersWithinAddressSpaceLimit(int64_t wanted, int64_t per_worker) {
  // Keeps the clamp's upper bound from falling below its lower bound of 1.
  wanted = std::max<int64_t>(wanted, 1);
  struct rlimit lim {};
  if (per_worker <= 0 || ::getrlimit(RLIMIT_AS, &lim) != 0 || lim.rlim_cur == RLIM_INFINITY) {
    return wanted;
  }
  // Capping at half the int64_t range makes the unsigned limit fit the signed type.
  const auto soft =
      static_cast<int64_t>(std::min<rlim_t>(lim.rlim_cur, std::numeric_limits<int64_t>::max() / 2));
  const int64_t room = soft - MappedNow() - kAddressSpaceReserve;
  // With 224 MiB of room and 64 MiB each, 3 workers fit; negative room still gives 1.
  return std::clamp<int64_t>(room / per_worker, 1, wanted);
}

}  // namespace vexlo::base::thread
