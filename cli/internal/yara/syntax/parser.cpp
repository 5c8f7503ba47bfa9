/*
 * Turns rule source text into a RuleSet by recursive descent, stopping at the first error.
 * ParseSet reads statement after statement and hands each rule to ParseRule, which takes the
 * sections in a fixed order: meta, strings, condition. Hex strings and regular expressions are
 * read character by character, since they have grammars of their own, while the rest goes through
 * Next and Peek. The methods share one cursor (`pos_`, `line_`) and one recorded error; when a
 * parse method returns false, that error is set and each caller passes the failure up unchanged.
 */
#include "cli/internal/yara/syntax/parser.h"

#include <fmt/format.h>

#include <algorithm>
#include <optional>
#include <utility>

#include "cli/internal/yara/syntax/internal/grammar.h"

namespace vexlo::cli::yara::syntax {
namespace internal {

Result<RuleSet> Parser::ParseSet() {
  RuleSet set;
  for (;;) {
    Token t = Next();
    if (t.kind == Tok::kEnd) break;
    // An error token carries the finished message in `value`, so it is reported as it stands,
    // without an "expected ..." part.
    if (t.kind == Tok::kError) return Failure(t.line, t.value);
    if (t.Is("import") || t.Is("include")) {
      Token name = Next();
      if (name.kind != Tok::kText) {
        return Failure(name.line, Unexpected(name, "a text string"));
      }
      // The span runs from the keyword to the closing quote: `import "pe"` at offset 0 covers [0,
      // 11).
      Statement st{name.value, Span{t.begin, name.end, t.line}};
      (t.Is("import") ? set.imports : set.includes).push_back(std::move(st));
      continue;
    }
    if (t.Is("rule") || t.Is("private") || t.Is("global")) {
      Rule rule;
      // Failure() without arguments hands on the error that ParseRule or a method below it has
      // recorded; the rules read so far are dropped with it.
      if (!ParseRule(t, rule)) return Failure();
      set.rules.push_back(std::move(rule));
      continue;
    }
    return Failure(t.line, Unexpected(t, "\"rule\", \"import\" or \"include\""));
  }
  return set;
}

// `t` is the token ParseSet has already consumed, so the span starts at the first modifier when
// there is one and at `rule` otherwise.
bool Parser::ParseRule(Token t, Rule& rule) {
  rule.span.begin = t.begin;
  rule.span.line = t.line;
  // The modifiers may come in either order, and a repeated one only sets its flag again.
  while (t.Is("private") || t.Is("global")) {
    (t.Is("private") ? rule.is_private : rule.is_global) = true;
    t = Next();
  }
  if (!t.Is("rule")) return ErrorAt(t, "\"rule\"");
  Token name = Next();
  if (!name.IsPlainIdent()) return ErrorAt(name, "a rule identifier");
  rule.identifier = std::string(name.text);
  // Names are unique across the whole source. The name is entered before the body is read, so a
  // second rule of that name fails here, on the line of its name, whatever its body holds.
  if (!rule_names_.insert(rule.identifier).second) {
    return SetError(name.line, fmt::format("duplicated rule identifier \"{}\"", name.text));
  }
  if (Peek().Is(":")) {
    Next();
    // Tags are separated by white space alone and at least one must follow the colon. The list
    // ends at the first token that is not a plain identifier, normally the opening brace.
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
  Token section = Next();
  // Each optional section is tried once, in this order. A `meta` that follows `strings` therefore
  // arrives at the check for `condition` and is refused there.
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
  // The offset must be taken after the colon and before ParseExpr moves the cursor. ParseExpr only
  // checks the grammar; the stored text is cut from the source between here and the closing brace,
  // so comments inside it are kept.
  size_t condition_begin = pos_;
  if (!ParseExpr(0)) return false;
  Token close = Next();
  if (!close.Is("}")) return ErrorAt(close, "\"}\"");
  rule.condition = std::string(Trim(src_.substr(condition_begin, close.begin - condition_begin)));
  rule.span.end = close.end;
  return true;
}

// At least one entry is required, because the body runs before the test. A section keyword is not
// a plain identifier, so it ends the list and is left for ParseRule.
bool Parser::ParseMeta(Rule& rule) {
  do {
    Token key = Next();
    if (!key.IsPlainIdent()) return ErrorAt(key, "a meta identifier");
    if (!Expect("=")) return false;
    Meta m;
    m.key = std::string(key.text);
    Token v = Next();
    bool negative = false;
    // The minus is a token of its own: `-7` arrives as `-` and 7 and is negated when stored. Only
    // an integer may follow it, so `-true` fails here.
    if (v.Is("-")) {
      negative = true;
      v = Next();
      if (v.kind != Tok::kNumber || v.is_float) return ErrorAt(v, "an integer");
    }
    if (v.kind == Tok::kText) {
      m.text = v.value;
    } else if (v.kind == Tok::kNumber && !v.is_float) {
      m.type = MetaType::kInteger;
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

bool Parser::ParseStrings(Rule& rule) {
  std::set<std::string> seen;
  do {
    Token id = Next();
    // An identifier such as `$a*` names a set of strings in a condition and cannot define one.
    if (id.kind != Tok::kStringId || id.text.ends_with("*")) {
      return ErrorAt(id, "a string identifier");
    }
    String s;
    s.identifier = std::string(id.text);
    // Anonymous strings all share the identifier `$`, so they are exempt from the duplicate check.
    // The set is local: two rules may both define `$a`.
    if (s.identifier != "$" && !seen.insert(s.identifier).second) {
      return SetError(id.line, fmt::format("duplicated string identifier \"{}\"", id.text));
    }
    if (!Expect("=")) return false;
    int value_line = line_;
    // The kind of value is decided on the raw character before a token is read, because the body
    // after `{` or `/` cannot be split into ordinary tokens.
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
    if (error_) return false;
    if (!ParseModifiers(s, value_line)) return false;
    rule.strings.push_back(std::move(s));
  } while (Peek().kind == Tok::kStringId);
  return true;
}

bool Parser::ParseModifiers(String& s, int line) {
  StringModifiers& m = s.modifiers;
  std::vector<std::string_view> given;
  for (;;) {
    const Token& t = Peek();
    if (t.kind != Tok::kIdent) break;
    static constexpr std::string_view kModifiers[] = {"nocase",  "ascii", "wide",   "fullword",
                                                      "private", "xor",   "base64", "base64wide"};
    auto known = std::find(std::begin(kModifiers), std::end(kModifiers), t.text);
    // An unknown word ends the list without an error and stays unread. The caller then reports it
    // where it expects something else: `"x" widee` fails for want of "condition".
    if (known == std::end(kModifiers)) break;
    Token mod = Next();
    line = mod.line;
    std::string_view name = *known;
    if (std::find(given.begin(), given.end(), name) != given.end()) {
      return SetError(mod.line, fmt::format("duplicated modifier \"{}\"", name));
    }
    // The stored views point into the static table, so they stay valid while later tokens are
    // read.
    given.push_back(name);
    // Text strings take every modifier, hex strings only `private`, and regular expressions all
    // but the xor and base64 ones.
    bool fits =
        s.type == StringType::kText || (s.type == StringType::kHex && name == "private") ||
        (s.type == StringType::kRegex && name != "xor" && name != "base64" && name != "base64wide");
    if (!fits) {
      return SetError(
          mod.line, fmt::format("modifier \"{}\" is not allowed on a {}", name,
                                s.type == StringType::kHex ? "hex string" : "regular expression"));
    }
    if (name == "nocase") m.nocase = true;
    if (name == "ascii") m.ascii = true;
    if (name == "wide") m.wide = true;
    if (name == "fullword") m.fullword = true;
    if (name == "private") m.is_private = true;
    if (name == "xor") {
      m.is_xor = true;
      if (Peek().Is("(") && !ParseXorArgs(m)) return false;
    }
    if (name == "base64" || name == "base64wide") {
      (name == "base64" ? m.base64 : m.base64wide) = true;
      if (Peek().Is("(") && !ParseAlphabet(m)) return false;
    }
  }
  // The combinations that YARA refuses.
  static constexpr std::pair<std::string_view, std::string_view> kConflicts[] = {
      {"xor", "nocase"},         {"base64", "nocase"},     {"base64", "xor"},
      {"base64", "fullword"},    {"base64wide", "nocase"}, {"base64wide", "xor"},
      {"base64wide", "fullword"}};
  // Conflicts are checked once the list is complete, so the order of writing does not matter:
  // `fullword base64` and `base64 fullword` give the same message, on the line of the last
  // modifier.
  for (const auto& [a, b] : kConflicts) {
    bool has_a = std::find(given.begin(), given.end(), a) != given.end();
    bool has_b = std::find(given.begin(), given.end(), b) != given.end();
    if (has_a && has_b) {
      return SetError(line, fmt::format("modifier \"{}\" cannot be combined with \"{}\"", a, b));
    }
  }
  return true;
}

// Called only when "(" is the next token. `xor(3)` stores one argument and the range 3-3,
// `xor(1-255)` two arguments and 1-255; a bare `xor` never gets here and keeps the default 0-255.
bool Parser::ParseXorArgs(StringModifiers& m) {
  Next();  // (
  Token lo = Next();
  if (lo.kind != Tok::kNumber || lo.is_float) return ErrorAt(lo, "a number");
  if (lo.number > 255) return SetError(lo.line, "xor value out of range (0-255)");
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

bool Parser::ParseAlphabet(StringModifiers& m) {
  Next();  // (
  Token a = Next();
  if (a.kind != Tok::kText) return ErrorAt(a, "a text string");
  // The length counts decoded bytes, so an escaped quote is one byte, not two.
  if (a.value.size() != 64) return SetError(a.line, "a base64 alphabet must be 64 bytes long");
  // Both modifiers share one field. If both name an alphabet the two must be equal; if only one
  // does, the field holds it for both.
  if (!m.base64_alphabet.empty() && m.base64_alphabet != a.value) {
    return SetError(a.line, "base64 and base64wide must use the same alphabet");
  }
  m.base64_alphabet = a.value;
  return Expect(")");
}

bool Parser::ParseHexString(std::vector<HexToken>& out) {
  int start = line_;
  Advance();  // {
  char end = 0;
  if (!ParseHexSequence(out, false, end)) return false;
  // This test must come before CheckHexEnds, which reads the first and last element and so needs a
  // non-empty sequence.
  if (out.empty()) return SetError(start, "empty hex string");
  return CheckHexEnds(out, start);
}

bool Parser::CheckHexEnds(const std::vector<HexToken>& seq, int line) {
  if (seq.front().kind == HexToken::Kind::kJump || seq.back().kind == HexToken::Kind::kJump) {
    return SetError(line, "a hex string cannot start or end with a jump");
  }
  return true;
}

// Reads elements up to a closing character, consumes it and reports it in `end`. At the top level
// only `}` closes; inside alternatives `|` and `)` do, and `end` tells the caller whether another
// choice follows.
bool Parser::ParseHexSequence(std::vector<HexToken>& out, bool in_alternatives, char& end) {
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
      // This can fail only after `~`, since without it the first character has already been
      // tested.
      if (!hi_ok) return SetError(line, "expected a byte after \"~\" in hex string");
      if (!lo_ok) return SetError(line, "uneven number of digits in hex string");
      Advance();
      Advance();
      // Each nibble given as `?` clears its half of the mask and of the value: `A?` becomes value
      // 0xA0 with mask 0xF0, and `?0` value 0x00 with mask 0x0F.
      t.mask = static_cast<uint8_t>((hi == '?' ? 0 : 0xF0) | (lo == '?' ? 0 : 0x0F));
      t.value = static_cast<uint8_t>((hi == '?' ? 0 : HexValue(hi) << 4) |
                                     (lo == '?' ? 0 : HexValue(lo)));
      if (t.kind == HexToken::Kind::kNotByte && t.mask == 0) {
        return SetError(line, "\"~??\" is not allowed in hex string");
      }
      out.push_back(std::move(t));
    } else if (c == '[') {
      Advance();
      HexToken t;
      t.kind = HexToken::Kind::kJump;
      if (!ParseJump(t, line)) return false;
      if (in_alternatives && t.max < 0) {
        return SetError(line, "unbounded jumps are not allowed inside alternatives");
      }
      out.push_back(std::move(t));
    } else if (c == '(') {
      // The depth is tested before recursing, which bounds the stack used by hostile or generated
      // input.
      if (nesting_ >= kMaxNesting) {
        return SetError(line, fmt::format("alternatives in hex string nest deeper than {} levels",
                                          kMaxNesting));
      }
      Advance();
      HexToken t;
      t.kind = HexToken::Kind::kAlternatives;
      char alt_end = 0;
      ++nesting_;
      do {
        std::vector<HexToken> alt;
        // Each call reads one choice. For `( 02 | 03 04 )` the first call ends on `|` and the
        // second on `)`, which leaves the loop with two alternatives.
        if (!ParseHexSequence(alt, true, alt_end)) return false;
        if (alt.empty()) return SetError(line_, "empty alternative in hex string");
        if (!CheckHexEnds(alt, line_)) return false;
        t.alternatives.push_back(std::move(alt));
      } while (alt_end == '|');
      --nesting_;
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
      return SetError(line, "unterminated alternatives in hex string");
    } else {
      return SetError(line, fmt::format("unexpected character \"{}\" in hex string", c));
    }
  }
}

bool Parser::ParseJump(HexToken& t, int line) {
  auto number = [&](int64_t& v) {
    bool any = false;
    v = 0;
    while (IsDigit(Cur())) {
      // Stopping here keeps `v * 10 + 9` within int64_t. The cursor then still stands on a digit,
      // so the caller finds neither `-` nor `]` and reports an invalid jump.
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
  // A missing bound gets its default: `[3-]` gives 3 and -1, `[-4]` gives 0 and 4, `[-]` gives 0
  // and -1. As -1 means unbounded, the bounds are compared only when an upper one was written.
  t.min = has_lo ? lo : 0;
  t.max = has_hi ? hi : -1;
  if (has_hi && t.min > t.max) {
    return SetError(line, "invalid jump: lower bound exceeds upper bound");
  }
  return true;
}

// With a null `s` the expression is consumed and checked but not stored.
bool Parser::ScanRegex(String* s) {
  int line = line_;
  size_t begin = pos_ + 1;
  Advance();  // /
  for (;;) {
    if (AtEnd() || Cur() == '\n') return SetError(line, "unterminated regular expression");
    // An escape is skipped as a pair, so `\/` does not end the body. An unescaped slash does, even
    // between square brackets.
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
  // The flags must end at a word boundary: `/a/is` passes, `/a/ix` does not.
  if (IsIdentChar(Cur())) return SetError(line, "invalid flag after regular expression");
  if (!CheckRegexBody(body, line)) return false;
  if (s != nullptr) {
    s->text = std::string(body);
    s->regex_nocase = nocase;
    s->regex_dotall = dotall;
  }
  return true;
}

// Checks only the outer structure: escapes, character classes and the balance of parentheses.
// Parentheses that are escaped or inside a class do not count.
bool Parser::CheckRegexBody(std::string_view body, int line) {
  if (body.empty()) return SetError(line, "empty regular expression");
  int depth = 0;
  for (size_t i = 0; i < body.size(); ++i) {
    char c = body[i];
    if (c == '\\') {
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
      i = j;
    } else if (c == '(') {
      ++depth;
    } else if (c == ')') {
      // Testing at each `)` catches `)(`, whose final depth would be 0.
      if (--depth < 0) return SetError(line, "unbalanced parenthesis in regular expression");
    }
  }
  if (depth != 0) return SetError(line, "unbalanced parenthesis in regular expression");
  return true;
}

}  // namespace internal

std::string ParseError::Message() const { return fmt::format("line {}: {}", line_, reason_); }

// Each call uses a new parser, so rule names are compared within one source only. The result owns
// its strings and does not refer to `source`.
Result<RuleSet> Parse(std::string_view source) { return internal::Parser(source).ParseSet(); }

}  // namespace vexlo::cli::yara::syntax
