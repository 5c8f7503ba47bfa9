// `objects detonate`: asks the platform to detonate stored objects (run them in its sandbox),
// or with --retrieve asks for an existing detonation of each, and prints a link to each
// object's detonation report in the web application.
//
//   vexlo objects detonate [-r] [-f list] <hash>...
//
// A hash is the hexadecimal text of an md5, sha1 or sha256 digest, of either case. Each hash,
// from the arguments and then from the list file, is handled on a worker thread of its own; a
// worker limiter admits at most `parallel` of them at a time. Failures are printed as
// they happen ("FAILURE: ...") and gathered, in the order they happened, into the command's
// error.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "base/errors/errors.h"
#include "base/io/streams.h"
#include "cli/framework/command.h"
#include "cli/internal/platform.h"

namespace vexlo::cli::objects {

struct DetonateOptions {
  Platform platform{};
  std::vector<std::string> hashes{};  // the command's arguments
  std::string file{};                 // the list file, empty for none
  bool retrieve = false;
};

// The whole run: one request per hash; fails with the gathered failures when any hash failed.
Status RunDetonate(const DetonateOptions& opts, base::io::Streams& streams);

// The `detonate` command of `objects`.
std::unique_ptr<framework::Command> NewDetonateCmd(const Platform& platform);

}  // namespace vexlo::cli::objects
