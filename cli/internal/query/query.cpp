#include "cli/internal/query/query.h"

#include "cli/framework/group.h"
#include "cli/internal/query/assets.h"
#include "cli/internal/query/files.h"
#include "cli/internal/query/hostnames.h"
#include "cli/internal/query/ips.h"
#include "cli/internal/query/rules.h"

namespace vexlo::cli::query {

// Builds the `query` group by handing the platform and the list of command constructors to the
// group helper; a new command joins the group by adding its constructor to that list.
std::unique_ptr<framework::Command> NewCmd(const Platform& platform) {
  // The commands, in the order they are added.
  return framework::NewGroup("query", "Queries resources within an environment.", platform,
                             {NewAssetsCmd, NewFilesCmd, NewRulesCmd, NewIPsCmd, NewHostnamesCmd});
}

}  // namespace vexlo::cli::query
