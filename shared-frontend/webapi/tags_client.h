// Client of the front-end Tags service (dravenlok.corumbel.frontend.api.Tags): tags of assets and
// objects. The contract every front-end client keeps is in shared-frontend/webapi/client.h.
//
//   TagsClient tags = NewTagsClient(channel);
#pragma once

#include <memory>

#include "shared-frontend/webapi/client.h"
#include "shared-frontend/webapi/tags.grpc.pb.h"

namespace vexlo::shared_frontend::webapi {

class TagsClient {
 public:
  Result<model::Tag> CreateTag(const CallContext& ctx, const frontend::CreateTagRequest& req) const;
  Result<frontend::BatchCreateTagsResponse> BatchCreateTags(
      const CallContext& ctx, const frontend::BatchCreateTagsRequest& req) const;
  Result<Empty> DeleteTag(const CallContext& ctx, const frontend::DeleteTagRequest& req) const;
  Result<Empty> BatchDeleteTags(const CallContext& ctx,
                                const frontend::BatchDeleteTagsRequest& req) const;
  Result<frontend::QueryTagsResponse> QueryTags(const CallContext& ctx,
                                                const frontend::QueryTagsRequest& req) const;
  Result<frontend::BatchQueryTagsResponse> BatchQueryTags(
      const CallContext& ctx, const frontend::BatchQueryTagsRequest& req) const;

 private:
  // Made by NewTagsClient alone, so that a client is made one way.
  friend TagsClient NewTagsClient(Channel channel);
  explicit TagsClient(Channel channel);

  std::shared_ptr<frontend::Tags::Stub> stub_;
};

inline TagsClient NewTagsClient(Channel channel) { return TagsClient(std::move(channel)); }

}  // namespace vexlo::shared_frontend::webapi
