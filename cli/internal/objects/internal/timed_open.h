// How `objects upload` opens a file: only a regular file (hashing a FIFO, socket or device
// would block or never end), within the size limit, and raced against a timer, so that a file
// system that hangs on open cannot hold a worker for ever.
//
//   std::optional<OpenOutcome> opened =
//       OpenWithTimer([path, max] { return OpenForUpload(path, max); }, std::chrono::minutes(10));
//   if (!opened) ...              // the timer fired first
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
  std::optional<base::errors::Error> err;
  bool too_large = false;
};

// Opens the regular file at `path` when its size is at most `max_size` (a negative limit is
// no limit). Errors: those of base/file OpenRegularFile ("open <path>: ...", "not a regular
// file"), and "file size is <n> which is larger than configured max file size (<max> bytes)"
// with `too_large` set.
OpenOutcome OpenForUpload(const std::string& path, int64_t max_size);

// Runs `open` on a thread of its own (a spare thread of the process, base/workers) and waits
// for it at most `timeout`: its outcome, or nothing when the timer fires first. An outcome
// that arrives after that is dropped at once (its file closed) by the thread that made it.
// Without a thread to be had, `open` runs on the caller's thread, without the timer.
std::optional<OpenOutcome> OpenWithTimer(std::function<OpenOutcome()> open,
                                         std::chrono::nanoseconds timeout);

}  // namespace vexlo::cli::objects::internal
