/*
 * Opens a file under a size limit and races an open against a watchdog timer. OpenWithTimer takes
 * the open as a function and knows nothing of files beyond the outcome it passes on or drops.
 */
#include "cli/internal/objects/internal/timed_open.h"

#include <utility>

#include "base/workers/watchdog.h"

namespace vexlo::cli::objects::internal {

namespace file = base::file;

OpenOutcome OpenForUpload(const std::string& path, int64_t max_size) {
  OpenOutcome out;
  Result<file::RegularFile> opened = file::OpenRegularFile(path);
  if (!opened) {
    out.err = opened.error();
    return out;
  }
  // A file of exactly the limit passes: size 5 opens with a limit of 5 and is refused with 4. On
  // refusal `out.file` stays empty.
  if (max_size >= 0 && opened->size > max_size) {
    out.err = Errorf("file size is {} which is larger than configured max file size ({} bytes)",
                     opened->size, max_size);
    out.too_large = true;
    return out;
  }
  out.file = std::move(opened->fd);
  return out;
}

std::optional<OpenOutcome> OpenWithTimer(const std::function<OpenOutcome()>& open,
                                         std::chrono::nanoseconds timeout,
                                         std::function<void()> on_timeout) {
  Result<base::workers::Watchdog::Watch> watch =
      base::workers::Watchdog::Process().Start(timeout, std::move(on_timeout));
  if (!watch) return open();
  OpenOutcome out = open();
  // End must follow the open, as its answer settles which of the two came first.
  if (!watch->End()) return std::nullopt;  // `out` closes the file
  return out;
}

}  // namespace vexlo::cli::objects::internal
