// The comma-separated-values reader of the local checks (`verify`) on any text: it ends
// without a crash, in records or an error. Records it reads, written back with every field in
// double quotes (a quote doubled) and a line feed after each record, read back as the same
// records. A field that holds a carriage return before a line feed is the one exception: line
// ends lose that carriage return when read, inside quotes too, so such records are left out.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "cli/internal/verify/internal/csv.h"

namespace verify = ::vexlo::cli::verify::internal;

namespace {

// `records` with every field quoted.
std::string WriteQuoted(const verify::CSVRecords& records) {
  std::string out;
  for (const verify::CSVRecord& record : records) {
    for (size_t i = 0; i < record.size(); ++i) {
      if (i > 0) out += ',';
      out += '"';
      for (char c : record[i]) {
        if (c == '"') out += '"';
        out += c;
      }
      out += '"';
    }
    out += '\n';
  }
  return out;
}

[[noreturn]] void Fail(const char* what, const std::string& text) {
  std::fprintf(stderr, "%s:\n%s\n", what, text.c_str());
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto records = verify::ReadCSV(text);
  if (!records) return 0;
  verify::CSVRecords kept;
  for (verify::CSVRecord& record : *records) {
    if (record.empty()) Fail("a record without fields", std::string(text));
    bool crlf = false;
    for (const std::string& field : record) crlf = crlf || field.find("\r\n") != std::string::npos;
    if (!crlf) kept.push_back(std::move(record));
  }
  const std::string written = WriteQuoted(kept);
  auto back = verify::ReadCSV(written);
  if (!back)
    Fail(("written records do not read back (" + back.error().message() + ")").c_str(), written);
  if (*back != kept) Fail("written records read back otherwise", written);
  return 0;
}
