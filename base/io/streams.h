// Streams: the standard input, output and error streams a command writes through, so that
// tests can capture them. Standard output is flushed before anything is written to standard
// error, so merged output keeps its order. A failed write is an error, never a silent loss
// (SIGPIPE is ignored by the entry point).
#pragma once

#include <fmt/format.h>

#include <cstdio>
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

  errors::Status Out(std::string_view text);
  errors::Status Err(std::string_view text);
  template <typename... A>
  errors::Status Outf(fmt::format_string<A...> f, A&&... args) {
    return Out(fmt::format(f, std::forward<A>(args)...));
  }
  template <typename... A>
  errors::Status Errf(fmt::format_string<A...> f, A&&... args) {
    return Err(fmt::format(f, std::forward<A>(args)...));
  }
  errors::Status Flush();

  // One line of standard input without its line end; an error at the end of input.
  errors::Result<std::string> ReadLine();

  std::FILE* in() const { return in_; }
  std::FILE* out() const { return out_; }
  std::FILE* err() const { return err_; }

 private:
  std::FILE* in_;
  std::FILE* out_;
  std::FILE* err_;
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
