#include "cli/internal/query/query.h"

#include "cli/internal/query/assets.h"
#include "cli/internal/query/files.h"
#include "cli/internal/query/hostnames.h"
#include "cli/internal/query/ips.h"
#include "cli/internal/query/rules.h"

namespace vexlo::cli::query {

std::unique_ptr<framework::Command> NewCmd(const Platform& platform) {
  auto group =
      std::make_unique<framework::Command>("query", "Queries resources within an environment.");
  group->run = framework::PrintUsageAction;
  // The commands, in the order they are added.
  for (auto* make : {NewAssetsCmd, NewFilesCmd, NewRulesCmd, NewIPsCmd, NewHostnamesCmd}) {
    group->AddCommand(make(platform));
  }
  return group;
}

}  // namespace vexlo::cli::query
