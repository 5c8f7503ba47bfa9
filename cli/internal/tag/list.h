// `tags list`: prints the tags of the entity the entity flags name, in every environment
// the user can see. A failure prints its "Error:" line and the usage.
#pragma once

#include <memory>

#include "base/errors/errors.h"
#include "base/io/streams.h"
#include "cli/framework/command.h"
#include "cli/internal/platform.h"
#include "cli/internal/tag/shared.h"

namespace vexlo::cli::tag {

struct ListOptions {
  Platform platform;
  EntityFlags entity{};
};

Status RunList(const ListOptions& opts, base::io::Streams& streams);

std::unique_ptr<framework::Command> NewListCmd(const Platform& platform);

}  // namespace vexlo::cli::tag
