// Result rows: the records that commands print, as a borderless table or as one JSON array.
//
//   Table t{{{"ID", "ID"}, {"Name", "Name"}, {"CreateTime", "Creation Time"}}};
//   t.rows.push_back({std::string(id), std::string(name), Time{seconds}});
//   return Print(streams, t, StyleOf(json));
//
// Every column has a field name (the JSON key) and a title (the table header). Cells are
// texts, cells of several lines, yes/no values, integers (right-aligned number cells,
// shortened as 1.0K, 2.3M, ...) and points in time (UTC).
//
// The texts of cells come from the platform: the table shows each with its control characters
// escaped (base/text/strutils EscapeControls, a line feed too), so that no cell can drive the
// terminal; the line breaks of a cell of several lines are the command's own. JSON holds the
// texts as they are, escaped as JSON escapes them.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/errors/errors.h"
#include "base/io/streams.h"

namespace vexlo::cli::output {

// A point in time in UTC: seconds and nanoseconds since the start of 1970.
struct Time {
  int64_t seconds = 0;
  int32_t nanos = 0;
};

// A cell of several lines, one text each: in the table one under the other, in JSON one
// text with the lines joined by line feeds.
struct Lines {
  std::vector<std::string> lines;
};

using Cell = std::variant<std::string, bool, int64_t, Time, Lines>;

struct Column {
  std::string field;  // JSON key
  std::string title;  // table header, before upper-casing
};

struct Table {
  std::vector<Column> columns;
  std::vector<std::vector<Cell>> rows;
};

// The table text; empty when there are no rows.
std::string FormatTable(const Table& t);
// The same text given to `write` as it is made, in blocks of whole lines, each given once it
// holds kTableBlock bytes (the last one shorter): a table whose padding makes it far larger
// than its cells is never held whole. Stops at the first write that fails, with its error.
inline constexpr size_t kTableBlock = 64 * 1024;
using TableWriter = std::function<Status(std::string_view block)>;
Status WriteTable(const Table& t, const TableWriter& write);
// One JSON array of objects on one line, no newline after it; "[]" when there are no rows.
std::string EncodeJSON(const Table& t);
// How Print shows the rows: as the table, or as the JSON array.
enum class Style { kTable, kJSON };
// The style that a command's --json flag asks for.
inline Style StyleOf(bool json) { return json ? Style::kJSON : Style::kTable; }

// Prints the rows in `style` on standard output.
Status Print(base::io::Streams& streams, const Table& t, Style style);

// The pieces, for the commands that print single values the same way.
std::string HeaderTitle(std::string_view title);
std::string NumberCell(int64_t v);
// A point in time in UTC, for every int64 second (the date of base/time/civil.h): the year
// with at least four digits, and a minus sign before the years before year 0.
std::string TimeCell(Time t);  // "2023-01-02 03:04:05 +0000 UTC"
std::string RFC3339(Time t);   // "2023-01-02T03:04:05Z"
// Display columns of a text: wide East Asian characters count two, combining marks zero.
size_t DisplayWidth(std::string_view s);
// The rewrapping of a long cell into lines.
std::vector<std::string> WrapCell(std::string_view text);

}  // namespace vexlo::cli::output
