// The machinery of the YARA parser (../parser.h), shared by the parser's sources and the
// writer: the character classes and keywords of the language, its tokens, and the
// recursive-descent Parser. The Parser's members are defined by topic: the errors, characters
// and tokens in lexer.cpp, rule sets, rules, strings, hex strings and regular expressions in
// ../parser.cpp, conditions in conditions.cpp.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/text/strutils/strutils.h"
#include "cli/internal/yara/syntax/parser.h"

namespace vexlo::cli::yara::syntax::internal {

// A word of the language; none of them can name a rule, a tag or a meta key.
bool IsKeyword(std::string_view word);
// The keywords that read a value from the scanned data; in a condition they are called like
// functions.
bool IsIntegerFunction(std::string_view word);
bool IsIdentStart(char c);
bool IsDigit(char c);
bool IsIdentChar(char c);
bool IsHexDigit(char c);
int HexValue(char c);  // of a hex digit
bool IsSpace(char c);
// A letter or underscore, then letters, digits and underscores.
bool IsIdentifier(std::string_view s);
// Without the white space around it.
using base::text::Trim;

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

// The token as an error message names it: "identifier \"x\"", "end of input", ...
std::string Describe(const Token& t);

// How deeply a condition's expressions may nest in one another (each parenthesis, bracket,
// `not`, `-`, `~`, call argument and operand of a tighter operator is a level), and a hex
// string's alternatives in one another: the parser (and for hex strings the writer) descends
// once per level, so deeper is refused as a syntax error, never followed down the stack. A
// rule is parsed again on a worker thread when it is uploaded, whose stack may be smaller
// than the main thread's; 512 levels of the costliest construct take under 1 MiB.
inline constexpr int kMaxNesting = 512;

class Parser {
 public:
  explicit Parser(std::string_view src) : src_(src) {}
  Result<RuleSet> ParseSet();

 private:
  // ---- errors (lexer.cpp) ----
  // Records the first error; always false, so that callers can `return SetError(...)`.
  bool SetError(int line, std::string reason) {
    if (!error_) error_ = std::make_pair(line, std::move(reason));
    return false;
  }
  bool ErrorAt(const Token& t, std::string_view expected = {}) {
    if (t.kind == Tok::kError) return SetError(t.line, t.value);
    return SetError(t.line, Unexpected(t, expected));
  }
  static std::string Unexpected(const Token& t, std::string_view expected);
  std::unexpected<Error> Failure(int line, std::string reason) {
    SetError(line, std::move(reason));
    return Failure();
  }
  std::unexpected<Error> Failure() {
    return Fail(Error(std::make_shared<ParseError>(error_->first, error_->second)));
  }

  // ---- characters (lexer.cpp) ----
  bool AtEnd() const { return pos_ >= src_.size(); }
  char Cur() const { return AtEnd() ? '\0' : src_[pos_]; }
  char At(size_t offset) const { return pos_ + offset < src_.size() ? src_[pos_ + offset] : '\0'; }
  void Advance() {
    if (Cur() == '\n') ++line_;
    ++pos_;
  }
  // Skips white space and comments. An unterminated block comment is an error.
  bool SkipSpace();

  // ---- tokens (lexer.cpp) ----
  // The next token in the ordinary mode. Never records an error: a bad token comes back as
  // kError, so that looking ahead cannot fail the parse by itself.
  Token Lex();
  template <typename Finish, typename Fail>
  Token LexNumber(Token& t, Finish& finish, Fail& fail);
  Token Next();
  const Token& Peek();
  // The token after the next one.
  Token PeekSecond();
  // Skips space before a construct that has a lexer of its own (hex strings, regular
  // expressions) and tells whether it starts with `c`.
  bool RawStartsWith(char c);
  bool Expect(std::string_view what);

  // ---- rules (../parser.cpp) ----
  bool ParseRule(Token t, Rule& rule);
  bool ParseMeta(Rule& rule);
  bool ParseStrings(Rule& rule);
  bool ParseModifiers(String& s, int line);
  bool ParseXorArgs(StringModifiers& m);
  bool ParseAlphabet(StringModifiers& m);

  // ---- hex strings (../parser.cpp) ----
  // At "{": the whole hex string up to its closing brace.
  bool ParseHexString(std::vector<HexToken>& out);
  bool CheckHexEnds(const std::vector<HexToken>& seq, int line);
  // Reads tokens up to "}" (or, inside alternatives, up to "|" or ")"), which it consumes
  // and reports in `end`.
  bool ParseHexSequence(std::vector<HexToken>& out, bool in_alternatives, char& end);
  // After "[": "n]", "n-m]", "n-]", "-m]" or "-]".
  bool ParseJump(HexToken& t, int line);

  // ---- regular expressions (../parser.cpp) ----
  // At "/": the body up to the closing slash, then the flags. With `s`, fills the string.
  bool ScanRegex(String* s);
  // What a syntax-only check can see of a regular expression: it is not empty, and its
  // groups and character classes are closed.
  bool CheckRegexBody(std::string_view body, int line);

  // ---- conditions (conditions.cpp) ----
  // One expression at one more level of nesting; refused beyond kMaxNesting.
  bool ParseExpr(int min_power);
  bool ParseOperators(int min_power);
  bool ParseUnary();
  bool ParsePrimary();
  // After an identifier: member access, indexing and calls.
  bool ParsePostfix();
  // After "of": "them" or a set in parentheses, then an optional "at" or "in".
  bool ParseOfTail();
  // An optional "at" offset or "in" range.
  bool ParseAtOrIn();
  // "them", or "(" items ")" where an item is a string identifier (with an optional
  // wildcard), a rule name with "*", or any expression (a rule name among them).
  bool ParseSetOf();
  // "(" expression ".." expression ")"
  bool ParseRange() {
    if (!Expect("(") || !ParseExpr(0) || !Expect("..") || !ParseExpr(0)) return false;
    return Expect(")");
  }
  // After "for": a quantifier, then "of" a set or variables "in" an iterator, then
  // ":" "(" condition ")".
  bool ParseFor();
  // After "with": identifier "=" expression, ..., then ":" "(" condition ")".
  bool ParseWith();
  bool ParseBody() {
    if (!Expect(":") || !Expect("(") || !ParseExpr(0)) return false;
    return Expect(")");
  }

  struct Peeked {
    Token token;
    size_t pos;
    int line;
  };
  std::string_view src_;
  size_t pos_ = 0;
  int line_ = 1;
  std::optional<Peeked> peeked_;
  std::optional<std::pair<int, std::string>> error_;
  int nesting_ = 0;  // levels of ParseExpr, or of hex alternatives, under way
  std::set<std::string> rule_names_;
};

}  // namespace vexlo::cli::yara::syntax::internal
