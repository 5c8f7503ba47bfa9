#include "cli/internal/auth/auth.h"

#include "cli/framework/group.h"
#include "cli/internal/auth/login.h"
#include "cli/internal/auth/logout.h"
#include "cli/internal/auth/maintenance.h"

namespace vexlo::cli::auth {

std::unique_ptr<framework::Command> NewCmd(const Platform& platform) {
  // The commands, in the order they are added.
  return framework::NewGroup("auth", "Tools to manage vexlo auth", platform,
                             {NewLoginCmd, NewLogoutCmd, NewMaintenanceCmd});
}

}  // namespace vexlo::cli::auth
