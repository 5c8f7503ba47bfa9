// Client of the public API's Assets service (dravenlok.tolvane.api.v202112.Assets).
//
// One operation per RPC, in the service's order. Each makes exactly one call on the shared
// channel with a fresh grpc::ClientContext from the caller's CallContext, and returns the
// response or the call's error; it adds no metadata, deadline or retry of its own.
//
//   AssetsClient assets = NewAssetsClient(channel);
//   Result<Asset> created = assets.CreateAsset(ctx, request);
#pragma once

#include <grpcpp/channel.h>

#include <memory>

#include "base/context/context.h"
#include "base/errors/errors.h"
#include "tolvane/api/v202112/assets.grpc.pb.h"
#include "tolvane/api/v202112/assets.pb.h"

namespace vexlo::tolvane::api::v202112 {

namespace schema = ::dravenlok::tolvane::api::v202112;

class AssetsClient {
 public:
  Result<schema::Asset> CreateAsset(const base::context::CallContext& ctx,
                                    const schema::CreateAssetRequest& request) const;
  Result<schema::ListAssetsResponse> ListAssets(const base::context::CallContext& ctx,
                                                const schema::ListAssetsRequest& request) const;

 private:
  // Made by NewAssetsClient alone, so that a client is made one way.
  friend AssetsClient NewAssetsClient(std::shared_ptr<grpc::Channel> channel);
  explicit AssetsClient(std::shared_ptr<grpc::Channel> channel);

  std::unique_ptr<schema::Assets::Stub> stub_;
};

AssetsClient NewAssetsClient(std::shared_ptr<grpc::Channel> channel);

}  // namespace vexlo::tolvane::api::v202112
