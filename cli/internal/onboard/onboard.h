// `onboard <ASSET NAME>`: registers the local machine with the platform as a new asset of the
// configured environment and writes the effective configuration, with the new asset's id, to
// <home>/.config/vexlo/vexlo.yaml, so that later runs use it.
//
//   root.AddCommand(onboard::NewCmd(platform));
//
// RunOnboard does the work over an options struct: the platform's steps for the asset and its
// settings for the configuration file.
#pragma once

#include <memory>
#include <string>

#include "base/context/context.h"
#include "base/errors/errors.h"
#include "base/io/streams.h"
#include "cli/framework/command.h"
#include "cli/internal/platform.h"
#include "cli/internal/settings.h"
#include "tolvane/api/v202112/assets.pb.h"

namespace vexlo::cli::onboard {

struct OnboardOptions {
  Platform platform;   // its settings store the asset id and give the file's content
  std::string name{};  // the asset name: the one argument
};

// Creates the asset, prints its name and id, and writes the configuration file. An answer
// without the asset id fails before anything is printed or written.
errors::Status RunOnboard(const OnboardOptions& opts, base::io::Streams& streams);

// Creates the asset `name` in the configured environment through the public API.
Result<::dravenlok::tolvane::api::v202112::Asset> mkasset(const base::context::CallContext& ctx,
                                                          const Platform& platform,
                                                          const std::string& name);

// Stores the asset's id as `asset_id` for the rest of the run and replaces vexlo.yaml in the
// configuration directory with the effective configuration, the auth token unmasked. The file
// is readable and writable by its owner only and is never seen half-written.
errors::Status writeConfig(Settings& settings,
                           const ::dravenlok::tolvane::api::v202112::Asset& asset);

// The `onboard` command.
std::unique_ptr<framework::Command> NewCmd(const Platform& platform);

}  // namespace vexlo::cli::onboard
