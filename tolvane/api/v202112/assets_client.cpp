#include "tolvane/api/v202112/assets_client.h"

#include <grpcpp/client_context.h>

#include <utility>

namespace vexlo::tolvane::api::v202112 {
namespace {

// Makes one unary call through a stub method with a fresh client context.
template <typename Response, typename Request, typename Call>
Result<Response> Unary(const base::context::CallContext& ctx, const Request& request, Call call) {
  std::unique_ptr<grpc::ClientContext> client_context = ctx.NewClientContext();
  Response response;
  grpc::Status status = call(client_context.get(), request, &response);
  if (!status.ok()) return Fail(base::errors::FromRpcStatus(status));
  return response;
}

}  // namespace

AssetsClient::AssetsClient(std::shared_ptr<grpc::Channel> channel)
    : stub_(schema::Assets::NewStub(std::move(channel))) {}

AssetsClient NewAssetsClient(std::shared_ptr<grpc::Channel> channel) {
  return AssetsClient(std::move(channel));
}

Result<schema::Asset> AssetsClient::CreateAsset(const base::context::CallContext& ctx,
                                                const schema::CreateAssetRequest& request) const {
  return Unary<schema::Asset>(ctx, request, [this](auto* c, const auto& req, auto* resp) {
    return stub_->CreateAsset(c, req, resp);
  });
}

Result<schema::ListAssetsResponse> AssetsClient::ListAssets(
    const base::context::CallContext& ctx, const schema::ListAssetsRequest& request) const {
  return Unary<schema::ListAssetsResponse>(ctx, request,
                                           [this](auto* c, const auto& req, auto* resp) {
                                             return stub_->ListAssets(c, req, resp);
                                           });
}

}  // namespace vexlo::tolvane::api::v202112
