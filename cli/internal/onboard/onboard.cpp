#include "cli/internal/onboard/onboard.h"

#include <fmt/format.h>

#include "base/proto/proto.h"
#include "base/text/strutils/strutils.h"
#include "cli/internal/files.h"
#include "tolvane/api/v202112/assets_client.h"

// The answer's `id` is deprecated in the schema, but it is the asset id that is stored.
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"

namespace vexlo::cli::onboard {

namespace pub = ::dravenlok::tolvane::api::v202112;
using base::context::CallContext;
using base::text::Quote;

Result<pub::Asset> mkasset(const CallContext& ctx, Settings& settings, const std::string& name) {
  auto env = settings.GetEnvironmentID();
  if (!env) return Fail(env.error());
  const CallContext mine = ctx.WithCancel();
  struct CancelOnReturn {
    const CallContext& ctx;
    ~CancelOnReturn() { ctx.Cancel(); }
  } cancel{mine};
  auto authed = settings.AuthContext(mine);
  if (!authed) return Fail(authed.error());
  auto conn = settings.CorumbelConn();
  if (!conn) return Fail(conn.error());

  if (name.empty()) return Fail(errors::New("asset must be set"));
  pub::CreateAssetRequest req;
  req.mutable_asset()->mutable_environment_id()->set_id(*env);
  req.mutable_asset()->set_label(name);
  auto asset = tolvane::api::v202112::NewAssetsClient(*conn).CreateAsset(*authed, req);
  if (!asset) {
    // The cause goes into the text only.
    return Fail(errors::New(fmt::format("client.CreateAsset({}) error: {}",
                                        base::proto::ToText(req), asset.error().message())));
  }
  return asset;
}

errors::Status writeConfig(Settings& settings, const pub::Asset& asset) {
  if (auto st = settings.MakeDefaultConfigDir(); !st) return st;
  settings.SetAssetID(asset.id().id());
  // The whole printout is gathered first and then put in place at once: a failure leaves the
  // earlier file as it was, and nobody ever reads a file cut short.
  std::string content;
  auto collect = [&content](std::string_view text) -> errors::Status {
    content.append(text);
    return {};
  };
  if (auto st = settings.PrintConfig(collect, "yaml", ConfigView::kStored); !st) return st;
  return WriteFileAtomic(settings.DefaultConfigPath() + "/vexlo.yaml", content);
}

errors::Status Onboard(Settings& settings, framework::Command& cmd, const framework::Args& args) {
  auto asset = mkasset(CallContext(), settings, args.empty() ? std::string() : args[0]);
  if (!asset) return Fail(asset.error());
  if (auto st = cmd.streams().Outf("Created asset: {}\nAsset ID: {}\n", Quote(asset->name()),
                                   Quote(asset->id().id()));
      !st) {
    return st;
  }
  return writeConfig(settings, *asset);
}

}  // namespace vexlo::cli::onboard
