// `corumbel getorgs`: prints a table of the organisations the user may access, in the
// answer's order. Any arguments are ignored.
#pragma once

#include <memory>

#include "base/errors/errors.h"
#include "base/io/streams.h"
#include "cli/framework/command.h"
#include "cli/internal/platform.h"

namespace vexlo::cli::corumbel::frontend {

struct GetOrgsOptions {
  Platform platform;
};

Status RunGetOrgs(const GetOrgsOptions& opts, base::io::Streams& streams);

std::unique_ptr<framework::Command> NewGetOrgsCmd(const Platform& platform);

}  // namespace vexlo::cli::corumbel::frontend
