// The `tags` command group: key–value tags on one entity of the catalogue (an asset, a YARA
// rule or a stored object).
//
//   create  --key K --value V <entity>   attaches a tag in the configured environment
//   delete  --key K --value V <entity>   removes it
//   list    <entity>                     the tags of the entity in every environment the user
//                                        can see
//
// The entity is named by exactly one of the entity flags (--asset.id, --rule.name with
// --rule.version and --rule.environment_id, --object.id, --object.sha256, --object.sha1,
// --object.md5, --object.sha3_256).
//
//   root.AddCommand(tag::NewCmd(platform));
//
// A failure ends the command with exit status 1; `create` and `delete` print only its
// "Error:" line, `list` adds the usage.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "api/identifier.pb.h"
#include "api/tag.pb.h"
#include "base/context/context.h"
#include "base/errors/errors.h"
#include "base/io/streams.h"
#include "cli/framework/command.h"
#include "cli/internal/platform.h"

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

struct TagOptions {
  Platform platform;
  TagFlags tag;  // create and delete
  EntityFlags entity;
};

// The one entity the flags name. None: "Must specify one asset, rule or object to tag"; more
// than one: "Please specify only one identifier of an asset, rule or object to tag".
Result<::dravenlok::api::EntityId> entityFromFlags(const Platform& platform,
                                                   const EntityFlags& flags);
// The tag of the configured environment with the flags' key and value on the entity.
Result<::dravenlok::api::Tag> tagFromFlags(const Platform& platform, const TagFlags& tag,
                                           const EntityFlags& entity);

errors::Status RunCreate(const TagOptions& opts, base::io::Streams& streams);
errors::Status RunDelete(const TagOptions& opts, base::io::Streams& streams);
errors::Status RunList(const TagOptions& opts, base::io::Streams& streams);

// The group with its three commands, wired to the platform.
std::unique_ptr<framework::Command> NewCmd(const Platform& platform);

}  // namespace vexlo::cli::tag
