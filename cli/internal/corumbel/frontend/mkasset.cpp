/*
 * Creates one asset in the configured environment and prints its label and identifier. The single
 * command-line argument is bound to the options, and RunMkAsset opens the session, checks the
 * name, sends the request and reports the result.
 */
#include "cli/internal/corumbel/frontend/mkasset.h"

#include <fmt/format.h>

#include "base/text/strutils/strutils.h"
#include "cli/framework/bind.h"
#include "tolvane/api/v202112/assets_client.h"

namespace vexlo::cli::corumbel::frontend {

namespace pub = ::dravenlok::tolvane::api::v202112;
using base::text::Quote;

Status RunMkAsset(const MkAssetOptions& opts, base::io::Streams& streams) {
  Result<Session> s = opts.platform.Open({Step::kEnvironment, Step::kAuth, Step::kCorumbel});
  if (!s) return Fail(s.error());
  const std::string& env = s->environment_id;

  const std::string& name = opts.name;
  // ExactArgs counts arguments but an empty string is still one, so it is caught here. The session
  // is opened first, so a settings error is reported ahead of this one.
  if (name.empty()) return Fail(errors::New("asset must be set"));
  pub::CreateAssetRequest req;
  req.mutable_asset()->mutable_environment_id()->set_id(env);
  req.mutable_asset()->set_label(name);
  auto asset = tolvane::api::v202112::NewAssetsClient(s->conn).CreateAsset(s->ctx, req);
  if (!asset) {
    return Fail(errors::New(fmt::format("client.CreateAsset(name:{}  environment_id:{}) error: {}",
                                        Quote(name), Quote(env), asset.error())));
  }
  // The name typed by the user comes back as the label; the asset's name field is what is shown as
  // the ID.
  return streams.Outf("Created asset: {}\nAsset ID: {}\n", Quote(asset->label()),
                      Quote(asset->name()));
}

std::unique_ptr<framework::Command> NewMkAssetCmd(const Platform& platform) {
  auto cmd = std::make_unique<framework::Command>("mkasset <ASSET NAME>", "Creates a new asset.");
  cmd->args = framework::ExactArgs(1);
  framework::Bind<MkAssetOptions>(*cmd, {.platform = platform}, &MkAssetOptions::name, RunMkAsset);
  return cmd;
}

}  // namespace vexlo::cli::corumbel::frontend
