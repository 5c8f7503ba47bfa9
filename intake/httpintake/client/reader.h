// The byte sources that the HTTP intake client sends a file's content from: the interface, a
// reader of a std::istream and a reader of bytes held in memory. Apart from the client, so that
// code that only hands content over needs none of the client's schema.
//
//   StringReader content("abc");
//   Result<size_t> got = content.Read(buf, sizeof buf);  // 3, then 0 at the end
//   content.Rewind();                                    // "abc" again
#pragma once

#include <cstddef>
#include <iosfwd>
#include <string_view>

#include "base/errors/errors.h"

namespace vexlo::intake::httpintake::client {

// A sequential byte source: Read fills up to `n` bytes and returns how many, 0 at the end.
// Rewind goes back to where the source started, so that its bytes can be read again (for a
// request that goes again on another connection); a source that cannot go back fails, as the
// default does.
class Reader {
 public:
  virtual ~Reader() = default;
  virtual Result<size_t> Read(char* buf, size_t n) = 0;
  virtual Status Rewind();
};

// Reads a std::istream from where it stood when the reader was made to its end.
class IstreamReader final : public Reader {
 public:
  explicit IstreamReader(std::istream& in);
  Result<size_t> Read(char* buf, size_t n) override;
  Status Rewind() override;

 private:
  std::istream& in_;
  std::streampos start_;  // -1 for a stream that cannot tell where it stands
};

// Reads a byte string held in memory.
class StringReader final : public Reader {
 public:
  explicit StringReader(std::string_view data) : data_(data), rest_(data) {}
  Result<size_t> Read(char* buf, size_t n) override;
  Status Rewind() override;

 private:
  std::string_view data_;
  std::string_view rest_;
};

}  // namespace vexlo::intake::httpintake::client
