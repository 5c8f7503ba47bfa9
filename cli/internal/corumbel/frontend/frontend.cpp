/*
 * Builds the `corumbel` group by giving NewGroup the platform and a list of factory functions, one
 * per command; a new command joins by having its factory added to that list and its header
 * included.
 */
#include "cli/internal/corumbel/frontend/frontend.h"

#include "cli/framework/group.h"
#include "cli/internal/corumbel/frontend/getenvs.h"
#include "cli/internal/corumbel/frontend/getmatches.h"
#include "cli/internal/corumbel/frontend/getorgs.h"
#include "cli/internal/corumbel/frontend/mkasset.h"
#include "cli/internal/corumbel/frontend/mkenv.h"

namespace vexlo::cli::corumbel::frontend {

std::unique_ptr<framework::Command> NewCmd(const Platform& platform) {
  // The commands, in the order they are added.
  return framework::NewGroup(
      "corumbel", "Tools for interacting with corumbel", platform,
      {NewGetMatchesCmd, NewMkAssetCmd, NewMkEnvCmd, NewGetEnvsCmd, NewGetOrgsCmd});
}

}  // namespace vexlo::cli::corumbel::frontend
