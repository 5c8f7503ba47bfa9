// `objects filter create <name> <filtering expression>`: creates an intake filter in the
// configured environment, the expression sent unchanged.
#pragma once

#include <memory>

#include "base/errors/errors.h"
#include "base/io/streams.h"
#include "cli/framework/command.h"
#include "cli/internal/platform.h"

namespace vexlo::cli::objects::filter {

struct CreateOptions {
  Platform platform{};
  framework::Args args{};  // the name and the expression
};
Status RunCreate(const CreateOptions& opts, base::io::Streams& streams);

std::unique_ptr<framework::Command> NewCreateCmd(const Platform& platform);

}  // namespace vexlo::cli::objects::filter
