// `onboard <ASSET NAME>`: registers the local machine with the platform as a new asset of the
// configured environment and writes the effective configuration, with the new asset's id, to
// <home>/.config/vexlo/vexlo.yaml, so that later runs use it.
//
// The command object is built by the root; its action is Onboard:
//
//   cmd->run = [&settings](Command& self, const Args& args) {
//     return onboard::Onboard(settings, self, args);
//   };
#pragma once

#include <string>

#include "base/context/context.h"
#include "base/errors/errors.h"
#include "cli/framework/command.h"
#include "cli/internal/settings.h"
#include "tolvane/api/v202112/assets.pb.h"

namespace vexlo::cli::onboard {

// The command's action: creates the asset named by the one argument, prints its name and id,
// and writes the configuration file.
errors::Status Onboard(Settings& settings, framework::Command& cmd, const framework::Args& args);

// Creates the asset `name` in the configured environment through the public API.
Result<::dravenlok::tolvane::api::v202112::Asset> mkasset(const base::context::CallContext& ctx,
                                                          Settings& settings,
                                                          const std::string& name);

// Stores the asset's id as `asset_id` for the rest of the run and replaces vexlo.yaml in the
// configuration directory with the effective configuration, the auth token unmasked. The file
// is readable and writable by its owner only and is never seen half-written.
errors::Status writeConfig(Settings& settings,
                           const ::dravenlok::tolvane::api::v202112::Asset& asset);

}  // namespace vexlo::cli::onboard
