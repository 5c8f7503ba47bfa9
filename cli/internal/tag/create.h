// `tags create`: attaches the tag --key K --value V, in the configured environment, to
// the entity the entity flags name. A failure prints only its "Error:" line.
#pragma once

#include <memory>

#include "base/errors/errors.h"
#include "base/io/streams.h"
#include "cli/framework/command.h"
#include "cli/internal/platform.h"
#include "cli/internal/tag/shared.h"

namespace vexlo::cli::tag {

Status RunCreate(const TagOptions& opts, base::io::Streams& streams);

std::unique_ptr<framework::Command> NewCreateCmd(const Platform& platform);

}  // namespace vexlo::cli::tag
