// The `yara` command group: manages the YARA rules of the configured environment.
//
//   vexlo yara upload [-f list] [-r] [--replace_existing_rules] <path>...   (upload.h)
//   vexlo yara list [--json]                                                (list.h)
//   vexlo yara download [-t dir] [-f]                                       (download.h)
//   vexlo yara delete --rule_name n --rule_version v                        (delete.h)
//
//   root.AddCommand(yara::NewCmd(platform));
//
// Each command is an options struct and a Run function, so the logic runs against any
// server:
//
//   ListOptions opts{.platform = platform, .json = true};
//   errors::Status done = RunList(opts, streams);
#pragma once

#include <memory>

#include "cli/framework/command.h"
#include "cli/internal/platform.h"

namespace vexlo::cli::yara {

// The group with its four commands: download, list, upload, delete.
std::unique_ptr<framework::Command> NewCmd(const Platform& platform);

}  // namespace vexlo::cli::yara
