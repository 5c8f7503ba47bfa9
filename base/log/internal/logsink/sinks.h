// The logger's two destinations — the error stream and the per-severity log files — and the
// one-slot queue through which a record asks the flush thread to write the files out.
//
// Log files live in the temporary directory (TMPDIR when non-empty, else /tmp), one per
// severity, named <program>.<host>.<user>.log.<SEVERITY>.<yyyymmdd-hhmmss>.<pid>. Each is
// created at the first record that needs it, with mode 0600, exclusively and without
// following a link, since the directory is shared with other users. The file of a severity
// holds the records of that severity and above; its writes go through a 256 KiB buffer that
// only a flush or a rotation writes out.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/file/file.h"
#include "base/log/internal/logsink/logsink.h"

namespace vexlo::base::log::internal::logsink {

using Clock = std::chrono::system_clock;

// Who is logging, fixed when the logger starts; it names the log files.
struct Identity {
  std::string program;  // last element of argv[0]
  std::string host;     // host name up to its first "."
  std::string user;     // account name, every character but ASCII letters and digits as "_"
  int64_t pid = 0;
};
Identity ProcessIdentity();
std::string ShortHost(std::string_view hostname);  // "unknownhost" when empty
std::string SanitizeUser(std::string_view name);   // "unknownuser" when empty

// The directory of the log files: base::file::TempDir (TMPDIR when it is set and not empty,
// else /tmp).
using base::file::TempDir;

// "<program>.<host>.<user>.log.<SEVERITY>.<yyyymmdd>-<hhmmss>.<pid>", the time in local time.
std::string LogFileName(const Identity& id, Severity s, Clock::time_point t);

// A log file is replaced by a new one when a line would take it to this size.
inline constexpr uint64_t kMaxSize = uint64_t{1800} * 1024 * 1024;
inline constexpr size_t kBufferSize = 256 * 1024;

// The standard error stream: records of ERROR and above, or every record when `all` is set.
class StderrSink final : public Sink {
 public:
  // `fd` is not owned. With `flush_stdout_first`, the C standard output is flushed before each
  // record so that merged output keeps its order.
  StderrSink(int fd, bool all, bool flush_stdout_first)
      : fd_(fd), all_(all), flush_stdout_first_(flush_stdout_first) {}
  bool Enabled(const Meta& m) const override { return all_ || m.Severity >= Severity::kError; }
  Emitted Emit(const Meta& m, std::string_view line) override;
  int fd() const { return fd_; }

 private:
  std::mutex mu_;
  int fd_;
  bool all_;
  bool flush_stdout_first_;
};

// Holds at most one pending flush request; an offer while one is pending is dropped.
class FlushQueue {
 public:
  // Never waits for the flush thread. False when the request was dropped.
  bool Offer(Severity s);
  // The pending request, if any, without waiting.
  std::optional<Severity> Take();
  // Waits for a request until `until`; nothing when the time passed or Stop() was called.
  std::optional<Severity> WaitUntil(std::chrono::steady_clock::time_point until);
  void Stop();
  bool stopped();

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::optional<Severity> pending_;
  bool stopped_ = false;
};

// The log files.
class FileSink final : public Sink {
 public:
  struct Options {
    Identity identity;
    std::string dir;                           // empty: TempDir(), read at the first creation
    std::function<Clock::time_point()> clock;  // empty: the system clock
    FlushQueue* queue = nullptr;               // where records above INFO ask for a flush
  };
  explicit FileSink(Options options);
  ~FileSink() override;

  bool Enabled(const Meta&) const override { return true; }
  Emitted Emit(const Meta& m, std::string_view line) override;

  // Writes out the buffers of the files of `threshold` and above; with `sync`, then commits
  // those files to disk (outside the lock, through descriptors duplicated under it).
  std::optional<Error> Flush(Severity threshold, bool sync);

  // Every file that severity `s` has had, oldest first (full paths).
  std::vector<std::string> Names(Severity s);
  // Sets the byte count of severity `s`'s current file, so tests can reach the size limit.
  void SetBytesForTest(Severity s, uint64_t n);

 private:
  struct SyncBuffer;
  Clock::time_point Now() const;
  Result<std::pair<int, std::string>> CreateFile(Severity s, Clock::time_point t);
  std::optional<Error> Rotate(SyncBuffer& b, Clock::time_point t);
  std::optional<Error> WriteLine(SyncBuffer& b, std::string_view line);

  Options options_;
  std::mutex mu_;
  std::optional<std::vector<std::string>> dirs_;  // fixed at the first creation
  std::unique_ptr<SyncBuffer> files_[kNumSeverities];
};

}  // namespace vexlo::base::log::internal::logsink
