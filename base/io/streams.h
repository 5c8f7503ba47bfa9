// Streams: the standard input, output and error streams a command writes through, so that
// tests can capture them. Nothing is held back: each Out and Err goes out when it is called,
// to a descriptor with one write(2) of the whole text (more only when the system takes part
// of it; a non-blocking descriptor that is full is waited for, as a blocking one would be),
// one text at a time over both streams. So a caller that writes a line a call has handed every
// line to the system the moment its work is done, and with both streams on one file no text
// is ever cut by another. A signal that ends the process keeps every text written before it,
// but may cut the one being written: Linux ends a large write(2) early (a file's at a page
// boundary) once the process is being killed, so a long text, such as a block of table
// lines, can end mid-line. A failed write is an error, never a silent loss (SIGPIPE is
// ignored by the entry point): every write to standard output that fails is remembered, so
// that a run whose workers drop the results of their writes still fails at the end (Flush).
#pragma once

#include <fmt/core.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <mutex>
#include <string>
#include <string_view>

#include "base/errors/errors.h"

namespace vexlo::base::io {

class Streams {
 public:
  // The streams are not owned.
  Streams(std::FILE* in, std::FILE* out, std::FILE* err) : in_(in), out_(out), err_(err) {}

  // The process's own stdin, stdout and stderr.
  static Streams& Std();

  Status Out(std::string_view text);
  Status Err(std::string_view text);
  template <typename... A>
  Status Outf(fmt::format_string<A...> f, A&&... args) {
    return Out(fmt::format(f, std::forward<A>(args)...));
  }
  template <typename... A>
  Status Errf(fmt::format_string<A...> f, A&&... args) {
    return Err(fmt::format(f, std::forward<A>(args)...));
  }
  // Flushes what a stream without a descriptor (a test's) holds. Error: "write stdout:
  // <reason>" for this flush or for any write to standard output that failed before it (the
  // first one's reason), even when its result was dropped.
  Status Flush();
  // Whether a write to standard output failed because nothing reads it any more (EPIPE).
  bool OutClosed() const { return out_errno_.load() == EPIPE; }

  // One line of standard input without its line end; an error at the end of input.
  Result<std::string> ReadLine();

  std::FILE* in() const { return in_; }
  std::FILE* out() const { return out_; }
  std::FILE* err() const { return err_; }

 private:
  std::FILE* in_;
  std::FILE* out_;
  std::FILE* err_;
  // Taken for each write, on either stream.
  std::mutex write_mu_;
  // The reason of the first failed write to standard output; 0 while none failed.
  std::atomic<int> out_errno_{0};

  void NoteOutFailure(int err);
};

// Captured streams for tests: what was written to stdout and stderr, and a given stdin.
class CapturedStreams {
 public:
  explicit CapturedStreams(std::string_view input = {});
  ~CapturedStreams();
  CapturedStreams(const CapturedStreams&) = delete;
  CapturedStreams& operator=(const CapturedStreams&) = delete;

  Streams& streams() { return streams_; }
  std::string out();
  std::string err();

 private:
  std::string input_;
  char* out_buf_ = nullptr;
  size_t out_len_ = 0;
  char* err_buf_ = nullptr;
  size_t err_len_ = 0;
  Streams streams_;
};

}  // namespace vexlo::base::io
