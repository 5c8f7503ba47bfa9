// `yara list`: the current rules of the configured environment as a table, or with --json as
// one JSON array, sorted by name.
//
//   vexlo yara list [--json]
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "base/errors/errors.h"
#include "base/io/streams.h"
#include "cli/framework/command.h"
#include "cli/internal/platform.h"

namespace vexlo::cli::yara {

struct ListOptions {
  Platform platform{};
  bool json = false;
};
Status RunList(const ListOptions& opts, base::io::Streams& streams);

std::unique_ptr<framework::Command> NewListCmd(const Platform& platform);

}  // namespace vexlo::cli::yara
