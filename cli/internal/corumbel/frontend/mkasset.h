// `corumbel mkasset`: creates an asset with the one name given in the configured
// environment, through the public API.
#pragma once

#include <memory>
#include <string>

#include "base/errors/errors.h"
#include "base/io/streams.h"
#include "cli/framework/command.h"
#include "cli/internal/platform.h"

namespace vexlo::cli::corumbel::frontend {

struct MkAssetOptions {
  Platform platform;
  std::string name{};  // the one argument
};

Status RunMkAsset(const MkAssetOptions& opts, base::io::Streams& streams);

std::unique_ptr<framework::Command> NewMkAssetCmd(const Platform& platform);

}  // namespace vexlo::cli::corumbel::frontend
