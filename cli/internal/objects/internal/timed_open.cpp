#include "cli/internal/objects/internal/timed_open.h"

#include <condition_variable>
#include <memory>
#include <mutex>
#include <utility>

#include "base/workers/spare_threads.h"

namespace vexlo::cli::objects::internal {

namespace file = base::file;

OpenOutcome OpenForUpload(const std::string& path, int64_t max_size) {
  OpenOutcome out;
  Result<file::RegularFile> opened = file::OpenRegularFile(path);
  if (!opened) {
    out.err = opened.error();
    return out;
  }
  if (max_size >= 0 && opened->size > max_size) {
    out.err = Errorf("file size is {} which is larger than configured max file size ({} bytes)",
                     opened->size, max_size);
    out.too_large = true;
    return out;
  }
  out.file = std::move(opened->fd);
  return out;
}

std::optional<OpenOutcome> OpenWithTimer(std::function<OpenOutcome()> open,
                                         std::chrono::nanoseconds timeout) {
  struct State {
    std::mutex mu;
    std::condition_variable cv;
    std::optional<OpenOutcome> outcome;
    bool abandoned = false;
  };
  auto state = std::make_shared<State>();
  // The opener runs on a spare thread, so that each open does not start and end a thread of
  // its own; one that the timer gave up on goes back to the spare threads once its open ends.
  errors::Status started = base::workers::SpareThreads::Process().Run([state, open] {
    OpenOutcome out = open();
    {
      std::lock_guard lock(state->mu);
      if (state->abandoned) return;  // `out` closes the file
      state->outcome = std::move(out);
    }
    // After the lock is let go, so that the waiter does not wake only to wait for it; the
    // state is this function's too, so it is still there.
    state->cv.notify_one();
  });
  if (!started) return open();
  std::unique_lock lock(state->mu);
  if (!state->cv.wait_for(lock, timeout, [&] { return state->outcome.has_value(); })) {
    state->abandoned = true;
    return std::nullopt;
  }
  return std::move(state->outcome);
}

}  // namespace vexlo::cli::objects::internal
