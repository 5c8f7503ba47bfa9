#include "base/workers/process_limits.h"

#include <dirent.h>
#include <fcntl.h>
#include <malloc.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <optional>

namespace vexlo::base::workers {
namespace {

// The soft limit of `resource`; none where it is infinite or cannot be read.
std::optional<int64_t> SoftLimit(int resource) {
  struct rlimit lim {};
  if (::getrlimit(resource, &lim) != 0 || lim.rlim_cur == RLIM_INFINITY) return std::nullopt;
  return static_cast<int64_t>(
      std::min<rlim_t>(lim.rlim_cur, std::numeric_limits<int64_t>::max() / 2));
}

// The descriptors open now below `limit`, the numbers they take from the room the limit
// leaves (one inherited above it takes none): the entries of /proc/self/fd but the one that
// lists them; without that directory (or a descriptor to read it with), every descriptor below
// `limit` that is open.
int64_t OpenDescriptors(int64_t limit) {
  if (DIR* dir = ::opendir("/proc/self/fd")) {
    const int own = ::dirfd(dir);
    int64_t n = 0;
    while (const dirent* e = ::readdir(dir)) {
      char* end = nullptr;
      const long long fd = std::strtoll(e->d_name, &end, 10);
      n += e->d_name[0] != '.' && *end == '\0' && fd < limit && fd != own;
    }
    ::closedir(dir);
    return n;
  }
  int64_t n = 0;
  for (int64_t fd = 0; fd < limit && fd <= std::numeric_limits<int>::max(); ++fd) {
    n += ::fcntl(static_cast<int>(fd), F_GETFD) != -1;
  }
  return n;
}

// The soft limit on descriptors up to the hard one.
void RaiseDescriptorLimit() {
  struct rlimit lim {};
  if (::getrlimit(RLIMIT_NOFILE, &lim) != 0 || lim.rlim_cur >= lim.rlim_max) return;
  lim.rlim_cur = lim.rlim_max;
  (void)::setrlimit(RLIMIT_NOFILE, &lim);
}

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

// One arena for every thread, which keeps what is freed: blocks up to 32 MiB come from it
// rather than from mappings of their own, and it gives memory back to the system only past
// 256 MiB of free space at its top.
void KeepOneArena() {
  ::mallopt(M_ARENA_MAX, 1);
  ::mallopt(M_MMAP_THRESHOLD, 32 << 20);
  ::mallopt(M_TRIM_THRESHOLD, 256 << 20);
}

// The error of a descriptor limit too low for what `what` needs, `needs` descriptors in all.
Error DescriptorLimitTooLow(int64_t soft, std::string_view what, int64_t needs) {
  return Errorf("the limit on open files (ulimit -n) is {}: {} needs {}", soft, what, needs);
}

// How many workers of `per_worker` descriptors the soft limit leaves room for, at most
// `wanted`; the error where not even one fits.
Result<int64_t> WithinDescriptorLimit(int64_t wanted, int64_t per_worker) {
  if (per_worker <= 0) return wanted;
  RaiseDescriptorLimit();
  const std::optional<int64_t> soft = SoftLimit(RLIMIT_NOFILE);
  if (!soft) return wanted;
  const int64_t open = OpenDescriptors(*soft);
  const int64_t room = *soft - open - kDescriptorReserve;
  if (room < per_worker) {
    return Fail(DescriptorLimitTooLow(*soft, "one worker", open + kDescriptorReserve + per_worker));
  }
  return std::min(room / per_worker, wanted);
}

// How many workers of `per_worker` bytes the soft limit on the address space leaves room for,
// at most `wanted` and at least one.
int64_t WithinAddressSpaceLimit(int64_t wanted, int64_t per_worker) {
  const std::optional<int64_t> soft = SoftLimit(RLIMIT_AS);
  if (per_worker <= 0 || !soft) return wanted;
  const int64_t room = *soft - MappedNow() - kAddressSpaceReserve;
  return std::clamp<int64_t>(room / per_worker, 1, wanted);
}

}  // namespace

Result<int64_t> WorkersWithinLimits(int64_t wanted, const WorkerCost& cost) {
  wanted = std::max<int64_t>(wanted, 1);
  Result<int64_t> workers = WithinDescriptorLimit(wanted, cost.descriptors);
  if (!workers) return workers;
  const int64_t arena = cost.one_arena ? 0 : kArenaReserve;
  *workers = WithinAddressSpaceLimit(*workers, cost.address_space + arena);
  if (cost.one_arena) KeepOneArena();
  return workers;
}

Status RoomForDescriptors(int64_t needed, std::string_view what) {
  const std::optional<int64_t> soft = SoftLimit(RLIMIT_NOFILE);
  if (!soft) return {};
  const int64_t open = OpenDescriptors(*soft);
  if (open + needed <= *soft) return {};
  return Fail(DescriptorLimitTooLow(*soft, what, open + needed));
}

}  // namespace vexlo::base::workers
