/*
 * Turns the source text into tokens on demand and holds the character tests, the keyword list and
 * the wording of syntax errors. Lex reads one token at the current position; Next consumes it,
 * while Peek caches it with the position after it and rewinds. Regular expressions and hex strings
 * have other lexical rules, so their readers work on the raw characters, and a cached token must
 * be dropped before they start. Most bad input becomes an error token, which turns into a recorded
 * error when the grammar rejects it.
 */
#include <fmt/format.h>

#include <algorithm>
#include <limits>
#include <optional>
#include <utility>

#include "base/text/strutils/strutils.h"
#include "cli/internal/yara/syntax/internal/grammar.h"

namespace vexlo::cli::yara::syntax::internal {
namespace {

// The words of the language; none of them can name a rule, a tag or a meta key.
constexpr std::string_view kKeywords[] = {
    "all",       "and",         "any",      "ascii",     "at",         "base64",  "base64wide",
    "condition", "contains",    "defined",  "endswith",  "entrypoint", "false",   "filesize",
    "for",       "fullword",    "global",   "icontains", "iendswith",  "iequals", "import",
    "in",        "include",     "int16",    "int16be",   "int32",      "int32be", "int8",
    "int8be",    "istartswith", "matches",  "meta",      "nocase",     "none",    "not",
    "of",        "or",          "private",  "rule",      "startswith", "strings", "them",
    "true",      "uint16",      "uint16be", "uint32",    "uint32be",   "uint8",   "uint8be",
    "wide",      "with",        "xor",
};

}  // namespace

// The comparison is case-sensitive: "all" is a keyword, "All" is an identifier.
bool IsKeyword(std::string_view word) {
  return std::find(std::begin(kKeywords), std::end(kKeywords), word) != std::end(kKeywords);
}

// The keywords that read a value from the scanned data; in a condition they are called like
// functions.
bool IsIntegerFunction(std::string_view word) {
  static constexpr std::string_view kFunctions[] = {"int8",    "int16",   "int32",    "uint8",
                                                    "uint16",  "uint32",  "int8be",   "int16be",
                                                    "int32be", "uint8be", "uint16be", "uint32be"};
  return std::find(std::begin(kFunctions), std::end(kFunctions), word) != std::end(kFunctions);
}

// Written as ASCII ranges, so the result does not depend on the locale, and bytes above 0x7F are
// never letters, whether char is signed or not.
bool IsIdentStart(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsIdentChar(char c) { return IsIdentStart(c) || IsDigit(c); }
bool IsHexDigit(char c) { return IsDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
// The caller must have checked the digit, since any other character gives a meaningless number.
// 'f' gives 15.
int HexValue(char c) {
  if (IsDigit(c)) return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return c - 'A' + 10;
}
bool IsSpace(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f';
}

// Keywords pass as well; a caller that must exclude them has to ask IsKeyword too.
bool IsIdentifier(std::string_view s) {
  if (s.empty() || !IsIdentStart(s[0])) return false;
  return std::all_of(s.begin(), s.end(), IsIdentChar);
}

std::string Describe(const Token& t) {
  switch (t.kind) {
    case Tok::kEnd:
      return "end of input";
    case Tok::kError:
      return t.value;
    case Tok::kIdent:
      return fmt::format("{} \"{}\"", IsKeyword(t.text) ? "keyword" : "identifier", t.text);
    case Tok::kText:
      return "text string";
    case Tok::kNumber:
      return fmt::format("number {}", t.text);
    case Tok::kStringId:
    case Tok::kStringCount:
    case Tok::kStringOffset:
    case Tok::kStringLength:
      return fmt::format("string identifier \"{}\"", t.text);
    case Tok::kPunct:
      return fmt::format("\"{}\"", t.text);
  }
  return "token";
}

// ---- the Parser's errors, characters and tokens ----

std::string Parser::Unexpected(const Token& t, std::string_view expected) {
  if (t.kind == Tok::kError) return t.value;
  if (expected.empty()) return fmt::format("unexpected {}", Describe(t));
  return fmt::format("unexpected {}, expected {}", Describe(t), expected);
}

// Returns false only for an unterminated block comment, with the error recorded. A line comment
// may end with the input.
bool Parser::SkipSpace() {
  for (;;) {
    if (AtEnd()) return true;
    char c = Cur();
    if (IsSpace(c)) {
      Advance();
    } else if (c == '/' && At(1) == '/') {
      while (!AtEnd() && Cur() != '\n') Advance();
    } else if (c == '/' && At(1) == '*') {
      // Kept because the search may run to the end of the input, while the error should name the
      // line where the comment opens.
      int start = line_;
      Advance();
      Advance();
      while (!AtEnd() && !(Cur() == '*' && At(1) == '/')) Advance();
      if (AtEnd()) return SetError(start, "unterminated comment");
      Advance();
      Advance();
    } else {
      return true;
    }
  }
}

Token Parser::Lex() {
  Token t;
  if (!SkipSpace()) {
    // A false return means that error_ is set, so it can be read here. It holds the first error of
    // the parse, as later ones do not replace it.
    t.kind = Tok::kError;
    t.value = error_->second;
    t.line = error_->first;
    return t;
  }
  t.begin = pos_;
  t.line = line_;
  auto finish = [&](Tok kind) {
    t.kind = kind;
    t.end = pos_;
    // The text is a view into the source, which must outlive the token.
    t.text = src_.substr(t.begin, t.end - t.begin);
    return t;
  };
  auto fail = [&](std::string reason) {
    t.kind = Tok::kError;
    t.value = std::move(reason);
    t.end = pos_;
    return t;
  };
  // Tested by position, because Cur() gives '\0' both at the end and for a zero byte in the
  // source. The position does not move, so further calls give kEnd again.
  if (AtEnd()) return finish(Tok::kEnd);
  char c = Cur();
  if (IsIdentStart(c)) {
    while (IsIdentChar(Cur())) Advance();
    return finish(Tok::kIdent);
  }
  // "!=" is left for the operators below. The name may be empty, as in a bare "$".
  if (c == '$' || c == '#' || c == '@' || (c == '!' && At(1) != '=')) {
    Advance();
    while (IsIdentChar(Cur())) Advance();
    // Only "$" takes a wildcard; in "#a*2" the star remains a multiplication.
    if (c == '$' && Cur() == '*') Advance();
    return finish(c == '$'   ? Tok::kStringId
                  : c == '#' ? Tok::kStringCount
                  : c == '@' ? Tok::kStringOffset
                             : Tok::kStringLength);
  }
  if (c == '"') {
    Advance();
    for (;;) {
      // A text string cannot span lines.
      if (AtEnd() || Cur() == '\n') return fail("unterminated text string");
      char d = Cur();
      if (d == '"') {
        Advance();
        return finish(Tok::kText);
      }
      if (d != '\\') {
        t.value.push_back(d);
        Advance();
        continue;
      }
      // At() gives '\0' past the end, so a backslash as the last character falls into the default
      // case.
      char e = At(1);
      switch (e) {
        case '"':
        case '\\':
          t.value.push_back(e);
          break;
        case 'n':
          t.value.push_back('\n');
          break;
        case 't':
          t.value.push_back('\t');
          break;
        case 'r':
          t.value.push_back('\r');
          break;
        case 'x':
          if (!IsHexDigit(At(2)) || !IsHexDigit(At(3))) {
            return fail("illegal escape sequence in text string");
          }
          // "\x4A" gives 4 * 16 + 10 = 74, the letter J. The two extra steps cover the digits; the
          // pair after the switch covers the backslash and the x.
          t.value.push_back(static_cast<char>(HexValue(At(2)) * 16 + HexValue(At(3))));
          Advance();
          Advance();
          break;
        default:
          return fail("illegal escape sequence in text string");
      }
      Advance();
      Advance();
    }
  }
  if (IsDigit(c)) return LexNumber(t, finish, fail);
  // Tried before the single characters, or "<=" would come out as "<" and "=".
  static constexpr std::string_view kTwo[] = {"==", "!=", "<=", ">=", "<<", ">>", ".."};
  for (std::string_view op : kTwo) {
    if (src_.substr(pos_, 2) == op) {
      Advance();
      Advance();
      return finish(Tok::kPunct);
    }
  }
  // The slash is not among them: outside comments it only opens a regular expression, which the
  // parser asks for through RawStartsWith.
  if (std::string_view("()[]{},:=<>+-*\\%&|^~.").find(c) != std::string_view::npos) {
    Advance();
    return finish(Tok::kPunct);
  }
  Advance();
  return fail(fmt::format("unexpected character \"{}\"", c));
}

template <typename Finish, typename Fail>
Token Parser::LexNumber(Token& t, Finish& finish, Fail& fail) {
  // Reads digits of the given base; gives no value if there are none or if the number exceeds
  // int64_t.
  auto accumulate = [&](int base, auto is_digit) -> std::optional<int64_t> {
    int64_t v = 0;
    bool any = false;
    bool overflow = false;
    while (is_digit(Cur())) {
      int d = HexValue(Cur());
      // Tests before multiplying, so v itself never overflows. With v = 922337203685477580 in base
      // 10, a further 7 just fits and an 8 does not. The loop still consumes the remaining digits.
      if (v > (std::numeric_limits<int64_t>::max() - d) / base) overflow = true;
      if (!overflow) v = v * base + d;
      any = true;
      Advance();
    }
    if (!any || overflow) return std::nullopt;
    return v;
  };
  std::optional<int64_t> v;
  if (Cur() == '0' && (At(1) == 'x' || At(1) == 'X')) {
    Advance();
    Advance();
    v = accumulate(16, IsHexDigit);
  } else if (Cur() == '0' && (At(1) == 'o' || At(1) == 'O')) {
    Advance();
    Advance();
    v = accumulate(8, [](char d) { return d >= '0' && d <= '7'; });
  } else {
    v = accumulate(10, IsDigit);
    // A digit must follow the dot, so "1..3" gives the integer 1 and leaves ".." for the range.
    if (v && Cur() == '.' && IsDigit(At(1))) {
      Advance();
      while (IsDigit(Cur())) Advance();
      t.is_float = true;
    }
  }
  if (!v) return fail("invalid or too large number");
  // "2KB" becomes 2048. At the end of the input substr gives an empty view, which matches neither
  // suffix.
  if (!t.is_float && (src_.substr(pos_, 2) == "KB" || src_.substr(pos_, 2) == "MB")) {
    int64_t factor = Cur() == 'K' ? 1024 : 1024 * 1024;
    // Dividing the limit avoids an overflow in the product.
    if (*v > std::numeric_limits<int64_t>::max() / factor) return fail("number too large");
    *v *= factor;
    Advance();
    Advance();
  }
  // Refuses "12abc" instead of splitting it in two. This also catches "1.5KB", as floats take no
  // suffix, and "0o18", where the octal digits stop at the 8.
  if (IsIdentChar(Cur())) return fail("invalid number");
  // For a float this is just the part before the dot, so is_float has to be checked first.
  t.number = *v;
  return finish(Tok::kNumber);
}

Token Parser::Next() {
  if (peeked_) {
    Token t = std::move(peeked_->token);
    // Jumps past the token that Peek had read and rewound.
    pos_ = peeked_->pos;
    line_ = peeked_->line;
    peeked_.reset();
    return t;
  }
  return Lex();
}

// The reference holds until Next, PeekSecond or RawStartsWith empties the slot. Since pos_ and
// line_ are restored, the position stays in front of the peeked token.
const Token& Parser::Peek() {
  if (!peeked_) {
    size_t pos = pos_;
    int line = line_;
    Token t = Lex();
    peeked_ = Peeked{std::move(t), pos_, line_};
    pos_ = pos;
    line_ = line;
  }
  return peeked_->token;
}

Token Parser::PeekSecond() {
  size_t pos = pos_;
  int line = line_;
  // The position is still before the first token, so dropping the cache loses nothing: both tokens
  // are read afresh.
  peeked_.reset();
  Lex();
  Token t = Lex();
  pos_ = pos;
  line_ = line;
  return t;
}

bool Parser::RawStartsWith(char c) {
  // A cached token was read by the ordinary rules, and Next would later jump to its end. On
  // success the position is at c, which is not consumed.
  peeked_.reset();
  // False may thus also mean a recorded comment error, so callers look at error_ before trying
  // something else.
  if (!SkipSpace()) return false;
  return Cur() == c;
}

bool Parser::Expect(std::string_view what) {
  // The token is consumed even when it does not match, so a caller cannot try an alternative after
  // a failure.
  Token t = Next();
  if (t.Is(what)) return true;
  return ErrorAt(t, fmt::format("\"{}\"", what));
}

}  // namespace vexlo::cli::yara::syntax::internal
