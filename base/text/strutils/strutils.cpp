/*
 * Reads UTF-8 text one code point at a time and writes it back with the misleading or active
 * characters escaped, for messages and for JSON. DecodeRune is the step that the validity check
 * and both escaping loops share: each loop decodes a rune, deals with it and drops as many bytes
 * as the decoder reported. A byte that cannot be decoded comes back as kRuneError with size 1, and
 * the size is what tells it from a genuine U+FFFD. Case folding and trimming work on single bytes
 * and never decode.
 */
#include "base/text/strutils/strutils.h"

#include <fmt/format.h>

#include <algorithm>
#include <iterator>
#include <utility>

namespace vexlo::base::text {

char32_t DecodeRune(std::string_view s, size_t& size) {
  const auto b0 = static_cast<unsigned char>(s[0]);
  // Set before any check, so that every error return below leaves size at 1: a caller's loop then
  // always advances, and looks at the next byte afresh.
  size = 1;
  if (b0 < 0x80) return b0;
  int n;
  char32_t r, min;
  // 0x80 to 0xBF are continuation bytes, and 0xC0 and 0xC1 could only begin overlong forms of
  // ASCII, so two-byte leads start at 0xC2.
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    n = 1, r = b0 & 0x1F, min = 0x80;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    n = 2, r = b0 & 0x0F, min = 0x800;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    n = 3, r = b0 & 0x07, min = 0x10000;
  } else {
    return kRuneError;
  }
  if (s.size() < static_cast<size_t>(n) + 1) return kRuneError;
  for (int i = 1; i <= n; ++i) {
    const auto b = static_cast<unsigned char>(s[i]);
    if ((b & 0xC0) != 0x80) return kRuneError;
    // Each continuation byte adds six bits: C3 A9 starts with r = 3 and ends as 3 << 6 | 0x29 =
    // 0xE9.
    r = (r << 6) | (b & 0x3F);
  }
  // The lead byte does not rule these out: E0 80 80 gives 0, below min; F4 90 80 80 gives
  // 0x110000, past the last code point; ED A0 80 gives the surrogate 0xD800.
  if (r < min || r > 0x10FFFF || (r >= 0xD800 && r <= 0xDFFF)) return kRuneError;
  size = n + 1;
  return r;
}

bool ValidUTF8(std::string_view s) {
  while (!s.empty()) {
    size_t n;
    if (DecodeRune(s, n) == kRuneError && n == 1) {
      // A literal U+FFFD is three bytes long; a one-byte result is always invalid.
      return false;
    }
    s.remove_prefix(n);
  }
  return true;
}

void AppendRune(std::string& out, char32_t r) {
  if (r < 0x80) {
    out.push_back(static_cast<char>(r));
  } else if (r < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (r >> 6)));
    out.push_back(static_cast<char>(0x80 | (r & 0x3F)));
  } else if (r < 0x10000) {
    // For example, U+65E5 becomes E6 97 A5.
    out.push_back(static_cast<char>(0xE0 | (r >> 12)));
    out.push_back(static_cast<char>(0x80 | ((r >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (r & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (r >> 18)));
    out.push_back(static_cast<char>(0x80 | ((r >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((r >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (r & 0x3F)));
  }
}

std::string Lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    // A plain range test ignores the locale and leaves the bytes of multi-byte characters alone,
    // as they are all 0x80 or above.
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

std::string Upper(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return out;
}

std::string_view Trim(std::string_view s, std::string_view cut) {
  size_t begin = s.find_first_not_of(cut);
  // All of `s` is in `cut`, or it is empty: the result is an empty view at the end of `s`, still
  // pointing into it.
  if (begin == std::string_view::npos) return s.substr(s.size());
  return TrimRight(s.substr(begin), cut);
}

std::string_view TrimRight(std::string_view s, std::string_view cut) {
  size_t last = s.find_last_not_of(cut);
  return s.substr(0, last == std::string_view::npos ? 0 : last + 1);
}

namespace {

// The invisible characters that reorder or hide text without showing themselves: the bidi
// marks, embeddings, overrides and isolates, the zero-width spaces and joiners, the word joiner,
// the byte order mark and the line and paragraph separators. Printed as they are, they make a
// name read as another ("\u202eexe.yara" shows as "aray.exe").
bool IsInvisibleFormat(char32_t r) {
  return r == 0x061C || (r >= 0x200B && r <= 0x200F) || (r >= 0x2028 && r <= 0x202E) ||
         r == 0x2060 || (r >= 0x2066 && r <= 0x2069) || r == 0xFEFF;
}

}  // namespace

void AppendHTMLSafeJSONString(std::string& out, std::string_view s) {
  // The characters with a short escape; the others that need one get \uXXXX.
  static constexpr std::pair<char32_t, std::string_view> kShort[] = {
      {'"', "\\\""}, {'\\', "\\\\"}, {'\n', "\\n"}, {'\r', "\\r"}, {'\t', "\\t"}};
  static constexpr char kHex[] = "0123456789abcdef";
  out += '"';
  while (!s.empty()) {
    size_t n;
    const char32_t r = DecodeRune(s, n);
    const auto* short_form =
        std::ranges::find(kShort, r, &std::pair<char32_t, std::string_view>::first);
    if (short_form != std::end(kShort)) {
      out += short_form->second;
    } else if (r < 0x20 || (r >= 0x7F && r <= 0x9F) || r == '<' || r == '>' || r == '&' ||
               IsInvisibleFormat(r) ||
               (r == kRuneError && n == 1)) {  // an invalid byte stands as U+FFFD
      out += "\\u";
      // Four digits, highest first, so '<' gives 003c. They are enough because every rune that
      // reaches this branch is at most 0xFFFF; no surrogate pair is needed.
      for (int shift = 12; shift >= 0; shift -= 4) out += kHex[(r >> shift) & 0xF];
    } else {
      out.append(s.substr(0, n));
    }
    s.remove_prefix(n);
  }
  out += '"';
}

namespace {

enum class Escape { kQuoted, kControls };

// Appends `s` with the escapes of Quote (kQuoted: `"` and `\` too) or of EscapeControls
// (kControls: tab kept).
void AppendEscaped(std::string& out, std::string_view s, Escape mode) {
  static constexpr std::pair<char32_t, std::string_view> kShort[] = {
      {'\a', "\\a"}, {'\b', "\\b"}, {'\f', "\\f"}, {'\n', "\\n"},
      {'\r', "\\r"}, {'\t', "\\t"}, {'\v', "\\v"}};
  while (!s.empty()) {
    size_t n;
    const char32_t r = DecodeRune(s, n);
    const auto* short_form =
        std::ranges::find(kShort, r, &std::pair<char32_t, std::string_view>::first);
    // Tested first: further down, an invalid byte would look like an ordinary U+FFFD and be copied
    // raw. The byte itself is printed, not the rune that replaces it.
    if (r == kRuneError && n == 1) {
      out += fmt::format("\\x{:02x}", static_cast<unsigned char>(s[0]));
    } else if (mode == Escape::kQuoted && (r == '"' || r == '\\')) {
      out += '\\';
      out += static_cast<char>(r);
    } else if (r == '\t' && mode == Escape::kControls) {
      // This branch has to precede the table lookup, which would turn the tab into \t.
      out += '\t';
    } else if (short_form != std::end(kShort)) {
      out += short_form->second;
    } else if (r < 0x20 || r == 0x7F) {
      out += fmt::format("\\x{:02x}", static_cast<unsigned>(r));
    } else if ((r >= 0x80 && r <= 0x9F) || IsInvisibleFormat(r)) {
      out += fmt::format("\\u{:04x}", static_cast<unsigned>(r));
    } else {
      out.append(s.substr(0, n));
    }
    s.remove_prefix(n);
  }
}

}  // namespace

std::string Quote(std::string_view s) {
  std::string out;
  out.reserve(s.size() + 2);
  out.push_back('"');
  AppendEscaped(out, s, Escape::kQuoted);
  out.push_back('"');
  return out;
}

std::string EscapeControls(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  AppendEscaped(out, s, Escape::kControls);
  return out;
}

}  // namespace vexlo::base::text
