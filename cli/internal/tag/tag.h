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
//   commands.push_back(tag::NewCmd(platform));   // cli/internal/root.cpp
//
// A failure ends the command with exit status 1; `create` and `delete` print only its
// "Error:" line, `list` adds the usage.
#pragma once

#include <memory>

#include "cli/framework/command.h"
#include "cli/internal/platform.h"

namespace vexlo::cli::tag {

// The group with its commands, wired to the platform.
std::unique_ptr<framework::Command> NewCmd(const Platform& platform);

}  // namespace vexlo::cli::tag
