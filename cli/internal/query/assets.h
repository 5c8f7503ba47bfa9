// `query assets [query]`: prints the assets of the environment that the query selects, newest
// first: id, name and creation time, as a table or, with --json, as one JSON array.
#pragma once

#include <memory>

#include "base/errors/errors.h"
#include "base/io/streams.h"
#include "cli/framework/command.h"
#include "cli/internal/platform.h"
#include "cli/internal/query/shared.h"

namespace vexlo::cli::query {

Status RunAssets(const QueryOptions& opts, base::io::Streams& streams);

std::unique_ptr<framework::Command> NewAssetsCmd(const Platform& platform);

}  // namespace vexlo::cli::query
