#include "base/file/descriptor_limit.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/resource.h>

#include <algorithm>
#include <limits>

namespace vexlo::base::file {
namespace {

// The descriptors open now: the entries of /proc/self/fd but the one that lists them; without
// that directory (or a descriptor to read it with), every descriptor below `limit` that is
// open.
int64_t OpenDescriptors(rlim_t limit) {
  if (DIR* dir = ::opendir("/proc/self/fd")) {
    int64_t n = 0;
    while (const dirent* e = ::readdir(dir)) n += e->d_name[0] != '.';
    ::closedir(dir);
    return n - 1;
  }
  int64_t n = 0;
  for (rlim_t fd = 0; fd < limit && fd <= std::numeric_limits<int>::max(); ++fd) {
    n += ::fcntl(static_cast<int>(fd), F_GETFD) != -1;
  }
  return n;
}

// The soft limit up to the hard one.
void RaiseSoftLimit() {
  struct rlimit lim {};
  if (::getrlimit(RLIMIT_NOFILE, &lim) != 0 || lim.rlim_cur >= lim.rlim_max) return;
  lim.rlim_cur = lim.rlim_max;
  (void)::setrlimit(RLIMIT_NOFILE, &lim);
}

}  // namespace

Result<int64_t> WorkersWithinDescriptorLimit(int64_t wanted, int64_t per_worker) {
  RaiseSoftLimit();
  if (per_worker <= 0) return wanted;
  struct rlimit lim {};
  if (::getrlimit(RLIMIT_NOFILE, &lim) != 0 || lim.rlim_cur == RLIM_INFINITY) return wanted;
  const auto soft =
      static_cast<int64_t>(std::min<rlim_t>(lim.rlim_cur, std::numeric_limits<int64_t>::max() / 2));
  const int64_t open = OpenDescriptors(lim.rlim_cur);
  const int64_t room = soft - open - kDescriptorReserve;
  if (room < per_worker) {
    return Fail(Errorf("the limit on open files (ulimit -n) is {}: one worker needs {}", soft,
                       open + kDescriptorReserve + per_worker));
  }
  return std::clamp<int64_t>(room / per_worker, 1, std::max<int64_t>(wanted, 1));
}

}  // namespace vexlo::base::file
