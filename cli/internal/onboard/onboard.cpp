#include "cli/internal/onboard/onboard.h"

#include <fmt/format.h>

#include "base/file/file.h"
#include "base/proto/proto.h"
#include "base/text/strutils/strutils.h"
#include "cli/framework/bind.h"
#include "tolvane/api/v202112/assets_client.h"

// The answer's `id` is deprecated in the schema, but it is the asset id that is stored.
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"

namespace vexlo::cli::onboard {

namespace pub = ::dravenlok::tolvane::api::v202112;
using base::context::CallContext;
using base::text::Quote;

namespace {

// Creates the asset `name` in the configured environment through the public API.
Result<pub::Asset> mkasset(const CallContext& ctx, const Platform& platform,
                           const std::string& name) {
  // The session's context derives from `ctx` and is cancelled when this returns.
  Result<Session> s = platform.Open({Step::kEnvironment, Step::kAuth, Step::kCorumbel}, ctx);
  if (!s) return Fail(s.error());

  if (name.empty()) return Fail(errors::New("asset must be set"));
  pub::CreateAssetRequest req;
  req.mutable_asset()->mutable_environment_id()->set_id(s->environment_id);
  req.mutable_asset()->set_label(name);
  auto asset = tolvane::api::v202112::NewAssetsClient(s->conn).CreateAsset(s->ctx, req);
  if (!asset) {
    // The cause goes into the text only.
    return Fail(errors::New(fmt::format("client.CreateAsset({}) error: {}",
                                        base::proto::ToText(req), asset.error().message())));
  }
  return asset;
}

// Stores the asset's id as `asset_id` for the rest of the run and replaces vexlo.yaml in the
// configuration directory with the effective configuration, the auth token unmasked. The file
// is readable and writable by its owner only and is never seen half-written.
Status WriteConfig(const Platform& platform, const pub::Asset& asset) {
  if (auto st = platform.make_config_dir(); !st) return st;
  platform.set_asset_id(asset.id().id());
  // The whole printout is gathered first and then put in place at once: a failure leaves the
  // earlier file as it was, and nobody ever reads a file cut short.
  std::string content;
  auto collect = [&content](std::string_view text) -> Status {
    content.append(text);
    return {};
  };
  if (auto st = platform.print_config(collect, "yaml", ConfigView::kStored); !st) return st;
  return base::file::WriteFileAtomic(base::file::JoinPath(platform.config_dir(), "vexlo.yaml"),
                                     content, {});
}

}  // namespace

Status RunOnboard(const OnboardOptions& opts, base::io::Streams& streams) {
  auto asset = mkasset(CallContext(), opts.platform, opts.name);
  if (!asset) return Fail(asset.error());
  // Without the id there is nothing to record: a file with an empty asset id is of no use.
  if (asset->id().id().empty()) {
    return Fail(
        Errorf("asset {} was created, but the answer holds no asset id; no "
               "configuration file was written",
               Quote(asset->name())));
  }
  if (auto st = streams.Outf("Created asset: {}\nAsset ID: {}\n", Quote(asset->name()),
                             Quote(asset->id().id()));
      !st) {
    return st;
  }
  return WriteConfig(opts.platform, *asset);
}

std::unique_ptr<framework::Command> NewCmd(const Platform& platform) {
  auto cmd = std::make_unique<framework::Command>(
      "onboard <ASSET NAME>",
      "create an asset for the local machine and create a config with its ID");
  cmd->args = framework::ExactArgs(1);
  framework::Bind<OnboardOptions>(*cmd, {.platform = platform}, &OnboardOptions::name, RunOnboard);
  return cmd;
}

}  // namespace vexlo::cli::onboard
