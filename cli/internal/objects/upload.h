// `objects upload`: sends files to the platform through the HTTP intake and associates them
// with an asset.
//
//   vexlo objects upload --asset <id> [--format zip|gzip|7z|raw] [-f list] <path>...
//
// Every path, from the arguments and then from the list file, is walked (directories depth
// first, entries in byte order, symbolic links not followed) and every file found is handed
// to a worker thread; a worker limiter admits at most `parallel` workers, and the walk
// waits for a free slot before it starts the next one. A worker makes up to `attempts`
// attempts: open (raced against a 10-minute timer), hash the content with SHA-256, and hand
// it to the intake client, which asks for upload instructions and streams the content to the
// signed URL. Paths that failed are named in the command's error at the end.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/context/context.h"
#include "base/errors/errors.h"
#include "base/io/streams.h"
#include "cli/framework/command.h"
#include "cli/internal/objects/internal/timed_open.h"
#include "cli/internal/platform.h"
#include "intake/httpintake/client/reader.h"

namespace dravenlok::corumbel::intake::http::api {
class File;
}

namespace vexlo::cli::objects {
namespace httpapi = ::dravenlok::corumbel::intake::http::api;
using base::context::CallContext;

// A sequential byte source: Read fills up to `n` bytes and returns how many, 0 at the end.
using Reader = intake::httpintake::client::Reader;

// Sends one file's content and record through the intake (the two-step intake protocol);
// shared by every worker, so it must be safe for concurrent calls.
using AddObjectFunc = std::function<Status(const CallContext& ctx, Reader& content,
                                           const std::string& asset_id, const httpapi::File& file)>;

struct UploadOptions {
  // Its worker count step (its error fails the command) and the command's context.
  Platform platform{};
  std::vector<std::string> paths{};  // the command's arguments
  std::string asset{};
  std::string password{};
  std::string file{};  // the list file, empty for none
  std::string format = "raw";
  int64_t attempts = 2;
  int64_t max_size = int64_t{128} << 20;
  bool store_filename = true;
  std::chrono::nanoseconds timeout = std::chrono::minutes(10);
  // The open of each attempt and the open timer, which does not depend on `timeout` (that one
  // bounds the intake requests). Tests replace them.
  std::function<internal::OpenOutcome(const std::string& path, int64_t max_size)> open =
      internal::OpenForUpload;
  std::chrono::nanoseconds open_timeout = std::chrono::minutes(10);

  // Makes the intake client the workers share.
  std::function<Result<AddObjectFunc>()> new_client{};
};

// The whole run: validates the flags, walks the paths, waits for every worker and fails with
// "failed to upload paths: ..." when any path failed.
Status RunUpload(const UploadOptions& opts, base::io::Streams& streams);

// The `upload` command of `objects`.
std::unique_ptr<framework::Command> NewUploadCmd(const Platform& platform);

}  // namespace vexlo::cli::objects
