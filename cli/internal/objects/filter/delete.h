// `objects filter delete <name>`: deletes an intake filter of the configured environment.
#pragma once

#include <memory>
#include <string>

#include "base/errors/errors.h"
#include "base/io/streams.h"
#include "cli/framework/command.h"
#include "cli/internal/platform.h"

namespace vexlo::cli::objects::filter {

struct DeleteOptions {
  Platform platform{};
  std::string name{};  // the argument
};
Status RunDelete(const DeleteOptions& opts, base::io::Streams& streams);

std::unique_ptr<framework::Command> NewDeleteCmd(const Platform& platform);

}  // namespace vexlo::cli::objects::filter
