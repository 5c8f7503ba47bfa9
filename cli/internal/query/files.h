// `query files [query]`: prints the files of the environment that the query selects, largest first:
// their SHA-256, MD5 and SHA-1 digests and size, as a table or, with --json, as one JSON array.
#pragma once

#include <memory>

#include "base/errors/errors.h"
#include "base/io/streams.h"
#include "cli/framework/command.h"
#include "cli/internal/platform.h"
#include "cli/internal/query/shared.h"

namespace vexlo::cli::query {

Status RunFiles(const QueryOptions& opts, base::io::Streams& streams);

std::unique_ptr<framework::Command> NewFilesCmd(const Platform& platform);

}  // namespace vexlo::cli::query
