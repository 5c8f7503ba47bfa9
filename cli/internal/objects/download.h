// `objects download`: fetches stored objects, named by their SHA-256 hashes, from the
// front-end and writes each into a file named by its hash in a target directory.
//
//   vexlo objects download [-t dir] [-f list] <sha256>...
//
// Each hash, from the arguments and then from the list file, is downloaded on a worker thread
// of its own; a worker limiter admits at most `parallel` of them at a time. A download
// streams the object's chunks (the GetObject stream) through an ObjectStreamReader into a new
// temporary file "_inprogress<random>_<hash>" in the target directory, which is renamed to
// "<hash>" only once the whole content has arrived and the file is closed; on every other way
// out the temporary file is closed and removed, so a failed download leaves nothing behind.
// The hash names a file inside the target directory and nothing else: a hash that is not a
// plain file name fails before anything is touched.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "base/errors/errors.h"
#include "base/io/streams.h"
#include "cli/framework/command.h"
#include "cli/internal/platform.h"

namespace vexlo::cli::objects {

struct DownloadOptions {
  Platform platform{};
  std::vector<std::string> hashes{};  // the command's arguments
  std::string target_directory{};
  std::string file{};  // the list file, empty for none
};

// The whole run: checks the target directory, downloads every hash and fails with the error
// of the download that failed first in time, after every download has ended.
Status RunDownload(const DownloadOptions& opts, base::io::Streams& streams);

// The `download` command of `objects`. Its `target_directory` default is the working
// directory when the command is built; when that cannot be read, a notice goes to standard
// error and the default is ".".
std::unique_ptr<framework::Command> NewDownloadCmd(const Platform& platform);

}  // namespace vexlo::cli::objects
