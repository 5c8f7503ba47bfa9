#include "base/io/streams.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "base/file/file.h"

namespace vexlo::base::io {
namespace {

errors::Status Write(std::FILE* f, std::string_view text, std::string_view name) {
  if (!text.empty() && std::fwrite(text.data(), 1, text.size(), f) != text.size()) {
    return errors::Fail(file::NewSystemError("write", std::string(name), errno));
  }
  return {};
}

}  // namespace

Streams& Streams::Std() {
  static Streams s(stdin, stdout, stderr);
  return s;
}

errors::Status Streams::Out(std::string_view text) { return Write(out_, text, "stdout"); }

errors::Status Streams::Err(std::string_view text) {
  std::fflush(out_);
  auto r = Write(err_, text, "stderr");
  std::fflush(err_);
  return r;
}

errors::Status Streams::Flush() {
  if (std::fflush(out_) != 0) {
    return errors::Fail(file::NewSystemError("write", "stdout", errno));
  }
  return {};
}

errors::Result<std::string> Streams::ReadLine() {
  std::string line;
  int c;
  bool any = false;
  while ((c = std::fgetc(in_)) != EOF) {
    any = true;
    if (c == '\n') break;
    line.push_back(static_cast<char>(c));
  }
  if (!any) return errors::Fail(errors::New("EOF"));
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
