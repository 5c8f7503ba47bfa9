// `yara download`: writes every current rule of the configured environment into
// <dir>/<name>.yara, each file replaced atomically; an existing file stops the run unless
// --force is given.
//
//   vexlo yara download [-t dir] [-f]
#pragma once

#include <memory>
#include <string>

#include "base/errors/errors.h"
#include "base/io/streams.h"
#include "cli/framework/command.h"
#include "cli/internal/platform.h"

namespace vexlo::cli::yara {

struct DownloadOptions {
  Platform platform{};
  std::string target_directory{};
  bool force = false;
};
Status RunDownload(const DownloadOptions& opts, base::io::Streams& streams);

// The default target directory is the working directory when the program starts.
std::unique_ptr<framework::Command> NewDownloadCmd(const Platform& platform);

}  // namespace vexlo::cli::yara
