#include "cli/internal/auth/auth.h"

#include "cli/internal/auth/login.h"
#include "cli/internal/auth/logout.h"
#include "cli/internal/auth/maintenance.h"

namespace vexlo::cli::auth {

std::unique_ptr<framework::Command> NewCmd(const Platform& platform) {
  auto group = std::make_unique<framework::Command>("auth", "Tools to manage vexlo auth");
  group->run = framework::PrintUsageAction;
  // The commands, in the order they are added.
  for (auto* make : {NewLoginCmd, NewLogoutCmd, NewMaintenanceCmd}) {
    group->AddCommand(make(platform));
  }
  return group;
}

}  // namespace vexlo::cli::auth
