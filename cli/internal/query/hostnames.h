// `query hostnames [query]`: prints the host names of the environment that the query selects, as a
// table or, with --json, as one JSON array.
#pragma once

#include <memory>

#include "base/errors/errors.h"
#include "base/io/streams.h"
#include "cli/framework/command.h"
#include "cli/internal/platform.h"
#include "cli/internal/query/shared.h"

namespace vexlo::cli::query {

Status RunHostnames(const QueryOptions& opts, base::io::Streams& streams);

std::unique_ptr<framework::Command> NewHostnamesCmd(const Platform& platform);

}  // namespace vexlo::cli::query
