#include "base/file/descriptor_limit.h"

#include <sys/resource.h>

namespace vexlo::base::file {
namespace {

// The limit found at start, when its soft limit was raised. Set before any thread starts,
// never changed afterwards.
bool g_raised = false;
struct rlimit g_found {};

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

}  // namespace vexlo::base::file
