// A syntax-only parser of YARA rule sets; writer.h prints one rule back as source.
//
//   Result<RuleSet> set = Parse(text);          // "line 3: unexpected ..." on a syntax error
//   for (const Rule& r : set->rules) {
//     if (r.is_private) continue;
//     Result<std::string> source = WriteRule(r);  // the rule alone, without imports
//   }
//
// The parser checks the grammar of the YARA language and the few rules that YARA itself
// enforces while parsing (string modifiers that fit the string type, duplicated rule names,
// tags and string identifiers, hex-string jumps). It does not resolve anything: imports and
// includes are kept as the texts they name and never followed, module fields and rule
// references in conditions are not looked up, and the condition is kept as its source text.
// Each rule keeps the span of source it was read from.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/errors/errors.h"

namespace vexlo::cli::yara::syntax {

// Where a piece of source was read from: bytes [begin, end) and the line of `begin` (from 1).
struct Span {
  size_t begin = 0;
  size_t end = 0;
  int line = 0;
  bool operator==(const Span&) const = default;
};

enum class MetaType { kText, kInteger, kBoolean };

// One `key = value` of a rule's meta section.
struct Meta {
  std::string key;
  MetaType type = MetaType::kText;
  std::string text;  // kText: the value with its escapes decoded
  int64_t integer = 0;
  bool boolean = false;
  bool operator==(const Meta&) const = default;
};

enum class StringType { kText, kHex, kRegex };

// One element of a hex string.
struct HexToken {
  enum class Kind {
    kByte,         // a byte compared under `mask` ("4D", "?D", "4?", "??")
    kNotByte,      // "~4D": any byte but this one (under `mask`)
    kJump,         // "[min-max]"; `max` < 0: unbounded
    kAlternatives  // "( a | b | ... )"
  };
  Kind kind = Kind::kByte;
  uint8_t value = 0;
  uint8_t mask = 0xFF;  // 0xFF all bits compared, 0xF0 high nibble, 0x0F low nibble, 0 none
  int64_t min = 0;
  int64_t max = 0;
  std::vector<std::vector<HexToken>> alternatives;
  bool operator==(const HexToken&) const = default;
};

// The modifiers after a string's value, in the fixed order the writer prints them.
struct StringModifiers {
  bool nocase = false;
  bool ascii = false;
  bool wide = false;
  bool fullword = false;
  bool is_private = false;
  bool is_xor = false;
  int xor_args = 0;  // 0: "xor", 1: "xor(min)", 2: "xor(min-max)"
  int xor_min = 0;
  int xor_max = 255;
  bool base64 = false;
  bool base64wide = false;
  std::string base64_alphabet;  // empty: the standard alphabet
  bool operator==(const StringModifiers&) const = default;
};

// One definition of a rule's strings section.
struct String {
  std::string identifier;  // "$name", or "$" for an anonymous string
  StringType type = StringType::kText;
  std::string text;  // kText: the value with its escapes decoded; kRegex: the body as written
  bool regex_nocase = false;  // kRegex: the "i" flag after the closing slash
  bool regex_dotall = false;  // kRegex: the "s" flag
  std::vector<HexToken> hex;  // kHex
  StringModifiers modifiers;
  bool operator==(const String&) const = default;
};

struct Rule {
  bool is_private = false;
  bool is_global = false;
  std::string identifier;
  std::vector<std::string> tags;
  std::vector<Meta> meta;
  std::vector<String> strings;
  std::string condition;  // the condition's source text, without surrounding white space
  Span span;              // from the first modifier (or "rule") to the closing brace
  bool operator==(const Rule&) const = default;
};

// An import or include statement: the text it names, as decoded from its quotes.
struct Statement {
  std::string text;
  Span span;
  bool operator==(const Statement&) const = default;
};

struct RuleSet {
  std::vector<Statement> imports;
  std::vector<Statement> includes;
  std::vector<Rule> rules;
};

// The error of a source that is not a valid rule set: "line <n>: <reason>".
class ParseError final : public errors::ErrorNode {
 public:
  ParseError(int line, std::string reason) : line_(line), reason_(std::move(reason)) {}
  std::string Message() const override;
  int line() const { return line_; }
  const std::string& reason() const { return reason_; }

 private:
  int line_;
  std::string reason_;
};

// Parses a whole rule-set text.
Result<RuleSet> Parse(std::string_view source);

}  // namespace vexlo::cli::yara::syntax
