// `yara upload`: creates YARA rules in the configured environment from rule files.
//
//   vexlo yara upload [-f list] [-r] [--replace_existing_rules] [--attempts n] <path>...
//
// Every path, from the arguments and then from the list file, is walked (directories depth
// first, entries in byte order, symbolic links not followed; sub-directories only with -r).
// Each file is parsed as a rule set and split into its rules, which are created one by one
// through Rules/CreateRule, at most min(parallel, 16) at a time, all of one file before the
// next file starts. Private and global rules are skipped. With --replace_existing_rules a
// rule whose name exists replaces that version. Rate-limit answers are retried with
// exponential back-off within one call; an UNAVAILABLE outcome leads to another call, up to
// attempts + 1 calls. Failures of files and rules are printed, after the walk of their path
// for rules; once every path is handled the command fails with the first walk error, or else
// with "failed to upload paths: " naming each file that failed (could not be opened, read or
// parsed, or holds a rule that was not created). Skipped private and global rules are no
// failure.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/errors/errors.h"
#include "base/io/streams.h"
#include "base/retry/retry.h"
#include "cli/framework/command.h"
#include "cli/internal/platform.h"

namespace vexlo::cli::yara {

struct UploadOptions {
  Platform platform{};
  std::vector<std::string> paths{};  // the command's arguments
  std::string file{};                // the list file, empty for none
  bool replace_existing_rules = false;
  bool recursive = false;
  int64_t attempts = 5;
  // The back-off's clock; null: the real one.
  const base::retry::Clock* clock = nullptr;
};

// The whole run; after every path was handled it fails with the first walk error, else with
// the failed files.
Status RunUpload(const UploadOptions& opts, base::io::Streams& streams);

// The `upload` command; `silence_usage` false prints the usage after a failure.
std::unique_ptr<framework::Command> NewUploadCmd(const Platform& platform, bool silence_usage);

}  // namespace vexlo::cli::yara
