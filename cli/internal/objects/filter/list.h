// `objects filter list`: the environment's intake filters as a table of names and
// expressions, or a line saying there are none.
#pragma once

#include <memory>

#include "base/errors/errors.h"
#include "base/io/streams.h"
#include "cli/framework/command.h"
#include "cli/internal/platform.h"

namespace vexlo::cli::objects::filter {

struct ListOptions {
  Platform platform{};
};
Status RunList(const ListOptions& opts, base::io::Streams& streams);

std::unique_ptr<framework::Command> NewListCmd(const Platform& platform);

}  // namespace vexlo::cli::objects::filter
