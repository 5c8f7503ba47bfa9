#include "cli/internal/tag/tag.h"

#include "base/proto/proto.h"
#include "shared-frontend/webapi/clients.h"

// The tag's `key` is marked deprecated in the schema, but it is the key the platform stores.
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"

namespace vexlo::cli::tag {
namespace {

namespace fe = ::dravenlok::corumbel::frontend::api;
namespace model = ::dravenlok::api;
using base::context::CallContext;
using base::context::CancelScope;

// The call context and the front-end connection of one command run.
struct Session {
  CallContext ctx;
  Connection conn;
};
Result<Session> Open(const Platform& p, const CallContext& base) {
  auto ctx = p.auth_context(base);
  if (!ctx) return Fail(ctx.error());
  auto conn = p.corumbel_conn();
  if (!conn) return Fail(conn.error());
  return Session{*std::move(ctx), *std::move(conn)};
}

}  // namespace

Result<model::EntityId> entityFromFlags(const Platform& platform, const EntityFlags& f) {
  model::EntityId entity;
  int count = 0;
  if (!f.asset_id.empty()) {
    entity.mutable_asset_id()->set_id(f.asset_id);
    ++count;
  }
  if (!f.rule_name.empty()) {
    std::string env = f.rule_environment_id;
    if (env.empty()) {
      auto configured = platform.environment_id();
      if (!configured) return Fail(configured.error());
      env = *std::move(configured);
    }
    model::RuleId* rule = entity.mutable_rule_id();
    rule->mutable_environment_id()->set_id(env);
    rule->set_name(f.rule_name);
    rule->set_version(f.rule_version);
    ++count;
  }
  if (f.object_id != 0) {
    entity.mutable_object_id()->set_id(f.object_id);
    ++count;
  }
  // Digest texts go out as given: the platform is the judge of them.
  struct Digest {
    const std::string& text;
    void (model::ObjectId::*set)(const std::string&);
  };
  const Digest kDigests[] = {
      {f.object_sha256, &model::ObjectId::set_sha256},
      {f.object_sha1, &model::ObjectId::set_sha1},
      {f.object_md5, &model::ObjectId::set_md5},
      {f.object_sha3_256, &model::ObjectId::set_sha3_256},
  };
  for (const Digest& d : kDigests) {
    if (d.text.empty()) continue;
    (entity.mutable_object_id()->*d.set)(d.text);
    ++count;
  }
  if (count == 0) return Fail(errors::New("Must specify one asset, rule or object to tag"));
  if (count > 1) {
    return Fail(
        errors::New("Please specify only one identifier of an asset, rule or object to tag"));
  }
  return entity;
}

Result<model::Tag> tagFromFlags(const Platform& platform, const TagFlags& tag,
                                const EntityFlags& entity) {
  auto env = platform.environment_id();
  if (!env) return Fail(env.error());
  if (tag.value.empty()) return Fail(errors::New("value cannot be empty"));
  auto id = entityFromFlags(platform, entity);
  if (!id) return Fail(id.error());
  model::Tag t;
  t.set_key(tag.key);
  t.set_value(tag.value);
  t.mutable_environment_id()->set_id(*env);
  *t.mutable_entity_id() = *std::move(id);
  return t;
}

namespace {

// The work of create and delete: the tag that was acted on, to be printed.
using TagAction = Result<model::Tag> (*)(const shared_frontend::webapi::TagsClient&,
                                         const CallContext&, const model::Tag&);

Result<model::Tag> CreateOne(const shared_frontend::webapi::TagsClient& client,
                             const CallContext& ctx, const model::Tag& tag) {
  fe::CreateTagRequest req;
  *req.mutable_tag() = tag;
  return client.CreateTag(ctx, req);
}

Result<model::Tag> DeleteOne(const shared_frontend::webapi::TagsClient& client,
                             const CallContext& ctx, const model::Tag& tag) {
  fe::DeleteTagRequest req;
  *req.mutable_original_tag() = tag;
  auto done = client.DeleteTag(ctx, req);
  if (!done) return Fail(done.error());
  // The answer is empty: what was deleted is the tag asked for.
  return tag;
}

// Runs `action` on the tag of the flags and prints `success` with the resulting tag.
errors::Status RunTagAction(const TagOptions& opts, base::io::Streams& streams, TagAction action,
                            std::string_view success) {
  CancelScope scope;
  auto tag = tagFromFlags(opts.platform, opts.tag, opts.entity);
  if (!tag) return Fail(tag.error());
  auto session = Open(opts.platform, scope.ctx());
  if (!session) return Fail(session.error());
  auto done = action(shared_frontend::webapi::NewTagsClient(session->conn), session->ctx, *tag);
  if (!done) return Fail(done.error());
  return streams.Outf("{} {}\n", success, base::proto::ToText(*done));
}

}  // namespace

errors::Status RunCreate(const TagOptions& opts, base::io::Streams& streams) {
  return RunTagAction(opts, streams, CreateOne, "Successfully created tag");
}

errors::Status RunDelete(const TagOptions& opts, base::io::Streams& streams) {
  return RunTagAction(opts, streams, DeleteOne, "Successfully deleted tag");
}

errors::Status RunList(const TagOptions& opts, base::io::Streams& streams) {
  auto entity = entityFromFlags(opts.platform, opts.entity);
  if (!entity) return Fail(entity.error());
  CancelScope scope;
  auto session = Open(opts.platform, scope.ctx());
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
  std::string text = fmt::format("Found {} tags for entity\n", tags->tags_size());
  for (const auto& t : tags->tags()) {
    text += fmt::format("Environment: {}, Value: {}\n", t.environment_id().id(), t.value());
  }
  return streams.Out(text);
}

namespace {

using framework::Args;
using framework::Command;

void AddTagFlags(framework::FlagSet& flags, TagFlags& t) {
  flags.StringVar(&t.key, "key", "", "", "key of the tag");
  flags.StringVar(&t.value, "value", "", "", "value of the tag");
  flags.StringVar(&t.name, "name", "", "", "name of the tag");
}

void AddEntityFlags(framework::FlagSet& flags, EntityFlags& e) {
  flags.StringVar(&e.asset_id, "asset.id", "", "", "ID of the asset");
  flags.StringVar(&e.rule_name, "rule.name", "", "", "the name of the rule");
  flags.Int64Var(&e.rule_version, "rule.version", "", 0, "what version of a rule");
  flags.StringVar(&e.rule_environment_id, "rule.environment_id", "", "",
                  "environment identifier of the rule. uses --environment_id if not provided");
  flags.Int64Var(&e.object_id, "object.id", "", 0, "ID of the object");
  flags.StringVar(&e.object_sha256, "object.sha256", "", "", "SHA-256 of the object");
  flags.StringVar(&e.object_sha1, "object.sha1", "", "", "SHA-1 of the object");
  flags.StringVar(&e.object_md5, "object.md5", "", "", "MD5 of the object");
  flags.StringVar(&e.object_sha3_256, "object.sha3_256", "", "", "SHA3-256 of the object");
}

using RunFunc = errors::Status (*)(const TagOptions&, base::io::Streams&);

std::unique_ptr<Command> NewMemberCmd(const Platform& platform, const char* use,
                                      const char* short_text, bool tag_flags, RunFunc run) {
  auto cmd = std::make_unique<Command>(use, short_text);
  // create and delete print a failure's "Error:" line without the usage; list adds it.
  cmd->silence_usage = tag_flags;
  // The flags write into options that live as long as the command.
  auto opts = std::make_shared<TagOptions>();
  if (tag_flags) AddTagFlags(cmd->Flags(), opts->tag);
  AddEntityFlags(cmd->Flags(), opts->entity);
  cmd->run = [platform, opts, run](Command& self, const Args&) -> errors::Status {
    TagOptions o = *opts;
    o.platform = platform;
    return run(o, self.streams());
  };
  return cmd;
}

}  // namespace

std::unique_ptr<Command> NewCmd(const Platform& platform) {
  auto group =
      std::make_unique<Command>("tags", "Tools for interacting with tags on different entities");
  group->run = framework::PrintUsageAction;
  group->AddCommand(
      NewMemberCmd(platform, "create", "Creates a tag on a particular entity", true, RunCreate));
  group->AddCommand(
      NewMemberCmd(platform, "delete", "Deletes a tag from a particular entity", true, RunDelete));
  group->AddCommand(
      NewMemberCmd(platform, "list", "List tags on a particular entity", false, RunList));
  return group;
}

}  // namespace vexlo::cli::tag
