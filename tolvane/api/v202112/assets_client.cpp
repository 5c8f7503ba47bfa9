/*
 * Carries out each Assets operation as one unary call: it hands the caller's context, the client's
 * stub and a pointer to the generated stub method to base::context::Unary, and returns the result
 * of that. The stub is made once, from the channel, and serves both operations.
 */
#include "tolvane/api/v202112/assets_client.h"

#include <grpcpp/client_context.h>

#include <utility>

#include "base/context/unary.h"

namespace vexlo::tolvane::api::v202112 {

AssetsClient::AssetsClient(std::shared_ptr<grpc::Channel> channel)
    : stub_(schema::Assets::NewStub(std::move(channel))) {}

AssetsClient NewAssetsClient(std::shared_ptr<grpc::Channel> channel) {
  return AssetsClient(std::move(channel));
}

Result<schema::Asset> AssetsClient::CreateAsset(const base::context::CallContext& ctx,
                                                const schema::CreateAssetRequest& request) const {
  return base::context::Unary(ctx, *stub_, &schema::Assets::Stub::CreateAsset, request);
}

Result<schema::ListAssetsResponse> AssetsClient::ListAssets(
    const base::context::CallContext& ctx, const schema::ListAssetsRequest& request) const {
  return base::context::Unary(ctx, *stub_, &schema::Assets::Stub::ListAssets, request);
}

}  // namespace vexlo::tolvane::api::v202112
