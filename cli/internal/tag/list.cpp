/*
 * Makes two calls on one session: the environments come first because their ids form the filter of
 * the tag query that follows. The entity is resolved from the flags before the session is opened,
 * so a missing or doubled selector fails without that setup. The lines are gathered into one
 * string and written once, after both calls have succeeded, so a failed call leaves no partial
 * listing.
 */
#include "cli/internal/tag/list.h"

#include <fmt/format.h>

#include <string>

#include "api/identifier.pb.h"
#include "api/tag.pb.h"
#include "base/text/strutils/strutils.h"
#include "cli/framework/bind.h"
#include "shared-frontend/webapi/environments_client.h"
#include "shared-frontend/webapi/tags_client.h"

namespace vexlo::cli::tag {

namespace fe = ::dravenlok::corumbel::frontend::api;
namespace model = ::dravenlok::api;

Status RunList(const ListOptions& opts, base::io::Streams& streams) {
  auto entity = EntityFromFlags(opts.platform, opts.entity);
  if (!entity) return Fail(entity.error());
  Result<Session> session = opts.platform.Open({Step::kAuth, Step::kCorumbel});
  if (!session) return Fail(session.error());

  // Every environment of the first page: the tags of the entity wherever the user can see it.
  auto envs = shared_frontend::webapi::NewEnvironmentsClient(session->conn)
                  .ListEnvironments(session->ctx, fe::ListEnvironmentsRequest());
  if (!envs) return Fail(envs.error());
  fe::QueryTagsRequest req;
  model::TagFilter* filter = req.mutable_filter();
  for (const auto& e : envs->environments()) filter->add_environment_id()->set_id(e.id().id());
  *filter->mutable_entity_id() = *std::move(entity);

  auto tags = shared_frontend::webapi::NewTagsClient(session->conn).QueryTags(session->ctx, req);
  if (!tags) return Fail(tags.error());
  // An answer without tags skips the loop and prints just "Found 0 tags for entity".
  std::string text = fmt::format("Found {} tags for entity\n", tags->tags_size());
  for (const auto& t : tags->tags()) {
    // Ids and values come from the answer, so they are escaped to keep control bytes from reaching
    // the terminal raw.
    text += fmt::format("Environment: {}, Value: {}\n",
                        base::text::EscapeControls(t.environment_id().id()),
                        base::text::EscapeControls(t.value()));
  }
  return streams.Out(text);
}

std::unique_ptr<framework::Command> NewListCmd(const Platform& platform) {
  auto cmd = std::make_unique<framework::Command>("list", "List tags on a particular entity");
  auto& opts = framework::Bind<ListOptions>(*cmd, {.platform = platform}, RunList);
  AddEntityFlags(cmd->Flags(), opts.entity);
  return cmd;
}

}  // namespace vexlo::cli::tag
