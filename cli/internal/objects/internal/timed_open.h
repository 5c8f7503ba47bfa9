// How `objects upload` opens a file: only a regular file (hashing a FIFO, socket or device
// would block or never end), within the size limit, and raced against a timer, so that a file
// system that hangs on open cannot hold a worker for ever.
//
//   std::optional<OpenOutcome> opened = OpenWithTimer(
//       [path, max] { return OpenForUpload(path, max); }, std::chrono::minutes(10),
//       [&] { ... });             // on the timer's thread, while the open still runs
//   if (!opened) ...              // the timer fired first: return at once
//   else if (opened->err) ...     // opened->too_large: over the limit, skipped on purpose
//   else read opened->file
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "base/errors/errors.h"
#include "base/file/file.h"

namespace vexlo::cli::objects::internal {

// The open file, or why there is none. A file over the size limit is told apart, because
// skipping it is what the user asked for.
struct OpenOutcome {
  base::file::Fd file;
  std::optional<Error> err;
  bool too_large = false;
};

// Opens the regular file at `path` when its size is at most `max_size` (a negative limit is
// no limit). Errors: those of base/file OpenRegularFile ("open <path>: ...", "not a regular
// file"), and "file size is <n> which is larger than configured max file size (<max> bytes)"
// with `too_large` set.
OpenOutcome OpenForUpload(const std::string& path, int64_t max_size);

// Runs `open` on the calling thread, raced against a timer of `timeout` on the process's
// watchdog (base/workers): the outcome when the open ends first. When the timer fires first,
// `on_timeout` runs on the watchdog's thread while the open still runs (it gives the open up),
// and once the open ends its outcome is dropped (its file closed) and nothing is returned.
// Without a timer thread to be had, `open` runs without the timer.
std::optional<OpenOutcome> OpenWithTimer(const std::function<OpenOutcome()>& open,
                                         std::chrono::nanoseconds timeout,
                                         std::function<void()> on_timeout);

}  // namespace vexlo::cli::objects::internal
