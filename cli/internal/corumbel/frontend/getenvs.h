// `corumbel getenvs`: prints a table of the environments the user may access, sorted by
// name. Any arguments are ignored.
#pragma once

#include <memory>

#include "base/errors/errors.h"
#include "base/io/streams.h"
#include "cli/framework/command.h"
#include "cli/internal/platform.h"

namespace vexlo::cli::corumbel::frontend {

struct GetEnvsOptions {
  Platform platform;
};

Status RunGetEnvs(const GetEnvsOptions& opts, base::io::Streams& streams);

std::unique_ptr<framework::Command> NewGetEnvsCmd(const Platform& platform);

}  // namespace vexlo::cli::corumbel::frontend
