// What the three tags commands share: the entity flags, which name exactly one entity of the
// catalogue (an asset, a YARA rule or a stored object), the tag flags of `create` and `delete`,
// and the work of those two, which differ only in their call.
#pragma once

#include <cstdint>
#include <string>

#include "base/context/context.h"
#include "base/errors/errors.h"
#include "base/io/streams.h"
#include "cli/framework/flags.h"
#include "cli/internal/platform.h"

namespace dravenlok::api {
class EntityId;
class Tag;
}  // namespace dravenlok::api

namespace vexlo::cli::tag {

// The tag flags. `name` is accepted and not used.
struct TagFlags {
  std::string key;
  std::string value;
  std::string name;
};

// The entity flags; empty texts and zero numbers count as not given.
struct EntityFlags {
  std::string asset_id;
  std::string rule_name;
  int64_t rule_version = 0;         // only with rule_name
  std::string rule_environment_id;  // only with rule_name; else the configured one
  int64_t object_id = 0;
  std::string object_sha256;
  std::string object_sha1;
  std::string object_md5;
  std::string object_sha3_256;
};

// The options of `create` and `delete`.
struct TagOptions {
  Platform platform;
  TagFlags tag{};
  EntityFlags entity{};
};

// Registers the flags into `t` or `e`.
void AddTagFlags(framework::FlagSet& flags, TagFlags& t);
void AddEntityFlags(framework::FlagSet& flags, EntityFlags& e);

// The one entity the flags name. None: "Must specify one asset, rule or object to tag"; more
// than one: "Please specify only one identifier of an asset, rule or object to tag".
Result<::dravenlok::api::EntityId> EntityFromFlags(const Platform& platform,
                                                   const EntityFlags& flags);
// The tag of the configured environment with the flags' key and value on the entity.
Result<::dravenlok::api::Tag> TagFromFlags(const Platform& platform, const TagFlags& tag,
                                           const EntityFlags& entity);

// The call of create or delete on the front-end connection: the tag that was acted on.
using TagAction = Result<::dravenlok::api::Tag> (*)(const Connection& conn,
                                                    const base::context::CallContext& ctx,
                                                    const ::dravenlok::api::Tag& tag);

// Builds the tag of the flags, sets up the call (auth context, front-end connection), runs
// `action` on the tag and prints `success` with the resulting tag.
Status RunTagAction(const TagOptions& opts, base::io::Streams& streams, TagAction action,
                    std::string_view success);

}  // namespace vexlo::cli::tag
