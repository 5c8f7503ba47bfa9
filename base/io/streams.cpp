#include "base/io/streams.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "base/file/file.h"

namespace vexlo::base::io {
namespace {

Status WriteError(std::string_view name, int err) {
  return Fail(file::NewSystemError("write", std::string(name), err));
}

// Writes `text` to the stream `name`. A stream on a descriptor gets the text in one write(2)
// (another for what a partial write left, file::WriteAll), past stdio's buffer, which would cut the
// text at its block boundaries and keep the rest until the end; a stream without one (a test's
// memory stream) gets it through stdio, flushed. Error: "write <name>: <reason>".
Status Write(std::FILE* f, std::string_view text, const std::string& name) {
  if (const int fd = ::fileno(f); fd >= 0) return file::WriteAll(fd, text, name);
  if (!text.empty() && std::fwrite(text.data(), 1, text.size(), f) != text.size()) {
    return WriteError(name, errno != 0 ? errno : EIO);
  }
  if (std::fflush(f) != 0) return WriteError(name, errno != 0 ? errno : EIO);
  return {};
}

}  // namespace

Streams& Streams::Std() {
  static Streams s(stdin, stdout, stderr);
  return s;
}

void Streams::NoteOutFailure(int err) {
  int none = 0;
  out_errno_.compare_exchange_strong(none, err);
}

Status Streams::Out(std::string_view text) {
  std::lock_guard lock(write_mu_);
  Status written = Write(out_, text, "stdout");
  if (!written) NoteOutFailure(written.error().As<file::SystemError>()->errno_value());
  return written;
}

Status Streams::Err(std::string_view text) {
  std::lock_guard lock(write_mu_);
  return Write(err_, text, "stderr");
}

Status Streams::Flush() {
  if (std::fflush(out_) != 0) NoteOutFailure(errno != 0 ? errno : EIO);
  // A failed write that someone else made (another flush of the stream) leaves only the
  // stream's error state; its reason is gone.
  if (std::ferror(out_)) NoteOutFailure(EIO);
  if (const int err = out_errno_.load(); err != 0) return WriteError("stdout", err);
  return {};
}

Result<std::string> Streams::ReadLine() {
  std::string line;
  int c;
  bool any = false;
  while ((c = std::fgetc(in_)) != EOF) {
    any = true;
    if (c == '\n') break;
    line.push_back(static_cast<char>(c));
  }
  if (!any) return Fail(errors::New("EOF"));
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return line;
}

CapturedStreams::CapturedStreams(std::string_view input)
    : input_(input),
      streams_(input_.empty() ? std::fopen("/dev/null", "r")
                              : fmemopen(input_.data(), input_.size(), "r"),
               open_memstream(&out_buf_, &out_len_), open_memstream(&err_buf_, &err_len_)) {}

CapturedStreams::~CapturedStreams() {
  std::fclose(streams_.in());
  std::fclose(streams_.out());
  std::fclose(streams_.err());
  std::free(out_buf_);
  std::free(err_buf_);
}

std::string CapturedStreams::out() {
  std::fflush(streams_.out());
  return std::string(out_buf_, out_len_);
}

std::string CapturedStreams::err() {
  std::fflush(streams_.err());
  return std::string(err_buf_, err_len_);
}

}  // namespace vexlo::base::io
