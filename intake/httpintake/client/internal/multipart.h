// A multipart/form-data writer that streams the form into a sink, part by part.
//
//   MultipartWriter w(sink, RandomBoundary());
//   w.WriteField("key", "value");
//   w.CreateFormFile("file", "C:\\x\\a.bin");   // then Write() the content
//   w.Write(bytes);
//   w.Close();                                   // the closing boundary
//
// Each part opens with "--" and the boundary on a line of its own, then its headers, an empty
// line and its content; a line break separates a part's content from the next boundary line,
// and the form ends with "--", the boundary and "--". Lines end in CR LF.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "base/errors/errors.h"

namespace vexlo::intake::httpintake::client::internal {

// 30 random bytes from the system's cryptographic source, as 60 lower-case hex digits.
std::string RandomBoundary();

// A name or file name as it stands between double quotes in Content-Disposition: a backslash
// and a double quote are preceded by a backslash; CR and LF become %0D and %0A and every
// other control character is percent-encoded too, so that no name can end the header line.
std::string EscapeQuotes(std::string_view s);

class MultipartWriter {
 public:
  using Sink = std::function<Status(std::string_view)>;

  MultipartWriter(Sink sink, std::string boundary);

  const std::string& Boundary() const { return boundary_; }
  // "multipart/form-data; boundary=" and the boundary.
  std::string FormDataContentType() const;

  // A part holding one form field.
  Status WriteField(std::string_view name, std::string_view value);
  // Starts the file part; its content follows through Write.
  Status CreateFormFile(std::string_view field, std::string_view filename);
  // Content of the part that was started last.
  Status Write(std::string_view data);
  // Writes the closing boundary.
  Status Close();

 private:
  Status StartPart(std::string_view headers);

  Sink sink_;
  std::string boundary_;
  bool first_ = true;
};

}  // namespace vexlo::intake::httpintake::client::internal
