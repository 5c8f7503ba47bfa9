/*
 * Builds a multipart/form-data body and passes it on to the sink piece by piece, without holding
 * the content. StartPart writes the boundary line and headers for both kinds of part, Write adds
 * content, and Close ends the form. A sink error is returned by the call that met it.
 */
#include "intake/httpintake/client/internal/multipart.h"

#include <fmt/format.h>
#include <openssl/rand.h>

namespace vexlo::intake::httpintake::client::internal {

std::string RandomBoundary() {
  unsigned char bytes[30];
  if (RAND_bytes(bytes, sizeof bytes) != 1) {
    // The system's random source failing is not something the program can go on from.
    std::abort();
  }
  std::string out;
  out.reserve(2 * sizeof bytes);
  for (unsigned char b : bytes) out += fmt::format("{:02x}", b);
  return out;
}

std::string EscapeQuotes(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (char c : s) {
    // As a signed char, the bytes of a UTF-8 character would be negative, pass the test below 0x20
    // and be percent-encoded.
    const auto u = static_cast<unsigned char>(c);
    if (c == '\\' || c == '"') {
      out.push_back('\\');
      out.push_back(c);
    } else if (u < 0x20 || u == 0x7f) {
      out += fmt::format("%{:02X}", u);
    } else {
      out.push_back(c);
    }
  }
  return out;
}

MultipartWriter::MultipartWriter(Sink sink, std::string boundary)
    : sink_(std::move(sink)), boundary_(std::move(boundary)) {}

std::string MultipartWriter::FormDataContentType() const {
  return "multipart/form-data; boundary=" + boundary_;
}

Status MultipartWriter::StartPart(std::string_view headers) {
  // The line break that ends a part's content is written with the next boundary, so Write need not
  // know which piece is the last. The first boundary has no content before it.
  std::string head = first_ ? "--" : "\r\n--";
  first_ = false;
  head += boundary_;
  head += "\r\n";
  head += headers;
  head += "\r\n";
  return sink_(head);
}

Status MultipartWriter::WriteField(std::string_view name, std::string_view value) {
  if (auto s = StartPart(
          fmt::format("Content-Disposition: form-data; name=\"{}\"\r\n", EscapeQuotes(name)));
      !s) {
    return s;
  }
  return Write(value);
}

Status MultipartWriter::CreateFormFile(std::string_view field, std::string_view filename) {
  return StartPart(
      fmt::format("Content-Disposition: form-data; name=\"{}\"; filename=\"{}\"\r\n"
                  "Content-Type: application/octet-stream\r\n",
                  EscapeQuotes(field), EscapeQuotes(filename)));
}

Status MultipartWriter::Write(std::string_view data) {
  if (data.empty()) return {};
  return sink_(data);
}

Status MultipartWriter::Close() {
  // With no part written, the whole form is just the closing boundary line.
  std::string tail = first_ ? "--" : "\r\n--";
  tail += boundary_;
  tail += "--\r\n";
  return sink_(tail);
}

}  // namespace vexlo::intake::httpintake::client::internal
