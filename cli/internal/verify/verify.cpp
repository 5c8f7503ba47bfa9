#include "cli/internal/verify/verify.h"

#include "cli/internal/verify/compatibility.h"
#include "cli/internal/verify/connectivity.h"

namespace vexlo::cli::verify {

std::unique_ptr<framework::Command> NewCmd(const Platform& platform) {
  auto group = std::make_unique<framework::Command>(
      "verify", "Customer-side diagnostics (connectivity, compatibility).");
  group->run = framework::PrintUsageAction;
  // The sub-commands in the order they are added.
  for (auto* make : {NewConnectivityCmd, NewCompatibilityCmd}) group->AddCommand(make(platform));
  return group;
}

}  // namespace vexlo::cli::verify
