// `vexlo config`: prints the configuration a command would run with — every key's effective
// value after flags, VEXLO_ variables, the configuration file and the defaults, the saved
// credentials filling in an absent auth token and organisation id, the token masked.
#pragma once

#include <memory>
#include <string>

#include "base/io/streams.h"
#include "cli/framework/command.h"
#include "cli/internal/settings.h"

namespace vexlo::cli::config {

struct ConfigOptions {
  std::string type;  // the output format
};

std::unique_ptr<framework::Command> NewCmd(Settings& settings);

errors::Status RunConfig(const ConfigOptions& opts, const Settings& settings,
                         base::io::Streams& streams);

}  // namespace vexlo::cli::config
