/*
 * Turns a Table of typed cells into an aligned text table or a JSON array. For the table,
 * WriteTable makes two passes: the first turns every cell into display lines (CellText, then
 * CellLines) and finds each column's width, the second pads those lines and hands them out in
 * blocks. FormatTable and Print both go through WriteTable and differ in where the blocks go.
 * EncodeJSON takes the raw cells instead, so neither escaping for the terminal nor shortening of
 * numbers reaches JSON. Widths are counted in display columns, while the decision to wrap counts
 * bytes.
 */
#include "cli/internal/output/output.h"

#include <fmt/format.h>

#include <clocale>
#include <cwchar>

#include "base/text/strutils/strutils.h"
#include "base/time/civil.h"

namespace vexlo::cli::output {
namespace {

// In bytes: a one-line cell of 60 bytes stays whole, one of 61 goes through WrapCell.
constexpr size_t kWrapWidth = 60;

bool IsNumOrSpace(char c) { return (c >= '0' && c <= '9') || c == ' '; }

// Display width of one code point: from the C library's tables under a UTF-8 locale, set for
// this thread only.
int RuneWidth(char32_t r) {
  // ASCII needs no locale: printable characters take one column, controls (a tab too) none.
  if (r < 0x80) return r >= 0x20 && r != 0x7F ? 1 : 0;
  // Made once, on first use, and kept for the life of the process. If the C library has no such
  // locale, every code point past ASCII counts one column.
  static const locale_t utf8 = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(0));
  if (utf8 == static_cast<locale_t>(0)) return 1;
  const locale_t old = uselocale(utf8);
  const int w = wcwidth(static_cast<wchar_t>(r));
  // The thread's earlier locale has to come back before returning, or later C library calls on
  // this thread would run under this one.
  uselocale(old);
  // wcwidth gives -1 for what it calls unprintable; counting that as one keeps the sum in
  // DisplayWidth from wrapping around as an unsigned value.
  return w < 0 ? 1 : w;
}

// The lines of a cell of several lines joined by line feeds, each line through `line`.
template <typename Line>
std::string Joined(const Lines& l, const Line& line) {
  std::string out;
  for (size_t i = 0; i < l.lines.size(); ++i) {
    if (i > 0) out += '\n';
    out += line(l.lines[i]);
  }
  return out;
}

// The cell as the table shows it, before it is split into lines and wrapped.
std::string CellText(const Cell& c) {
  struct Visitor {
    std::string operator()(const std::string& s) const { return base::text::EscapeControls(s); }
    std::string operator()(const Lines& l) const {
      // Each line is escaped before the joining: escaping the joined text would also escape the
      // line feeds that SplitLines needs to find.
      return Joined(l, [](const std::string& s) { return base::text::EscapeControls(s); });
    }
    std::string operator()(bool b) const { return b ? "Yes" : "No"; }
    std::string operator()(int64_t v) const { return NumberCell(v); }
    std::string operator()(Time t) const { return TimeCell(t); }
  };
  return std::visit(Visitor{}, c);
}

// Gives at least one line: an empty text yields one empty line, and a line feed at the end yields
// an empty last line.
std::vector<std::string> SplitLines(const std::string& s) {
  std::vector<std::string> lines;
  size_t start = 0;
  for (size_t pos; (pos = s.find('\n', start)) != std::string::npos; start = pos + 1) {
    lines.push_back(s.substr(start, pos - start));
  }
  lines.push_back(s.substr(start));
  return lines;
}

std::vector<std::string> CellLines(const std::string& text) {
  // A cell that already has line breaks keeps its own layout however long its lines are. A text
  // cell can't have any here, since its line feeds were escaped, so a long one is wrapped.
  if (text.size() > kWrapWidth && text.find('\n') == std::string::npos) return WrapCell(text);
  return SplitLines(text);
}

void Pad(std::string& out, std::string_view text, size_t width, bool right) {
  const size_t w = DisplayWidth(text);
  // The comparison guards the unsigned subtraction: a text wider than the column gets no padding
  // and is not cut.
  const size_t fill = width > w ? width - w : 0;
  if (right) out.append(fill, ' ');
  out += text;
  if (!right) out.append(fill, ' ');
}

}  // namespace

std::string HeaderTitle(std::string_view title) {
  std::string out(title);
  // Works in place from left to right, so the left neighbour of a point may already have been
  // changed to a space, while the right one is still as given. In "a.b" the point has letters
  // around it and becomes a space.
  for (size_t i = 0; i < out.size(); ++i) {
    if (out[i] == '_') {
      out[i] = ' ';
    } else if (out[i] == '.') {
      // A point inside a number ("v1.2") stays.
      const bool left = i == 0 || IsNumOrSpace(out[i - 1]);
      const bool right = i + 1 == out.size() || IsNumOrSpace(out[i + 1]);
      if (!left || !right) out[i] = ' ';
    }
  }
  for (char& c : out) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return out;
}

std::string NumberCell(int64_t v) {
  if (v > -1000 && v < 1000) return std::to_string(v);
  // Negating after the conversion to unsigned also works for INT64_MIN, whose magnitude does not
  // fit an int64.
  const uint64_t magnitude = v < 0 ? 0 - static_cast<uint64_t>(v) : static_cast<uint64_t>(v);
  const std::string digits = std::to_string(magnitude);
  // Number of three-digit groups, rounded up: 2345678 has 7 digits, so 3 groups and the suffix M.
  // The lead is then 7 - 6 = 1 digit, and the next digit follows the point: 2.3M. Further digits
  // are dropped, not rounded.
  const size_t groups = (digits.size() + 2) / 3;
  static constexpr const char* kSuffix[] = {"", "", "K", "M", "B", "T"};
  // Must come before kSuffix is indexed, as its last entry is for 5 groups; from 16 digits on the
  // number is shown in full.
  if (groups >= 6) return std::to_string(v);
  const size_t lead = digits.size() - (groups - 1) * 3;
  return fmt::format("{}{}.{}{}", v < 0 ? "-" : "", digits.substr(0, lead), digits[lead],
                     kSuffix[groups]);
}

std::string TimeCell(Time t) {
  const base::time::CivilTime c = base::time::UTC(t.seconds);
  return fmt::format("{}-{:02}-{:02} {:02}:{:02}:{:02} +0000 UTC", c.YearText(), c.month, c.day,
                     c.hour, c.minute, c.second);
}

std::string RFC3339(Time t) {
  const base::time::CivilTime c = base::time::UTC(t.seconds);
  std::string out = fmt::format("{}-{:02}-{:02}T{:02}:{:02}:{:02}", c.YearText(), c.month, c.day,
                                c.hour, c.minute, c.second);
  if (t.nanos > 0) {
    // Padded to nine digits so that leading zeros count: 5000000 gives "005000000", then ".005".
    // The trimming stops because a positive value has a digit other than zero.
    std::string frac = fmt::format("{:09}", t.nanos);
    while (frac.back() == '0') frac.pop_back();
    out += "." + frac;
  }
  return out + "Z";
}

size_t DisplayWidth(std::string_view s) {
  size_t width = 0;
  while (!s.empty()) {
    size_t n;
    const char32_t r = base::text::DecodeRune(s, n);
    width += static_cast<size_t>(RuneWidth(r));
    s.remove_prefix(n);
  }
  return width;
}

std::vector<std::string> WrapCell(std::string_view text) {
  std::vector<std::string> words;
  size_t start = 0;
  // Splits at every single space, so a run of spaces gives empty words, and there is at least one
  // word even for an empty text.
  for (size_t pos; (pos = text.find(' ', start)) != std::string_view::npos; start = pos + 1) {
    words.emplace_back(text.substr(start, pos - start));
  }
  words.emplace_back(text.substr(start));

  std::vector<std::string> lines;
  std::string line = words[0];
  // Room is counted in bytes, as the rule that triggers the wrap is.
  long room = static_cast<long>(kWrapWidth) - static_cast<long>(words[0].size());
  for (size_t i = 1; i < words.size(); ++i) {
    const long len = static_cast<long>(words[i].size());
    if (room >= len + 1) {
      line += " " + words[i];
      room -= len + 2;
    } else {
      lines.push_back(std::move(line));
      line = words[i];
      room = static_cast<long>(kWrapWidth) - len;
    }
  }
  lines.push_back(std::move(line));
  return lines;
}

std::string FormatTable(const Table& t) {
  std::string out;
  (void)WriteTable(t, [&out](std::string_view block) -> Status {
    out += block;
    return {};
  });
  return out;
}

Status WriteTable(const Table& t, const TableWriter& write) {
  if (t.rows.empty()) return {};
  const size_t ncol = t.columns.size();
  std::vector<std::string> headers;
  for (const Column& c : t.columns) headers.push_back(HeaderTitle(c.title));
  std::vector<size_t> widths(ncol, 0);
  for (size_t i = 0; i < ncol; ++i) widths[i] = DisplayWidth(headers[i]);
  // With more than three rows the first title carries the row count, and its column is one wider
  // than that title.
  if (t.rows.size() > 3 && ncol > 0) {
    headers[0] += fmt::format(" ({})", t.rows.size());
    widths[0] = DisplayWidth(headers[0]) + 1;
  }

  struct Prepared {
    std::vector<std::vector<std::string>> cells;  // lines per cell
    size_t height = 1;
  };
  std::vector<Prepared> rows;
  rows.reserve(t.rows.size());
  for (const auto& row : t.rows) {
    Prepared p;
    for (size_t i = 0; i < ncol; ++i) {
      // A row shorter than the columns is filled with blank cells; cells beyond the last column
      // are ignored.
      std::vector<std::string> lines =
          i < row.size() ? CellLines(CellText(row[i])) : std::vector<std::string>{""};
      for (const auto& l : lines) widths[i] = std::max(widths[i], DisplayWidth(l));
      p.height = std::max(p.height, lines.size());
      p.cells.push_back(std::move(lines));
    }
    rows.push_back(std::move(p));
  }

  // The widths are known: the lines are made into a block that goes out whenever it holds
  // kTableBlock bytes, so that the memory held is that of the cells and one block, however
  // far the padding multiplies them.
  std::string out;
  auto line = [&](auto cell_text, auto is_right) -> Status {
    out += ' ';
    for (size_t i = 0; i < ncol; ++i) {
      out += ' ';
      Pad(out, cell_text(i), widths[i], is_right(i));
      out += i + 1 < ncol ? "  " : " ";
    }
    out += " \n";
    if (out.size() < kTableBlock) return {};
    // The block is a view of `out`, which is cleared right after, so a writer that wants to keep
    // the text has to copy it.
    Status written = write(out);
    out.clear();
    return written;
  };
  if (Status st = line([&](size_t i) -> std::string_view { return headers[i]; },
                       [](size_t) { return false; });
      !st) {
    return st;
  }
  out += ' ';
  for (size_t i = 0; i < ncol; ++i) {
    // Two more dashes than the width cover the space on either side of the cell, which keeps the
    // rule as long as the other lines.
    out.append(widths[i] + 2, '-');
    out += ' ';
  }
  out += '\n';
  for (size_t r = 0; r < rows.size(); ++r) {
    for (size_t l = 0; l < rows[r].height; ++l) {
      Status st = line(
          [&](size_t i) -> std::string_view {
            const auto& lines = rows[r].cells[i];
            return l < lines.size() ? std::string_view(lines[l]) : std::string_view();
          },
          [&](size_t i) {
            // Alignment follows the cell's own type, not the column's, and the size check keeps
            // filled-in cells of short rows from being read.
            return i < t.rows[r].size() && std::holds_alternative<int64_t>(t.rows[r][i]);
          });
      if (!st) return st;
    }
  }
  if (out.empty()) return {};
  return write(out);
}

std::string EncodeJSON(const Table& t) {
  using base::text::AppendHTMLSafeJSONString;
  std::string out = "[";
  for (size_t r = 0; r < t.rows.size(); ++r) {
    if (r > 0) out += ',';
    out += '{';
    // A row shorter than the columns leaves its last keys out of the object.
    for (size_t i = 0; i < t.columns.size() && i < t.rows[r].size(); ++i) {
      if (i > 0) out += ',';
      AppendHTMLSafeJSONString(out, t.columns[i].field);
      out += ':';
      const Cell& c = t.rows[r][i];
      if (const auto* s = std::get_if<std::string>(&c)) {
        AppendHTMLSafeJSONString(out, *s);
      } else if (const auto* l = std::get_if<Lines>(&c)) {
        AppendHTMLSafeJSONString(out, Joined(*l, [](const std::string& s) { return s; }));
      } else if (const auto* b = std::get_if<bool>(&c)) {
        out += *b ? "true" : "false";
      } else if (const auto* v = std::get_if<int64_t>(&c)) {
        out += std::to_string(*v);
      } else {
        // Time is the one type left here; a type added to Cell needs its own branch above, or
        // std::get throws.
        AppendHTMLSafeJSONString(out, RFC3339(std::get<Time>(c)));
      }
    }
    out += '}';
  }
  return out + "]";
}

Status Print(base::io::Streams& streams, const Table& t, Style style) {
  if (style == Style::kJSON) return streams.Out(EncodeJSON(t));
  return WriteTable(t, [&streams](std::string_view block) { return streams.Out(block); });
}

}  // namespace vexlo::cli::output
