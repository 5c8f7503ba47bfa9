// `corumbel mkenv`: creates an environment with the one name given and prints it.
#pragma once

#include <memory>
#include <string>

#include "base/errors/errors.h"
#include "base/io/streams.h"
#include "cli/framework/command.h"
#include "cli/internal/platform.h"

namespace vexlo::cli::corumbel::frontend {

struct MkEnvOptions {
  Platform platform;
  std::string name{};  // the one argument
};

Status RunMkEnv(const MkEnvOptions& opts, base::io::Streams& streams);

std::unique_ptr<framework::Command> NewMkEnvCmd(const Platform& platform);

}  // namespace vexlo::cli::corumbel::frontend
