#include "cli/internal/corumbel/frontend/frontend.h"

#include "cli/internal/corumbel/frontend/getenvs.h"
#include "cli/internal/corumbel/frontend/getmatches.h"
#include "cli/internal/corumbel/frontend/getorgs.h"
#include "cli/internal/corumbel/frontend/mkasset.h"
#include "cli/internal/corumbel/frontend/mkenv.h"

namespace vexlo::cli::corumbel::frontend {

std::unique_ptr<framework::Command> NewCmd(const Platform& platform) {
  auto group =
      std::make_unique<framework::Command>("corumbel", "Tools for interacting with corumbel");
  group->run = framework::PrintUsageAction;
  // The commands, in the order they are added.
  for (auto* make : {NewGetMatchesCmd, NewMkAssetCmd, NewMkEnvCmd, NewGetEnvsCmd, NewGetOrgsCmd}) {
    group->AddCommand(make(platform));
  }
  return group;
}

}  // namespace vexlo::cli::corumbel::frontend
