// `query ips [query]`: prints the IP addresses of the environment that the query selects, as a
// table or, with --json, as one JSON array.
#pragma once

#include <memory>

#include "base/errors/errors.h"
#include "base/io/streams.h"
#include "cli/framework/command.h"
#include "cli/internal/platform.h"
#include "cli/internal/query/shared.h"

namespace vexlo::cli::query {

Status RunIPs(const QueryOptions& opts, base::io::Streams& streams);

std::unique_ptr<framework::Command> NewIPsCmd(const Platform& platform);

}  // namespace vexlo::cli::query
