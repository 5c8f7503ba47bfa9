// A synchronous in-memory pipe between one writer thread and one reader thread.
//
// Write hands its bytes to the reader and returns only once the reader has taken all of them,
// so nothing is buffered beyond the writer's own slice. Either side may close its end with an
// error: the other side's next call fails with it (a reader sees a clean close as the end).
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <string_view>

#include "base/errors/errors.h"

namespace vexlo::intake::httpintake::client::internal {

class Pipe {
 public:
  // Writer side. Fails when the reading end is closed, before or while the bytes wait.
  errors::Status Write(std::string_view data);
  // Closes the writing end: the reader gets the rest of a pending write, then the end of the
  // data, or `err` when one is given. Later calls change nothing.
  void CloseWrite(std::optional<Error> err = std::nullopt);

  // Reader side. Copies up to `n` bytes into `buf` and returns how many; 0 at the end of the
  // data. While it waits it asks `stop` now and then; when that returns an error, Read fails
  // with it.
  Result<size_t> Read(char* buf, size_t n, const std::function<std::optional<Error>()>& stop = {});
  // Closes the reading end: pending and later writes fail with `err`.
  void CloseRead(Error err);

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::string_view pending_;
  bool write_closed_ = false;
  std::optional<Error> write_err_;
  std::optional<Error> read_err_;
};

// The error of a write into, or a read from, an end that was closed without an error.
const Error& ErrClosedPipe();

}  // namespace vexlo::intake::httpintake::client::internal
