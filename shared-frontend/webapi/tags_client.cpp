/*
 * Forwards each Tags call to the generated gRPC stub through Unary, which takes the call context,
 * the stub, a pointer to the stub's method and the request. The methods keep no state between
 * calls and return Unary's result as it is, so what they share is the stub made in the
 * constructor.
 */
#include "shared-frontend/webapi/tags_client.h"

#include <utility>

#include "base/context/unary.h"

namespace vexlo::shared_frontend::webapi {

using base::context::Unary;

// NewStub gives a unique_ptr, which becomes the shared_ptr member here. Copies of a client
// therefore share one stub, which lives until the last copy goes.
TagsClient::TagsClient(Channel channel) : stub_(frontend::Tags::NewStub(std::move(channel))) {}

Result<model::Tag> TagsClient::CreateTag(const CallContext& ctx,
                                         const frontend::CreateTagRequest& req) const {
  return Unary(ctx, *stub_, &frontend::Tags::Stub::CreateTag, req);
}

Result<frontend::BatchCreateTagsResponse> TagsClient::BatchCreateTags(
    const CallContext& ctx, const frontend::BatchCreateTagsRequest& req) const {
  return Unary(ctx, *stub_, &frontend::Tags::Stub::BatchCreateTags, req);
}

Result<Empty> TagsClient::DeleteTag(const CallContext& ctx,
                                    const frontend::DeleteTagRequest& req) const {
  return Unary(ctx, *stub_, &frontend::Tags::Stub::DeleteTag, req);
}

Result<Empty> TagsClient::BatchDeleteTags(const CallContext& ctx,
                                          const frontend::BatchDeleteTagsRequest& req) const {
  return Unary(ctx, *stub_, &frontend::Tags::Stub::BatchDeleteTags, req);
}

Result<frontend::QueryTagsResponse> TagsClient::QueryTags(
    const CallContext& ctx, const frontend::QueryTagsRequest& req) const {
  return Unary(ctx, *stub_, &frontend::Tags::Stub::QueryTags, req);
}

Result<frontend::BatchQueryTagsResponse> TagsClient::BatchQueryTags(
    const CallContext& ctx, const frontend::BatchQueryTagsRequest& req) const {
  return Unary(ctx, *stub_, &frontend::Tags::Stub::BatchQueryTags, req);
}

}  // namespace vexlo::shared_frontend::webapi
