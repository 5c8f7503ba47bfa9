#include "cli/internal/tag/delete.h"

#include "api/tag.pb.h"
#include "cli/framework/bind.h"
#include "shared-frontend/webapi/tags_client.h"

namespace vexlo::cli::tag {
namespace {

namespace model = ::dravenlok::api;

Result<model::Tag> DeleteOne(const Connection& conn, const base::context::CallContext& ctx,
                             const model::Tag& tag) {
  ::dravenlok::corumbel::frontend::api::DeleteTagRequest req;
  *req.mutable_original_tag() = tag;
  auto done = shared_frontend::webapi::NewTagsClient(conn).DeleteTag(ctx, req);
  if (!done) return Fail(done.error());
  // The answer is empty: what was deleted is the tag asked for.
  return tag;
}

}  // namespace

Status RunDelete(const TagOptions& opts, base::io::Streams& streams) {
  return RunTagAction(opts, streams, DeleteOne, "Successfully deleted tag");
}

std::unique_ptr<framework::Command> NewDeleteCmd(const Platform& platform) {
  auto cmd =
      std::make_unique<framework::Command>("delete", "Deletes a tag from a particular entity");
  // Its own failures print their "Error:" line without the usage; a flag error is followed
  // by the usage, as for every command.
  cmd->silence_action_usage = true;
  auto& opts = framework::Bind<TagOptions>(*cmd, {.platform = platform}, RunDelete);
  AddTagFlags(cmd->Flags(), opts.tag);
  AddEntityFlags(cmd->Flags(), opts.entity);
  return cmd;
}

}  // namespace vexlo::cli::tag
