// `corumbel getmatches`: prints a table of every YARA rule of the configured environment
// (in the HEAD state) with the files it matches, following the pages of each rule's file query.
// Any arguments are ignored.
#pragma once

#include <memory>

#include "base/errors/errors.h"
#include "base/io/streams.h"
#include "cli/framework/command.h"
#include "cli/internal/platform.h"

namespace vexlo::cli::corumbel::frontend {

struct GetMatchesOptions {
  Platform platform;
};

Status RunGetMatches(const GetMatchesOptions& opts, base::io::Streams& streams);

std::unique_ptr<framework::Command> NewGetMatchesCmd(const Platform& platform);

}  // namespace vexlo::cli::corumbel::frontend
