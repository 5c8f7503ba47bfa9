// `vexlo config`: prints the configuration a command would run with — every key's effective
// value after flags, VEXLO_ variables, the configuration file and the defaults, the saved
// credentials filling in an absent auth token and organisation id, the token masked.
//
//   commands.push_back(config::NewCmd(platform));   // cli/internal/root.cpp
#pragma once

#include <memory>
#include <string>

#include "base/errors/errors.h"
#include "base/io/streams.h"
#include "cli/framework/command.h"
#include "cli/internal/platform.h"

namespace vexlo::cli::config {

struct ConfigOptions {
  Platform platform;          // its print_config step prints
  std::string type = "yaml";  // the output format
};

Status RunConfig(const ConfigOptions& opts, base::io::Streams& streams);

// Any arguments are ignored.
std::unique_ptr<framework::Command> NewCmd(const Platform& platform);

}  // namespace vexlo::cli::config
