// `onboard <ASSET NAME>`: registers the local machine with the platform as a new asset of the
// configured environment and writes the effective configuration, with the new asset's id, to
// <home>/.config/vexlo/vexlo.yaml, so that later runs use it.
//
//   commands.push_back(onboard::NewCmd(platform));   // cli/internal/root.cpp
//
// RunOnboard does the work over an options struct: the platform's steps for the asset and for
// the configuration file.
#pragma once

#include <memory>
#include <string>

#include "base/errors/errors.h"
#include "base/io/streams.h"
#include "cli/framework/command.h"
#include "cli/internal/platform.h"

namespace vexlo::cli::onboard {

struct OnboardOptions {
  Platform platform;   // its steps store the asset id and give the file's content
  std::string name{};  // the asset name: the one argument
};

// Creates the asset, prints its name and id, and writes the configuration file. An answer
// without the asset id fails before anything is printed or written.
Status RunOnboard(const OnboardOptions& opts, base::io::Streams& streams);

// The `onboard` command.
std::unique_ptr<framework::Command> NewCmd(const Platform& platform);

}  // namespace vexlo::cli::onboard
