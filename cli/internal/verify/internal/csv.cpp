/*
 * Turns comma-separated text into records in one left-to-right pass that stops at the first
 * malformed field. ReadCSV first copies the text with its line ends made uniform, then walks the
 * copy with an index and a Pos that move in step, so that a failure can name its line and column.
 * Records read before a failure are not returned.
 */
#include "cli/internal/verify/internal/csv.h"

#include <fmt/format.h>

#include <utility>

namespace vexlo::cli::verify::internal {

namespace {

// The reader's position, for messages: line and column (a byte count) both from 1.
struct Pos {
  int line = 1;
  int col = 1;
};

// A quoted field can carry the reader past the line its record began on; the message then names
// both lines.
Error ParseError(int record_line, Pos at, std::string_view what) {
  if (record_line != at.line) {
    return errors::New(fmt::format("record on line {}; parse error on line {}, column {}: {}",
                                   record_line, at.line, at.col, what));
  }
  return errors::New(fmt::format("parse error on line {}, column {}: {}", at.line, at.col, what));
}

constexpr std::string_view kBareQuote = "bare \" in non-quoted-field";
constexpr std::string_view kBadQuote = "extraneous or missing \" in quoted-field";

}  // namespace

Result<CSVRecords> ReadCSV(std::string_view text) {
  // Line ends: "\r\n" counts as "\n".
  std::string data;
  data.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    // This applies inside quotes too. A carriage return with no line feed after it stays as data.
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
    data.push_back(text[i]);
  }

  CSVRecords records;
  size_t i = 0;
  Pos pos;
  const size_t n = data.size();
  // The loops below move only through this; raising `i` alone would leave `pos` behind and make
  // later messages point at the wrong place.
  auto advance = [&](char c) {
    ++i;
    if (c == '\n') {
      ++pos.line;
      pos.col = 1;
    } else {
      ++pos.col;
    }
  };

  while (i < n) {
    // Tested only where a record would start. After a comma the line feed ends an empty last field
    // instead, so "a,\n" gives two fields.
    if (data[i] == '\n') {  // an empty line
      advance('\n');
      continue;
    }
    const int record_line = pos.line;
    CSVRecord record;
    for (;;) {
      std::string field;
      if (i < n && data[i] == '"') {
        advance('"');
        for (;;) {
          if (i >= n) return Fail(ParseError(record_line, pos, kBadQuote));
          const char c = data[i];
          if (c != '"') {
            field.push_back(c);
            advance(c);
            continue;
          }
          // Kept before stepping over the quote, so that `"ab"c` is reported at the quote, column
          // 4, and not at the c.
          const Pos quote_at = pos;
          advance('"');
          if (i < n && data[i] == '"') {  // a doubled quote
            field.push_back('"');
            advance('"');
            continue;
          }
          if (i >= n || data[i] == ',' || data[i] == '\n') break;
          return Fail(ParseError(record_line, quote_at, kBadQuote));
        }
      } else {
        while (i < n && data[i] != ',' && data[i] != '\n') {
          if (data[i] == '"') return Fail(ParseError(record_line, pos, kBareQuote));
          field.push_back(data[i]);
          advance(data[i]);
        }
      }
      record.push_back(std::move(field));
      if (i < n && data[i] == ',') {
        advance(',');
        continue;
      }
      if (i < n) advance('\n');
      break;
    }
    records.push_back(std::move(record));
  }
  return records;
}

}  // namespace vexlo::cli::verify::internal
