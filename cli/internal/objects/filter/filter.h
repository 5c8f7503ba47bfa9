// The `filter` group of `objects`: list, create and delete the intake filters of the
// configured environment through the gRPC intake service.
//
//   vexlo objects filter list                                   (list.h)
//   vexlo objects filter create <name> <filtering expression>   (create.h)
//   vexlo objects filter delete <name>                          (delete.h)
//
// Each command asks, in this order, for the environment id, the authenticated call context and
// the gRPC intake connection, makes one call without a deadline and prints the result.
#pragma once

#include <memory>

#include "cli/framework/command.h"
#include "cli/internal/platform.h"

namespace vexlo::cli::objects::filter {

// The `filter` group with its `list`, `create` and `delete` commands.
std::unique_ptr<framework::Command> NewCmd(const Platform& platform);

}  // namespace vexlo::cli::objects::filter
