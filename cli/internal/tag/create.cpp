#include "cli/internal/tag/create.h"

#include "api/tag.pb.h"
#include "cli/framework/bind.h"
#include "shared-frontend/webapi/tags_client.h"

namespace vexlo::cli::tag {
namespace {

namespace model = ::dravenlok::api;

Result<model::Tag> CreateOne(const Connection& conn, const base::context::CallContext& ctx,
                             const model::Tag& tag) {
  ::dravenlok::corumbel::frontend::api::CreateTagRequest req;
  *req.mutable_tag() = tag;
  return shared_frontend::webapi::NewTagsClient(conn).CreateTag(ctx, req);
}

}  // namespace

Status RunCreate(const TagOptions& opts, base::io::Streams& streams) {
  return RunTagAction(opts, streams, CreateOne, "Successfully created tag");
}

std::unique_ptr<framework::Command> NewCreateCmd(const Platform& platform) {
  auto cmd = std::make_unique<framework::Command>("create", "Creates a tag on a particular entity");
  // Its own failures print their "Error:" line without the usage; a flag error is followed
  // by the usage, as for every command.
  cmd->silence_action_usage = true;
  auto& opts = framework::Bind<TagOptions>(*cmd, {.platform = platform}, RunCreate);
  AddTagFlags(cmd->Flags(), opts.tag);
  AddEntityFlags(cmd->Flags(), opts.entity);
  return cmd;
}

}  // namespace vexlo::cli::tag
