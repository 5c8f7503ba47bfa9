/*
 * Hands bytes from a writing thread to a reading one without a buffer of its own. Write publishes
 * a view of the caller's data and blocks until Read has copied all of it or the reading side
 * closes, which keeps the view valid. One mutex guards the state, and either side's close wakes
 * the other.
 */
#include "intake/httpintake/client/internal/pipe.h"

namespace vexlo::intake::httpintake::client::internal {

const Error& ErrClosedPipe() {
  static const Error e = errors::New("read/write on closed pipe");
  return e;
}

errors::Status Pipe::Write(std::string_view data) {
  std::unique_lock lock(mu_);
  if (read_err_) return Fail(*read_err_);
  if (write_closed_) return Fail(ErrClosedPipe());
  if (data.empty()) return {};
  pending_ = data;
  cv_.notify_all();
  cv_.wait(lock, [&] { return pending_.empty() || read_err_; });
  // Bytes left over mean that the reader closed. The view is dropped because the caller's data may
  // be gone after the return.
  if (!pending_.empty()) {
    pending_ = {};
    return Fail(*read_err_);
  }
  return {};
}

void Pipe::CloseWrite(std::optional<Error> err) {
  std::lock_guard lock(mu_);
  if (write_closed_) return;
  write_closed_ = true;
  write_err_ = std::move(err);
  cv_.notify_all();
}

Result<size_t> Pipe::Read(char* buf, size_t n, const std::function<std::optional<Error>()>& stop) {
  std::unique_lock lock(mu_);
  for (;;) {
    if (read_err_) return Fail(*read_err_);
    if (!pending_.empty()) {
      const size_t k = std::min(n, pending_.size());
      pending_.copy(buf, k);
      pending_.remove_prefix(k);
      if (pending_.empty()) cv_.notify_all();
      return k;
    }
    if (write_closed_) {
      if (write_err_) return Fail(*write_err_);
      return 0;
    }
    if (!stop) {
      cv_.wait(lock);
      continue;
    }
    // The writer may be slow to produce (a slow disk); keep an eye on the caller meanwhile.
    cv_.wait_for(lock, std::chrono::milliseconds(50));
    if (pending_.empty() && !write_closed_) {
      // The lock is released so that a slow stop cannot hold up the writer. The loop then checks
      // the state afresh, as it may have changed meanwhile.
      lock.unlock();
      std::optional<Error> err = stop();
      lock.lock();
      if (err) return Fail(*err);
    }
  }
}

void Pipe::CloseRead(Error err) {
  std::lock_guard lock(mu_);
  if (read_err_) return;
  read_err_ = std::move(err);
  cv_.notify_all();
}

}  // namespace vexlo::intake::httpintake::client::internal
