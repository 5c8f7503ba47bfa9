#include "base/file/descriptor_limit.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/resource.h>

#include <algorithm>
#include <limits>

namespace vexlo::base::file {
namespace {

// The limit found at start, when its soft limit was raised. Set before any thread starts,
// never changed afterwards.
bool g_raised = false;
struct rlimit g_found {};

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

}  // namespace

void RaiseDescriptorLimit() {
  struct rlimit lim {};
  if (::getrlimit(RLIMIT_NOFILE, &lim) != 0 || lim.rlim_cur >= lim.rlim_max) return;
  const struct rlimit found = lim;
  lim.rlim_cur = lim.rlim_max;
  if (::setrlimit(RLIMIT_NOFILE, &lim) != 0) return;
  g_found = found;
  g_raised = true;
}

void RestoreDescriptorLimitInChild() {
  if (g_raised) ::setrlimit(RLIMIT_NOFILE, &g_found);
}

int64_t WorkersWithinDescriptorLimit(int64_t wanted, int64_t per_worker) {
  if (wanted <= 1 || per_worker <= 0) return wanted;
  struct rlimit lim {};
  if (::getrlimit(RLIMIT_NOFILE, &lim) != 0 || lim.rlim_cur == RLIM_INFINITY) return wanted;
  const auto soft =
      static_cast<int64_t>(std::min<rlim_t>(lim.rlim_cur, std::numeric_limits<int64_t>::max() / 2));
  const int64_t room = soft - OpenDescriptors(lim.rlim_cur) - kDescriptorReserve;
  return std::clamp<int64_t>(room / per_worker, 1, wanted);
}

}  // namespace vexlo::base::file
