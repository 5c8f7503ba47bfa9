#include "cli/internal/verify/verify.h"

#include "cli/framework/group.h"
#include "cli/internal/verify/compatibility.h"
#include "cli/internal/verify/connectivity.h"

namespace vexlo::cli::verify {

std::unique_ptr<framework::Command> NewCmd(const Platform& platform) {
  // The commands, in the order they are added.
  return framework::NewGroup("verify", "Customer-side diagnostics (connectivity, compatibility).",
                             platform, {NewConnectivityCmd, NewCompatibilityCmd});
}

}  // namespace vexlo::cli::verify
