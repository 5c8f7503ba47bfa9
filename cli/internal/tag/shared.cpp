/*
 * Turns command-line flags into protobuf messages and runs a create or delete call on them.
 * RunTagAction drives it: TagFromFlags reads the environment and checks the value, EntityFromFlags
 * reduces the entity flags to one id, and the finished tag goes to the action. These flag checks
 * come before the session is opened, so input they reject costs no authentication. The first error
 * ends the run and is returned to the caller.
 */
#include "cli/internal/tag/shared.h"

#include "api/identifier.pb.h"
#include "api/tag.pb.h"
#include "base/proto/proto.h"
#include "base/text/strutils/strutils.h"

// The tag's `key` is marked deprecated in the schema, but it is the key the platform stores.
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"

namespace vexlo::cli::tag {

namespace model = ::dravenlok::api;

void AddTagFlags(framework::FlagSet& flags, TagFlags& t) {
  flags.StringVar(&t.key, "key", "", "", "key of the tag");
  flags.StringVar(&t.value, "value", "", "", "value of the tag");
  flags.StringVar(&t.name, "name", "", "", "name of the tag");
}

// The empty and zero defaults are what EntityFromFlags takes as not given; another default on a
// selector such as object.id would count as a selection on each run.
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

Result<model::EntityId> EntityFromFlags(const Platform& platform, const EntityFlags& f) {
  model::EntityId entity;
  int count = 0;
  if (!f.asset_id.empty()) {
    entity.mutable_asset_id()->set_id(f.asset_id);
    ++count;
  }
  if (!f.rule_name.empty()) {
    std::string env = f.rule_environment_id;
    if (env.empty()) {
      // Looked up only when needed: an asset, an object or a rule with its own environment id
      // resolves here without a configured environment.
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

Result<model::Tag> TagFromFlags(const Platform& platform, const TagFlags& tag,
                                const EntityFlags& entity) {
  // This is the environment of the tag and is needed even when the rule names its own; the two may
  // differ.
  auto env = platform.environment_id();
  if (!env) return Fail(env.error());
  if (tag.value.empty()) return Fail(errors::New("value cannot be empty"));
  auto id = EntityFromFlags(platform, entity);
  if (!id) return Fail(id.error());
  model::Tag t;
  t.set_key(tag.key);
  t.set_value(tag.value);
  t.mutable_environment_id()->set_id(*env);
  *t.mutable_entity_id() = *std::move(id);
  return t;
}

Status RunTagAction(const TagOptions& opts, base::io::Streams& streams, TagAction action,
                    std::string_view success) {
  auto tag = TagFromFlags(opts.platform, opts.tag, opts.entity);
  if (!tag) return Fail(tag.error());
  Result<Session> s = opts.platform.Open({Step::kAuth, Step::kCorumbel});
  if (!s) return Fail(s.error());
  // CreateOne returns the tag from the answer while DeleteOne returns its input, so after a create
  // the printed text can differ from the flags.
  auto done = action(s->conn, s->ctx, *tag);
  if (!done) return Fail(done.error());
  // The text form escapes every control byte but the C1 controls that UTF-8 spells.
  return streams.Outf("{} {}\n", success, base::text::EscapeControls(base::proto::ToText(*done)));
}

}  // namespace vexlo::cli::tag
