/*
 * Turns the text of a YARA rule file into a RuleSet, and one Rule back into source text. Parse
 * runs a Parser over the source: ParseSet reads imports, includes and rules, taking tokens from
 * Lex through Next and Peek. Hex strings and regular expressions are read straight from the
 * characters, as ordinary tokens do not fit them. A condition is checked for its syntax only and
 * kept as the text that was written. Parsing stops at the first error, which carries its line.
 * WriteRule prints a rule in one fixed layout and refuses names and values that have no written
 * form.
 */
#include "cli/internal/yara/parser.h"

#include <fmt/format.h>

#include <algorithm>
#include <limits>
#include <optional>
#include <set>
#include <utility>

namespace vexlo::cli::yara {
namespace {

// The words of the language; none of them can name a rule, a tag or a meta key.
constexpr std::string_view kKeywords[] = {
    "all",      "and",        "any",        "ascii",     "at",         "base64",
    "base64wide", "condition", "contains",  "defined",   "endswith",   "entrypoint",
    "false",    "filesize",   "for",        "fullword",  "global",     "icontains",
    "iendswith", "iequals",   "import",     "in",        "include",    "int16",
    "int16be",  "int32",      "int32be",    "int8",      "int8be",     "istartswith",
    "matches",  "meta",       "nocase",     "none",      "not",        "of",
    "or",       "private",    "rule",       "startswith", "strings",   "them",
    "true",     "uint16",     "uint16be",   "uint32",    "uint32be",   "uint8",
    "uint8be",  "wide",       "with",       "xor",
};

// The comparison is case-sensitive: "rule" is a keyword, "Rule" an ordinary identifier.
bool IsKeyword(std::string_view word) {
  return std::find(std::begin(kKeywords), std::end(kKeywords), word) != std::end(kKeywords);
}

// The keywords that read a value from the scanned data; in a condition they are called like
// functions.
bool IsIntegerFunction(std::string_view word) {
  // These words are in kKeywords as well, so ParsePrimary has to ask for them before it refuses a
  // keyword.
  static constexpr std::string_view kFunctions[] = {
      "int8",  "int16",  "int32",  "uint8",  "uint16",  "uint32",
      "int8be", "int16be", "int32be", "uint8be", "uint16be", "uint32be"};
  return std::find(std::begin(kFunctions), std::end(kFunctions), word) != std::end(kFunctions);
}

// Compares ASCII ranges instead of calling isalpha, so the result does not depend on the locale
// and a byte above 0x7F is never part of an identifier.
bool IsIdentStart(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
}
bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsIdentChar(char c) { return IsIdentStart(c) || IsDigit(c); }
bool IsHexDigit(char c) {
  return IsDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}
// Expects a character that IsHexDigit accepts; 'f' and 'F' both give 15. LexNumber uses it for
// decimal and octal digits too.
int HexValue(char c) {
  if (IsDigit(c)) return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return c - 'A' + 10;
}
bool IsSpace(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f';
}

// Checks the form only: "a1" passes, "1a" and an empty text do not. A keyword passes as well, so
// WriteRule asks IsKeyword beside it.
bool IsIdentifier(std::string_view s) {
  if (s.empty() || !IsIdentStart(s[0])) return false;
  return std::all_of(s.begin(), s.end(), IsIdentChar);
}

// Removes the same characters that SkipSpace skips as white space. The result is a view into `s`
// and lives no longer than its text.
std::string_view Trim(std::string_view s) {
  while (!s.empty() && IsSpace(s.front())) s.remove_prefix(1);
  while (!s.empty() && IsSpace(s.back())) s.remove_suffix(1);
  return s;
}

// Keywords have no kind of their own. They arrive as kIdent, and the parser decides by position
// whether a word is a keyword there; IsPlainIdent tells the two apart.
enum class Tok {
  kEnd,
  kError,         // a text that is no token; `value` says why
  kIdent,         // identifiers and keywords
  kStringId,      // $name, $, $name* and $*
  kStringCount,   // #name
  kStringOffset,  // @name
  kStringLength,  // !name
  kText,          // "..."
  kNumber,        // integers and floats
  kPunct,         // operators and brackets
};

// `text` is a view into the source, while `value` owns its bytes because escapes are decoded into
// it. `begin` and `end` are byte offsets with `end` just past the token; the spans and the text of
// a condition are cut out with them.
struct Token {
  Tok kind = Tok::kEnd;
  std::string_view text;  // as written
  std::string value;      // kText: decoded; kError: the reason
  int64_t number = 0;     // kNumber, when it is an integer
  bool is_float = false;
  size_t begin = 0;
  size_t end = 0;
  int line = 0;

  bool Is(std::string_view word) const {
    return (kind == Tok::kIdent || kind == Tok::kPunct) && text == word;
  }
  bool IsPlainIdent() const { return kind == Tok::kIdent && !IsKeyword(text); }
};

// Names a token for an error message. The content of a text string is left out, and a kError token
// is described by its own reason.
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

// Binding powers of the infix operators of conditions, loosest first.
constexpr int kOrPower = 1;
constexpr int kAndPower = 2;
constexpr int kOfPower = 3;
constexpr int kNotOperand = 4;  // `not` and `defined` take what binds tighter than `and`
// The same level as kNotOperand, so `not a == b` negates the comparison, whereas in `not a and b`
// the operand ends before `and`.
constexpr int kEqualityPower = 4;
constexpr int kRelationPower = 5;
constexpr int kBitOrPower = 6;
// Higher than every infix operator, so a sign takes one operand: in `-a * b` it applies to `a`
// alone.
constexpr int kUnaryPower = 12;

// Returns 0 for a token that is no infix operator. The real powers start at 1, so 0 can serve
// ParseExpr as the sign to stop and, as a minimum, as "take everything".
int InfixPower(const Token& t) {
  if (t.kind != Tok::kIdent && t.kind != Tok::kPunct) return 0;
  static constexpr std::pair<std::string_view, int> kPowers[] = {
      {"or", kOrPower},       {"and", kAndPower},        {"of", kOfPower},
      {"==", kEqualityPower}, {"!=", kEqualityPower},    {"contains", kEqualityPower},
      {"icontains", kEqualityPower}, {"startswith", kEqualityPower},
      {"istartswith", kEqualityPower}, {"endswith", kEqualityPower},
      {"iendswith", kEqualityPower}, {"iequals", kEqualityPower},
      {"matches", kEqualityPower}, {"<", kRelationPower},  {"<=", kRelationPower},
      {">", kRelationPower},  {">=", kRelationPower},    {"|", kBitOrPower},
      {"^", 7},               {"&", 8},                  {"<<", 9},
      {">>", 9},              {"+", 10},                 {"-", 10},
      {"*", 11},              {"\\", 11},                {"%", 11},
  };
  for (const auto& [op, power] : kPowers) {
    if (t.text == op) return power;
  }
  return 0;
}

// A recursive descent parser for one source, used once. Each parsing method returns false only
// after an error has been recorded in `error_`, and its callers just pass the false on until
// ParseSet turns it into the failure. No tree is built for a condition: the methods only establish
// that the tokens form one.
class Parser {
 public:
  explicit Parser(std::string_view src) : src_(src) {}

  errors::Result<RuleSet> ParseSet() {
    RuleSet set;
    for (;;) {
      Token t = Next();
      if (t.kind == Tok::kEnd) break;
      if (t.kind == Tok::kError) return Failure(t.line, t.value);
      if (t.Is("import") || t.Is("include")) {
        Token name = Next();
        if (name.kind != Tok::kText) {
          return Failure(name.line, Unexpected(name, "a text string"));
        }
        // The span runs from the keyword to just past the closing quote of the name.
        Statement st{name.value, Span{t.begin, name.end, t.line}};
        (t.Is("import") ? set.imports : set.includes).push_back(std::move(st));
        continue;
      }
      if (t.Is("rule") || t.Is("private") || t.Is("global")) {
        Rule rule;
        // ParseRule has already recorded its error, so Failure needs no arguments here.
        if (!ParseRule(t, rule)) return Failure();
        set.rules.push_back(std::move(rule));
        continue;
      }
      return Failure(t.line, Unexpected(t, "\"rule\", \"import\" or \"include\""));
    }
    return set;
  }

 private:
  // ---- errors ----

  // Records the first error; always false, so that callers can `return SetError(...)`.
  bool SetError(int line, std::string reason) {
    // Later errors on the way out are only consequences of the first one and are dropped.
    if (!error_) error_ = std::make_pair(line, std::move(reason));
    return false;
  }
  bool ErrorAt(const Token& t, std::string_view expected = {}) {
    // When the lexer has already found a fault, its reason says more than "unexpected", so it
    // replaces the expectation.
    if (t.kind == Tok::kError) return SetError(t.line, t.value);
    return SetError(t.line, Unexpected(t, expected));
  }
  static std::string Unexpected(const Token& t, std::string_view expected) {
    if (t.kind == Tok::kError) return t.value;
    if (expected.empty()) return fmt::format("unexpected {}", Describe(t));
    return fmt::format("unexpected {}, expected {}", Describe(t), expected);
  }
  std::unexpected<errors::Error> Failure(int line, std::string reason) {
    SetError(line, std::move(reason));
    return Failure();
  }
  // Needs a recorded error: it reads `error_` without a test.
  std::unexpected<errors::Error> Failure() {
    return errors::Fail(
        errors::Error(std::make_shared<ParseError>(error_->first, error_->second)));
  }

  // ---- characters ----

  bool AtEnd() const { return pos_ >= src_.size(); }
  // The NUL returned at the end belongs to none of the character classes, so a loop such as `while
  // (IsDigit(Cur()))` stops there without a test of its own.
  char Cur() const { return AtEnd() ? '\0' : src_[pos_]; }
  char At(size_t offset) const {
    return pos_ + offset < src_.size() ? src_[pos_ + offset] : '\0';
  }
  // Line feeds are counted here, so characters have to be consumed through this method, one at a
  // time, for the line numbers to stay right.
  void Advance() {
    if (Cur() == '\n') ++line_;
    ++pos_;
  }

  // Skips white space and comments. An unterminated block comment is an error.
  bool SkipSpace() {
    for (;;) {
      if (AtEnd()) return true;
      char c = Cur();
      if (IsSpace(c)) {
        Advance();
      } else if (c == '/' && At(1) == '/') {
        while (!AtEnd() && Cur() != '\n') Advance();
      } else if (c == '/' && At(1) == '*') {
        // The error names the line on which the comment opens, since the scan itself runs to the
        // end of the source.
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

  // ---- tokens ----

  // The next token in the ordinary mode. Never records an error: a bad token comes back as
  // kError, so that looking ahead cannot fail the parse by itself.
  Token Lex() {
    Token t;
    if (!SkipSpace()) {
      t.kind = Tok::kError;
      t.value = error_->second;
      t.line = error_->first;
      return t;
    }
    // Set after the skipped space, so the token's text and line are those of its first character.
    t.begin = pos_;
    t.line = line_;
    auto finish = [&](Tok kind) {
      t.kind = kind;
      t.end = pos_;
      t.text = src_.substr(t.begin, t.end - t.begin);
      return t;
    };
    auto fail = [&](std::string reason) {
      t.kind = Tok::kError;
      t.value = std::move(reason);
      t.end = pos_;
      return t;
    };
    if (AtEnd()) return finish(Tok::kEnd);
    char c = Cur();
    if (IsIdentStart(c)) {
      while (IsIdentChar(Cur())) Advance();
      return finish(Tok::kIdent);
    }
    // `!` starts a string length, except before `=`: `!a` is one token, `!=` falls through to the
    // operators.
    if (c == '$' || c == '#' || c == '@' || (c == '!' && At(1) != '=')) {
      Advance();
      while (IsIdentChar(Cur())) Advance();
      // The star joins only a `$` token: `$a*` is a wildcard, while `#a*2` stays a multiplication
      // of a count.
      if (c == '$' && Cur() == '*') Advance();
      return finish(c == '$'   ? Tok::kStringId
                    : c == '#' ? Tok::kStringCount
                    : c == '@' ? Tok::kStringOffset
                               : Tok::kStringLength);
    }
    if (c == '"') {
      Advance();
      for (;;) {
        // A text string cannot span lines, so a forgotten quote is reported on its own line and
        // does not swallow the following ones.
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
        // The cursor is still on the backslash, so the escape letter is at offset 1. At the end of
        // the source this is NUL, which the default case refuses.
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
            // The two hex digits make one byte: for \x41 that is 4 * 16 + 1 = 65. Two steps are
            // taken here and two after the switch, four characters in all.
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
    // Tried before the single characters, since "<=" would otherwise come out as "<" and "=".
    static constexpr std::string_view kTwo[] = {"==", "!=", "<=", ">=", "<<", ">>", ".."};
    for (std::string_view op : kTwo) {
      if (src_.substr(pos_, 2) == op) {
        Advance();
        Advance();
        return finish(Tok::kPunct);
      }
    }
    // A slash is not in this set. A regular expression therefore never comes out of Lex and has to
    // be looked for with RawStartsWith wherever one is allowed.
    if (std::string_view("()[]{},:=<>+-*\\%&|^~.").find(c) != std::string_view::npos) {
      Advance();
      return finish(Tok::kPunct);
    }
    Advance();
    return fail(fmt::format("unexpected character \"{}\"", c));
  }

  // Reads a decimal, 0x or 0o number, a decimal fraction, or an integer with the suffix KB or MB.
  // `finish` and `fail` are the closures of Lex and work on the same token `t`. There is no sign
  // here: a minus is a token of its own, so `number` is never negative.
  template <typename Finish, typename Fail>
  Token LexNumber(Token& t, Finish& finish, Fail& fail) {
    auto accumulate = [&](int base, auto is_digit) -> std::optional<int64_t> {
      int64_t v = 0;
      bool any = false;
      bool overflow = false;
      while (is_digit(Cur())) {
        int d = HexValue(Cur());
        // Tests before multiplying, as a signed overflow would be undefined. The remaining digits
        // are still consumed after an overflow, and the number as a whole is refused below.
        if (v > (std::numeric_limits<int64_t>::max() - d) / base) overflow = true;
        if (!overflow) v = v * base + d;
        any = true;
        Advance();
      }
      // A prefix without digits, as in "0x", ends here too.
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
      // The digit after the point is required so that a range survives: "0..10" is read as 0,
      // "..", 10 and not as a fraction.
      if (v && Cur() == '.' && IsDigit(At(1))) {
        Advance();
        while (IsDigit(Cur())) Advance();
        t.is_float = true;
      }
    }
    if (!v) return fail("invalid or too large number");
    // "10KB" becomes 10 * 1024 = 10240. A fraction takes no suffix: in "1.5KB" the K is left over
    // and the test for trailing letters refuses it.
    if (!t.is_float && (src_.substr(pos_, 2) == "KB" || src_.substr(pos_, 2) == "MB")) {
      int64_t factor = Cur() == 'K' ? 1024 : 1024 * 1024;
      if (*v > std::numeric_limits<int64_t>::max() / factor) return fail("number too large");
      *v *= factor;
      Advance();
      Advance();
    }
    if (IsIdentChar(Cur())) return fail("invalid number");
    t.number = *v;
    return finish(Tok::kNumber);
  }

  // Hands out the token that Peek has read, if there is one, and moves the position past it;
  // nothing is read twice in that case.
  Token Next() {
    if (peeked_) {
      Token t = std::move(peeked_->token);
      pos_ = peeked_->pos;
      line_ = peeked_->line;
      peeked_.reset();
      return t;
    }
    return Lex();
  }

  // Reads ahead but puts the position back, so `pos_` and `line_` still stand before the token.
  // The reference is valid only until Next, PeekSecond or RawStartsWith drops the stored token, so
  // callers copy the token when they need it longer.
  const Token& Peek() {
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

  // The token after the next one.
  Token PeekSecond() {
    size_t pos = pos_;
    int line = line_;
    // Dropping the stored token loses nothing, because the position is still before it; both
    // tokens are read afresh and the position is restored.
    peeked_.reset();
    Lex();
    Token t = Lex();
    pos_ = pos;
    line_ = line;
    return t;
  }

  // Skips space before a construct that has a lexer of its own (hex strings, regular
  // expressions) and tells whether it starts with `c`.
  bool RawStartsWith(char c) {
    // A token read ahead by the ordinary rules would be wrong here: a hex string would be split
    // into numbers and names. False can also mean that a comment did not end, so callers look at
    // `error_` before they report something else.
    peeked_.reset();
    if (!SkipSpace()) return false;
    return Cur() == c;
  }

  // The token is consumed even when it is not the expected one, which does no harm since the parse
  // ends with the error.
  bool Expect(std::string_view what) {
    Token t = Next();
    if (t.Is(what)) return true;
    return ErrorAt(t, fmt::format("\"{}\"", what));
  }

  // ---- rules ----

  bool ParseRule(Token t, Rule& rule) {
    rule.span.begin = t.begin;
    rule.span.line = t.line;
    while (t.Is("private") || t.Is("global")) {
      (t.Is("private") ? rule.is_private : rule.is_global) = true;
      t = Next();
    }
    if (!t.Is("rule")) return ErrorAt(t, "\"rule\"");
    Token name = Next();
    if (!name.IsPlainIdent()) return ErrorAt(name, "a rule identifier");
    rule.identifier = std::string(name.text);
    // The names are collected over the whole source, so two rules of one file cannot share a name,
    // private and global ones included.
    if (!rule_names_.insert(rule.identifier).second) {
      return SetError(name.line, fmt::format("duplicated rule identifier \"{}\"", name.text));
    }
    if (Peek().Is(":")) {
      Next();
      // At least one tag must follow the colon; the list ends at the first token that is not a
      // plain identifier, normally the opening brace.
      do {
        Token tag = Next();
        if (!tag.IsPlainIdent()) return ErrorAt(tag, "a tag");
        if (std::find(rule.tags.begin(), rule.tags.end(), tag.text) != rule.tags.end()) {
          return SetError(tag.line, fmt::format("duplicated tag \"{}\"", tag.text));
        }
        rule.tags.emplace_back(tag.text);
      } while (Peek().IsPlainIdent());
    }
    if (!Expect("{")) return false;
    // The sections have a fixed order: `meta` and `strings` may be left out, `condition` may not.
    // `section` moves on after each one found, so `meta` behind `strings` is refused.
    Token section = Next();
    if (section.Is("meta")) {
      if (!Expect(":") || !ParseMeta(rule)) return false;
      section = Next();
    }
    if (section.Is("strings")) {
      if (!Expect(":") || !ParseStrings(rule)) return false;
      section = Next();
    }
    if (!section.Is("condition")) {
      return ErrorAt(section, rule.meta.empty() && rule.strings.empty()
                                  ? "\"meta\", \"strings\" or \"condition\""
                                  : "\"condition\"");
    }
    if (!Expect(":")) return false;
    // Expect has just consumed the colon and nothing is read ahead, so `pos_` is exactly where the
    // condition starts. It must be taken before ParseExpr moves on.
    size_t condition_begin = pos_;
    if (!ParseExpr(0)) return false;
    Token close = Next();
    if (!close.Is("}")) return ErrorAt(close, "\"}\"");
    // Copies the source between the colon and the closing brace. Spacing and comments inside the
    // condition are kept; only the white space around it goes.
    rule.condition =
        std::string(Trim(src_.substr(condition_begin, close.begin - condition_begin)));
    rule.span.end = close.end;
    return true;
  }

  // Reads one or more entries. The loop needs no end mark: `strings` and `condition` are keywords
  // and therefore not plain identifiers. A key may occur more than once.
  bool ParseMeta(Rule& rule) {
    do {
      Token key = Next();
      if (!key.IsPlainIdent()) return ErrorAt(key, "a meta identifier");
      if (!Expect("=")) return false;
      Meta m;
      m.key = std::string(key.text);
      Token v = Next();
      bool negative = false;
      if (v.Is("-")) {
        negative = true;
        v = Next();
        // Checked at once, so that a minus before a text or a truth value is refused and not
        // silently dropped.
        if (v.kind != Tok::kNumber || v.is_float) return ErrorAt(v, "an integer");
      }
      if (v.kind == Tok::kText) {
        m.text = v.value;
      } else if (v.kind == Tok::kNumber && !v.is_float) {
        m.type = MetaType::kInteger;
        // The lexer's number lies between 0 and the largest int64, so the negation cannot
        // overflow.
        m.integer = negative ? -v.number : v.number;
      } else if (v.Is("true") || v.Is("false")) {
        m.type = MetaType::kBoolean;
        m.boolean = v.Is("true");
      } else {
        return ErrorAt(v, "a text string, an integer, true or false");
      }
      rule.meta.push_back(std::move(m));
    } while (Peek().IsPlainIdent());
    return true;
  }

  bool ParseStrings(Rule& rule) {
    // Local to the call: string identifiers have to be unique within a rule, not within the file.
    std::set<std::string> seen;
    do {
      Token id = Next();
      if (id.kind != Tok::kStringId || id.text.ends_with("*")) {
        return ErrorAt(id, "a string identifier");
      }
      String s;
      s.identifier = std::string(id.text);
      // A bare `$` is an anonymous string and may occur repeatedly; it is not entered in the set.
      if (s.identifier != "$" && !seen.insert(s.identifier).second) {
        return SetError(id.line, fmt::format("duplicated string identifier \"{}\"", id.text));
      }
      if (!Expect("=")) return false;
      int value_line = line_;
      // The first character decides the type of the value, and the two raw forms must be tried
      // before Next reads a token.
      if (RawStartsWith('{')) {
        s.type = StringType::kHex;
        if (!ParseHexString(s.hex)) return false;
      } else if (RawStartsWith('/')) {
        s.type = StringType::kRegex;
        if (!ScanRegex(&s)) return false;
      } else {
        Token v = Next();
        if (v.kind != Tok::kText) {
          return ErrorAt(v, "a text string, a hex string or a regular expression");
        }
        if (v.value.empty()) {
          return SetError(v.line, fmt::format("empty string \"{}\"", id.text));
        }
        s.text = v.value;
        value_line = v.line;
      }
      // An unterminated comment before the value makes both raw tests false, and its error must
      // end the string here.
      if (error_) return false;
      if (!ParseModifiers(s, value_line)) return false;
      rule.strings.push_back(std::move(s));
    } while (Peek().kind == Tok::kStringId);
    return true;
  }

  // Takes modifiers for as long as the next word is one. Any other word ends the list without an
  // error, since it can be the `condition` that follows the strings. `line` moves to the last
  // modifier, where a forbidden combination is reported.
  bool ParseModifiers(String& s, int line) {
    StringModifiers& m = s.modifiers;
    std::vector<std::string_view> given;
    for (;;) {
      const Token& t = Peek();
      if (t.kind != Tok::kIdent) break;
      static constexpr std::string_view kModifiers[] = {
          "nocase", "ascii", "wide", "fullword", "private", "xor", "base64", "base64wide"};
      auto known = std::find(std::begin(kModifiers), std::end(kModifiers), t.text);
      if (known == std::end(kModifiers)) break;
      Token mod = Next();
      line = mod.line;
      // Taken from the table because `t` refers to the token that Next has just released.
      std::string_view name = *known;
      if (std::find(given.begin(), given.end(), name) != given.end()) {
        return SetError(mod.line, fmt::format("duplicated modifier \"{}\"", name));
      }
      given.push_back(name);
      // A text string takes every modifier, a hex string only `private`, a regular expression all
      // but `xor`, `base64` and `base64wide`.
      bool fits = s.type == StringType::kText ||
                  (s.type == StringType::kHex && name == "private") ||
                  (s.type == StringType::kRegex && name != "xor" && name != "base64" &&
                   name != "base64wide");
      if (!fits) {
        return SetError(mod.line, fmt::format("modifier \"{}\" is not allowed on a {}", name,
                                           s.type == StringType::kHex ? "hex string"
                                                                      : "regular expression"));
      }
      if (name == "nocase") m.nocase = true;
      if (name == "ascii") m.ascii = true;
      if (name == "wide") m.wide = true;
      if (name == "fullword") m.fullword = true;
      if (name == "private") m.is_private = true;
      if (name == "xor") {
        m.xor_ = true;
        if (Peek().Is("(") && !ParseXorArgs(m)) return false;
      }
      if (name == "base64" || name == "base64wide") {
        (name == "base64" ? m.base64 : m.base64wide) = true;
        if (Peek().Is("(") && !ParseAlphabet(m)) return false;
      }
    }
    // The combinations that YARA refuses.
    static constexpr std::pair<std::string_view, std::string_view> kConflicts[] = {
        {"xor", "nocase"},         {"base64", "nocase"},    {"base64", "xor"},
        {"base64", "fullword"},    {"base64wide", "nocase"}, {"base64wide", "xor"},
        {"base64wide", "fullword"}};
    // Checked after the loop, so the order in which the modifiers were written does not matter.
    for (const auto& [a, b] : kConflicts) {
      bool has_a = std::find(given.begin(), given.end(), a) != given.end();
      bool has_b = std::find(given.begin(), given.end(), b) != given.end();
      if (has_a && has_b) {
        return SetError(line, fmt::format("modifier \"{}\" cannot be combined with \"{}\"", a, b));
      }
    }
    return true;
  }

  bool ParseXorArgs(StringModifiers& m) {
    Next();  // (
    Token lo = Next();
    if (lo.kind != Tok::kNumber || lo.is_float) return ErrorAt(lo, "a number");
    // Only the upper limit needs a test, as a number token is never negative.
    if (lo.number > 255) return SetError(lo.line, "xor value out of range (0-255)");
    // `xor_args` records how the range was written, so that WriteRule can print it the same way:
    // xor(5) gives 1 with both bounds 5, xor(1-5) gives 2 with bounds 1 and 5.
    m.xor_args = 1;
    m.xor_min = m.xor_max = static_cast<int>(lo.number);
    if (Peek().Is("-")) {
      Next();
      Token hi = Next();
      if (hi.kind != Tok::kNumber || hi.is_float) return ErrorAt(hi, "a number");
      if (hi.number > 255) return SetError(hi.line, "xor value out of range (0-255)");
      if (hi.number < lo.number) {
        return SetError(hi.line, "xor lower bound exceeds upper bound");
      }
      m.xor_args = 2;
      m.xor_max = static_cast<int>(hi.number);
    }
    return Expect(")");
  }

  bool ParseAlphabet(StringModifiers& m) {
    Next();  // (
    Token a = Next();
    if (a.kind != Tok::kText) return ErrorAt(a, "a text string");
    // The size is that of the decoded text, so an escape such as \x41 counts as one byte.
    if (a.value.size() != 64) return SetError(a.line, "a base64 alphabet must be 64 bytes long");
    // One field holds the alphabet of both modifiers, so a second one that differs has no place
    // and is refused.
    if (!m.base64_alphabet.empty() && m.base64_alphabet != a.value) {
      return SetError(a.line, "base64 and base64wide must use the same alphabet");
    }
    m.base64_alphabet = a.value;
    return Expect(")");
  }

  // ---- hex strings ----

  // At "{": the whole hex string up to its closing brace.
  bool ParseHexString(std::vector<HexToken>& out) {
    int start = line_;
    Advance();  // {
    char end = 0;
    if (!ParseHexSequence(out, false, end)) return false;
    if (out.empty()) return SetError(start, "empty hex string");
    return CheckHexEnds(out, start);
  }

  // Reads front() and back(), so `seq` must not be empty; both callers test that first.
  bool CheckHexEnds(const std::vector<HexToken>& seq, int line) {
    if (seq.front().kind == HexToken::Kind::kJump || seq.back().kind == HexToken::Kind::kJump) {
      return SetError(line, "a hex string cannot start or end with a jump");
    }
    return true;
  }

  // Reads tokens up to "}" (or, inside alternatives, up to "|" or ")"), which it consumes
  // and reports in `end`.
  bool ParseHexSequence(std::vector<HexToken>& out, bool in_alternatives, char& end) {
    // Calls itself for each choice in parentheses, so alternatives can be nested. White space and
    // comments are allowed between the tokens, but the two digits of a byte must stand together:
    // "4 1" is an uneven number of digits.
    for (;;) {
      if (!SkipSpace()) return false;
      int line = line_;
      if (AtEnd()) return SetError(line, "unterminated hex string");
      char c = Cur();
      if (IsHexDigit(c) || c == '?' || c == '~') {
        HexToken t;
        if (c == '~') {
          t.kind = HexToken::Kind::kNotByte;
          Advance();
        }
        char hi = Cur();
        char lo = At(1);
        bool hi_ok = IsHexDigit(hi) || hi == '?';
        bool lo_ok = IsHexDigit(lo) || lo == '?';
        if (!hi_ok) return SetError(line, "expected a byte after \"~\" in hex string");
        if (!lo_ok) return SetError(line, "uneven number of digits in hex string");
        Advance();
        Advance();
        t.mask = static_cast<uint8_t>((hi == '?' ? 0 : 0xF0) | (lo == '?' ? 0 : 0x0F));
        t.value = static_cast<uint8_t>((hi == '?' ? 0 : HexValue(hi) << 4) |
                                       (lo == '?' ? 0 : HexValue(lo)));
        // With a mask of 0 each byte matches, so its negation could match none. "~4?" still has
        // one fixed half and is accepted.
        if (t.kind == HexToken::Kind::kNotByte && t.mask == 0) {
          return SetError(line, "\"~??\" is not allowed in hex string");
        }
        out.push_back(std::move(t));
      } else if (c == '[') {
        Advance();
        HexToken t;
        t.kind = HexToken::Kind::kJump;
        if (!ParseJump(t, line)) return false;
        // A negative maximum is how ParseJump marks a jump without an upper bound.
        if (in_alternatives && t.max < 0) {
          return SetError(line, "unbounded jumps are not allowed inside alternatives");
        }
        out.push_back(std::move(t));
      } else if (c == '(') {
        Advance();
        HexToken t;
        t.kind = HexToken::Kind::kAlternatives;
        char alt_end = 0;
        // Each round reads one choice; `alt_end` tells whether a bar announces another or the
        // parenthesis has closed.
        do {
          std::vector<HexToken> alt;
          if (!ParseHexSequence(alt, true, alt_end)) return false;
          if (alt.empty()) return SetError(line_, "empty alternative in hex string");
          if (!CheckHexEnds(alt, line_)) return false;
          t.alternatives.push_back(std::move(alt));
        } while (alt_end == '|');
        if (t.alternatives.size() < 2) {
          return SetError(line, "alternatives in hex string need at least two choices");
        }
        out.push_back(std::move(t));
      } else if (in_alternatives && (c == '|' || c == ')')) {
        Advance();
        end = c;
        return true;
      } else if (!in_alternatives && c == '}') {
        Advance();
        end = c;
        return true;
      } else if (c == '}') {
        // A closing brace reaches this branch only inside alternatives, where the parenthesis
        // should have closed first.
        return SetError(line, "unterminated alternatives in hex string");
      } else {
        return SetError(line, fmt::format("unexpected character \"{}\" in hex string", c));
      }
    }
  }

  // After "[": "n]", "n-m]", "n-]", "-m]" or "-]".
  bool ParseJump(HexToken& t, int line) {
    auto number = [&](int64_t& v) {
      bool any = false;
      v = 0;
      while (IsDigit(Cur())) {
        // The limit leaves room for another digit of up to 9. On overflow the digit stays under
        // the cursor, so the test for "]" or "-" that follows refuses the jump.
        if (v > (std::numeric_limits<int64_t>::max() - 9) / 10) return false;
        v = v * 10 + (Cur() - '0');
        any = true;
        Advance();
      }
      return any;
    };
    auto space = [&] {
      while (IsSpace(Cur())) Advance();
    };
    space();
    int64_t lo = 0;
    bool has_lo = number(lo);
    space();
    if (Cur() == ']') {
      if (!has_lo) return SetError(line, "empty jump in hex string");
      Advance();
      // A single number is a fixed distance: [4] has 4 as both bounds.
      t.min = t.max = lo;
      return true;
    }
    if (Cur() != '-') return SetError(line, "invalid jump in hex string");
    Advance();
    space();
    int64_t hi = 0;
    bool has_hi = number(hi);
    space();
    if (Cur() != ']') return SetError(line, "invalid jump in hex string");
    Advance();
    // A missing lower bound becomes 0 and a missing upper one -1, so [-6] is 0 to 6 and [4-] is 4
    // and no limit.
    t.min = has_lo ? lo : 0;
    t.max = has_hi ? hi : -1;
    if (has_hi && t.min > t.max) return SetError(line, "invalid jump: lower bound exceeds upper bound");
    return true;
  }

  // ---- regular expressions ----

  // At "/": the body up to the closing slash, then the flags. With `s`, fills the string.
  bool ScanRegex(String* s) {
    int line = line_;
    size_t begin = pos_ + 1;
    Advance();  // /
    for (;;) {
      if (AtEnd() || Cur() == '\n') return SetError(line, "unterminated regular expression");
      // An escaped character is stepped over together with its backslash, so "\/" does not end the
      // expression. The escapes stay in the body as written, which lets WriteRule print it back
      // unchanged.
      if (Cur() == '\\') {
        Advance();
        if (AtEnd() || Cur() == '\n') return SetError(line, "unterminated regular expression");
        Advance();
        continue;
      }
      if (Cur() == '/') break;
      Advance();
    }
    std::string_view body = src_.substr(begin, pos_ - begin);
    Advance();  // /
    bool nocase = false;
    bool dotall = false;
    while (Cur() == 'i' || Cur() == 's') {
      (Cur() == 'i' ? nocase : dotall) = true;
      Advance();
    }
    // Flags follow the slash directly; a word after them, such as `nocase`, needs a space before
    // it.
    if (IsIdentChar(Cur())) return SetError(line, "invalid flag after regular expression");
    if (!CheckRegexBody(body, line)) return false;
    // Conditions pass null: there the expression is only checked, since the text of the condition
    // is kept as a whole.
    if (s != nullptr) {
      s->text = std::string(body);
      s->regex_nocase = nocase;
      s->regex_dotall = dotall;
    }
    return true;
  }

  // What a syntax-only check can see of a regular expression: it is not empty, and its
  // groups and character classes are closed.
  bool CheckRegexBody(std::string_view body, int line) {
    if (body.empty()) return SetError(line, "empty regular expression");
    int depth = 0;
    for (size_t i = 0; i < body.size(); ++i) {
      char c = body[i];
      if (c == '\\') {
        // ScanRegex ensures that a backslash is followed by another character, so the skipped
        // index still lies in the body.
        ++i;
      } else if (c == '[') {
        size_t j = i + 1;
        if (j < body.size() && body[j] == '^') ++j;
        if (j < body.size() && body[j] == ']') ++j;  // a leading "]" is a member
        for (; j < body.size() && body[j] != ']'; ++j) {
          if (body[j] == '\\') ++j;
        }
        if (j >= body.size()) {
          return SetError(line, "unterminated character class in regular expression");
        }
        // Continues behind the class, so parentheses in it are not counted: "[(]" is balanced.
        i = j;
      } else if (c == '(') {
        ++depth;
      } else if (c == ')') {
        if (--depth < 0) return SetError(line, "unbalanced parenthesis in regular expression");
      }
    }
    if (depth != 0) return SetError(line, "unbalanced parenthesis in regular expression");
    return true;
  }

  // ---- conditions ----

  bool ParseExpr(int min_power) {
    // Precedence climbing: reads one operand and then every infix operator that binds at least as
    // tightly as `min_power`. A weaker operator is left for the caller, so in `a + b == c` the
    // right side of the plus ends before `==`.
    if (!ParseUnary()) return false;
    for (;;) {
      // A copy, because PeekSecond below drops the stored token.
      Token t = Peek();
      if (t.kind == Tok::kError) return ErrorAt(t);
      // "50% of them": the percent sign belongs to the quantifier.
      if (t.Is("%") && PeekSecond().Is("of")) {
        // In `not 50% of them` the operand of `not` asks for power 4 and ends at 50; the outer
        // call, with minimum 0, then takes the percent sign and the `of`.
        if (kOfPower < min_power) return true;
        Next();
        continue;
      }
      int power = InfixPower(t);
      if (power == 0 || power < min_power) return true;
      // The right operand is read with `power + 1`, which groups equal operators from the left: in
      // `a - b - c` the second minus is left to this loop. `of` and `matches` are handled apart
      // because a set or a regular expression is no operand.
      Token op = Next();
      if (op.Is("of")) {
        if (!ParseOfTail()) return false;
      } else if (op.Is("matches")) {
        if (!RawStartsWith('/')) {
          if (error_) return false;
          return ErrorAt(Peek(), "a regular expression");
        }
        if (!ScanRegex(nullptr)) return false;
      } else if (!ParseExpr(power + 1)) {
        return false;
      }
    }
  }

  bool ParseUnary() {
    const Token& t = Peek();
    if (t.Is("not") || t.Is("defined")) {
      Next();
      return ParseExpr(kNotOperand);
    }
    if (t.Is("-") || t.Is("~")) {
      Next();
      return ParseExpr(kUnaryPower);
    }
    return ParsePrimary();
  }

  // Reads one operand, with what belongs directly to it: a position after a string, an index after
  // an offset or length, the set after a quantifier word.
  bool ParsePrimary() {
    Token t = Next();
    switch (t.kind) {
      case Tok::kNumber:
      case Tok::kText:
        return true;
      case Tok::kStringId:
        // A wildcard stands for several strings and has a meaning only in a set, where ParseSetOf
        // takes it before it can get here.
        if (t.text.ends_with("*")) return ErrorAt(t, "an expression");
        if (Peek().Is("at")) {
          Next();
          // The power limits the position to arithmetic: `$a at filesize - 4 and $b` takes the
          // subtraction and stops before `and`.
          return ParseExpr(kBitOrPower);
        }
        if (Peek().Is("in")) {
          Next();
          return ParseRange();
        }
        return true;
      case Tok::kStringCount:
        if (Peek().Is("in")) {
          Next();
          return ParseRange();
        }
        return true;
      case Tok::kStringOffset:
      case Tok::kStringLength:
        if (Peek().Is("[")) {
          Next();
          if (!ParseExpr(0)) return false;
          return Expect("]");
        }
        return true;
      case Tok::kPunct:
        if (t.Is("(")) {
          if (!ParseExpr(0)) return false;
          return Expect(")");
        }
        return ErrorAt(t, "an expression");
      case Tok::kIdent:
        if (t.Is("true") || t.Is("false") || t.Is("filesize") || t.Is("entrypoint")) {
          return true;
        }
        if (t.Is("all") || t.Is("any") || t.Is("none")) {
          // These words are no values, so `of` must follow. A number before `of` takes the other
          // way, through the loop of ParseExpr.
          if (!Expect("of")) return false;
          return ParseOfTail();
        }
        if (t.Is("for")) return ParseFor();
        if (t.Is("with")) return ParseWith();
        if (IsIntegerFunction(t.text) || !IsKeyword(t.text)) return ParsePostfix();
        return ErrorAt(t, "an expression");
      default:
        return ErrorAt(t, "an expression");
    }
  }

  // After an identifier: member access, indexing and calls.
  bool ParsePostfix() {
    // Loops so that the forms can be chained, as in `pe.sections[0].name`.
    for (;;) {
      const Token& t = Peek();
      if (t.Is(".")) {
        Next();
        Token member = Next();
        // A keyword is accepted as a member name, as it cannot be mistaken for one after a dot.
        if (member.kind != Tok::kIdent) return ErrorAt(member, "an identifier");
      } else if (t.Is("[")) {
        Next();
        if (!ParseExpr(0) || !Expect("]")) return false;
      } else if (t.Is("(")) {
        Next();
        // An empty argument list is handled apart because the loop below expects at least one
        // argument.
        if (Peek().Is(")")) {
          Next();
          continue;
        }
        do {
          // Asked for each argument before ParseExpr, which has no regular expressions. A false
          // result with `error_` set means that the space before the argument was faulty.
          if (RawStartsWith('/')) {
            if (!ScanRegex(nullptr)) return false;
          } else if (error_ || !ParseExpr(0)) {
            return false;
          }
          if (!Peek().Is(",")) break;
          Next();
        } while (true);
        if (!Expect(")")) return false;
      } else {
        return true;
      }
    }
  }

  // After "of": "them" or a set in parentheses, then an optional "at" or "in".
  bool ParseOfTail() {
    // Reached after a quantifier word and after a number; a trailing position applies to the set
    // as a whole, as in `any of them at 0`.
    if (!ParseSetOf()) return false;
    if (Peek().Is("at")) {
      Next();
      return ParseExpr(kBitOrPower);
    }
    if (Peek().Is("in")) {
      Next();
      return ParseRange();
    }
    return true;
  }

  // "them", or "(" items ")" where an item is a string identifier (with an optional
  // wildcard), a rule name with "*", or any expression (a rule name among them).
  bool ParseSetOf() {
    Token t = Next();
    if (t.Is("them")) return true;
    if (!t.Is("(")) return ErrorAt(t, "\"them\" or \"(\"");
    do {
      // A copy, since PeekSecond releases the stored token. The order of the tests matters: a
      // wildcard and `name*` would both fail in ParseExpr, the second as a product without a right
      // side.
      Token item = Peek();
      if (item.kind == Tok::kStringId) {
        Next();  // wildcards included
      } else if (item.IsPlainIdent() && PeekSecond().Is("*")) {
        Next();
        Next();
      } else if (!ParseExpr(0)) {
        return false;
      }
      if (!Peek().Is(",")) break;
      Next();
    } while (true);
    return Expect(")");
  }

  // "(" expression ".." expression ")"
  bool ParseRange() {
    if (!Expect("(") || !ParseExpr(0) || !Expect("..") || !ParseExpr(0)) return false;
    return Expect(")");
  }

  // After "for": a quantifier, then "of" a set or variables "in" an iterator, then
  // ":" "(" condition ")".
  bool ParseFor() {
    const Token& q = Peek();
    if (q.Is("all") || q.Is("any") || q.Is("none")) {
      Next();
    } else {
      // This power stops the quantifier before `of`, which would otherwise be consumed as an infix
      // operator together with its set. The percent sign is left over for the same reason and is
      // taken here.
      if (!ParseExpr(kBitOrPower)) return false;
      if (Peek().Is("%")) Next();
    }
    Token t = Next();
    if (t.Is("of")) {
      if (!ParseSetOf()) return false;
    } else if (t.IsPlainIdent()) {
      // Several variables are allowed, as in `for any k, v in ...`.
      while (Peek().Is(",")) {
        Next();
        Token var = Next();
        if (!var.IsPlainIdent()) return ErrorAt(var, "an identifier");
      }
      if (!Expect("in")) return false;
      if (Peek().Is("(")) {
        // What follows the first expression decides the form: ".." makes a range with exactly two
        // bounds, a comma a list of values, and the parenthesis alone a list of one.
        Next();
        if (!ParseExpr(0)) return false;
        if (Peek().Is("..")) {
          Next();
          if (!ParseExpr(0)) return false;
        } else {
          while (Peek().Is(",")) {
            Next();
            if (!ParseExpr(0)) return false;
          }
        }
        if (!Expect(")")) return false;
      } else {
        Token it = Next();
        if (!it.IsPlainIdent()) return ErrorAt(it, "an iterator");
        // Lets the iterator be a member or the result of a call, such as `pe.sections`.
        if (!ParsePostfix()) return false;
      }
    } else {
      return ErrorAt(t, "\"of\" or an identifier");
    }
    return ParseBody();
  }

  // After "with": identifier "=" expression, ..., then ":" "(" condition ")".
  bool ParseWith() {
    do {
      Token var = Next();
      if (!var.IsPlainIdent()) return ErrorAt(var, "an identifier");
      if (!Expect("=") || !ParseExpr(0)) return false;
      if (!Peek().Is(",")) break;
      Next();
    } while (true);
    return ParseBody();
  }

  // Shared by `for` and `with`. The parentheses are required, so the end of the inner condition is
  // explicit and what follows belongs to the outer one.
  bool ParseBody() {
    if (!Expect(":") || !Expect("(") || !ParseExpr(0)) return false;
    return Expect(")");
  }

  // A token read ahead, with the position and line just behind it, to which Next jumps.
  struct Peeked {
    Token token;
    size_t pos;
    int line;
  };

  // A view, not a copy: the source has to outlive the parser and its tokens.
  std::string_view src_;
  // `pos_` and `line_` belong together; whoever saves or restores one must do the same with the
  // other, or later errors name the wrong line.
  size_t pos_ = 0;
  int line_ = 1;
  std::optional<Peeked> peeked_;
  std::optional<std::pair<int, std::string>> error_;
  std::set<std::string> rule_names_;
};

// ---- writing ----

std::string HexByte(uint8_t value, uint8_t mask) {
  // The reverse of the reading in ParseHexSequence: a half whose mask is 0 is printed as a
  // question mark, so value 0x40 with mask 0xF0 gives "4?".
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string out;
  out.push_back((mask & 0xF0) ? kDigits[value >> 4] : '?');
  out.push_back((mask & 0x0F) ? kDigits[value & 0x0F] : '?');
  return out;
}

// Appends to `out` and calls itself for alternatives. On failure `out` keeps what was written so
// far; WriteRule then discards it.
errors::Status WriteHex(std::string& out, const std::vector<HexToken>& seq) {
  if (seq.empty()) return errors::Fail(errors::New("empty hex sequence"));
  for (size_t i = 0; i < seq.size(); ++i) {
    if (i > 0) out += ' ';
    const HexToken& t = seq[i];
    switch (t.kind) {
      case HexToken::Kind::kByte:
        out += HexByte(t.value, t.mask);
        break;
      case HexToken::Kind::kNotByte:
        out += '~';
        out += HexByte(t.value, t.mask);
        break;
      case HexToken::Kind::kJump:
        // Jumps are printed in one form each: equal bounds as [4], and one read as [-6] comes out
        // as [0-6].
        if (t.max >= 0 && t.min == t.max) {
          out += fmt::format("[{}]", t.min);
        } else if (t.max >= 0) {
          out += fmt::format("[{}-{}]", t.min, t.max);
        } else {
          out += fmt::format("[{}-]", t.min);
        }
        break;
      case HexToken::Kind::kAlternatives:
        out += "( ";
        for (size_t a = 0; a < t.alternatives.size(); ++a) {
          if (a > 0) out += " | ";
          if (auto s = WriteHex(out, t.alternatives[a]); !s) return s;
        }
        out += " )";
        break;
    }
  }
  return {};
}

}  // namespace

std::string ParseError::Message() const { return fmt::format("line {}: {}", line_, reason_); }

// The parser lives only for this call, so the views it holds never outlast `source`.
errors::Result<RuleSet> Parse(std::string_view source) { return Parser(source).ParseSet(); }

// Writes only escapes that Lex decodes, so a text read by Parse gives the same bytes when it is
// quoted and read again.
std::string QuoteText(std::string_view text) {
  std::string out = "\"";
  for (char ch : text) {
    // With a signed char, bytes above 0x7F would be negative and count as control characters
    // below; unsigned, they are passed through as they are.
    unsigned char c = static_cast<unsigned char>(ch);
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\r':
        out += "\\r";
        break;
      default:
        if (c < 0x20 || c == 0x7F) {
          // Always two digits, as the lexer requires exactly two after \x: byte 1 becomes \x01.
          out += fmt::format("\\x{:02x}", c);
        } else {
          out.push_back(ch);
        }
    }
  }
  out += '"';
  return out;
}

// A Rule can also be filled by hand, so names are checked here as the parser would check them. The
// text is built in a local string and a failure returns only the error, never half a rule.
errors::Result<std::string> WriteRule(const Rule& rule) {
  auto bad = [](std::string what, std::string_view text) {
    return errors::Fail(errors::New(fmt::format("{} \"{}\" cannot be written", what, text)));
  };
  if (!IsIdentifier(rule.identifier) || IsKeyword(rule.identifier)) {
    return bad("rule identifier", rule.identifier);
  }
  std::string out;
  if (rule.is_private) out += "private ";
  if (rule.is_global) out += "global ";
  out += "rule " + rule.identifier;
  if (!rule.tags.empty()) {
    out += " :";
    for (const std::string& tag : rule.tags) {
      if (!IsIdentifier(tag) || IsKeyword(tag)) return bad("tag", tag);
      out += ' ' + tag;
    }
  }
  out += "\n{\n";
  if (!rule.meta.empty()) {
    out += "    meta:\n";
    for (const Meta& m : rule.meta) {
      if (!IsIdentifier(m.key) || IsKeyword(m.key)) return bad("meta identifier", m.key);
      out += "        " + m.key + " = ";
      switch (m.type) {
        case MetaType::kText:
          out += QuoteText(m.text);
          break;
        case MetaType::kInteger:
          out += std::to_string(m.integer);
          break;
        case MetaType::kBoolean:
          out += m.boolean ? "true" : "false";
          break;
      }
      out += '\n';
    }
  }
  if (!rule.strings.empty()) {
    out += "    strings:\n";
    for (const String& s : rule.strings) {
      std::string_view name = std::string_view(s.identifier).substr(1);
      if (!s.identifier.starts_with('$') || (!name.empty() && !std::all_of(name.begin(), name.end(), IsIdentChar))) {
        return bad("string identifier", s.identifier);
      }
      out += "        " + s.identifier + " = ";
      switch (s.type) {
        case StringType::kText:
          if (s.text.empty()) return bad("empty string", s.identifier);
          out += QuoteText(s.text);
          break;
        case StringType::kHex:
          out += "{ ";
          // The error is wrapped anew because the two functions return different result types.
          if (auto st = WriteHex(out, s.hex); !st) return errors::Fail(st.error());
          out += " }";
          break;
        case StringType::kRegex:
          // A line feed would end the expression when it is read back, and an empty one would give
          // "//", the start of a comment.
          if (s.text.empty() || s.text.find('\n') != std::string::npos) {
            return bad("regular expression", s.text);
          }
          out += "/" + s.text + "/";
          if (s.regex_nocase) out += 'i';
          if (s.regex_dotall) out += 's';
          break;
      }
      const StringModifiers& m = s.modifiers;
      if (m.nocase) out += " nocase";
      if (m.ascii) out += " ascii";
      if (m.wide) out += " wide";
      if (m.fullword) out += " fullword";
      if (m.is_private) out += " private";
      if (m.xor_) {
        out += " xor";
        if (m.xor_args == 1) out += fmt::format("({})", m.xor_min);
        if (m.xor_args == 2) out += fmt::format("({}-{})", m.xor_min, m.xor_max);
      }
      std::string alphabet =
          m.base64_alphabet.empty() ? "" : "(" + QuoteText(m.base64_alphabet) + ")";
      if (m.base64) out += " base64" + alphabet;
      if (m.base64wide) out += " base64wide" + alphabet;
      out += '\n';
    }
  }
  // Only an empty condition is refused; the text is not parsed again.
  if (Trim(rule.condition).empty()) return bad("condition of rule", rule.identifier);
  // The line feed before the brace is needed: a condition can end in a line comment, which would
  // otherwise swallow the brace.
  out += "    condition:\n        " + rule.condition + "\n}\n";
  return out;
}

}  // namespace vexlo::cli::yara
