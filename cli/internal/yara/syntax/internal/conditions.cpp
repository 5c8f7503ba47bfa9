/*
 * Checks the syntax of a rule's condition by recursive descent, with precedence climbing for the
 * infix operators. No tree is built: each method consumes tokens and returns whether they fit, and
 * on failure the error is already recorded, so callers just pass false upward. Expressions go from
 * the nesting check to the operator loop, then to a unary or primary operand, which comes back to
 * the nesting check for whatever it encloses.
 */
#include <fmt/format.h>

#include <utility>

#include "cli/internal/yara/syntax/internal/grammar.h"

namespace vexlo::cli::yara::syntax::internal {
namespace {

// Binding powers of the infix operators of conditions, loosest first.
constexpr int kOrPower = 1;
constexpr int kAndPower = 2;
constexpr int kOfPower = 3;
// Thus "not a == b" negates the whole comparison, while "not a and b" negates only a.
constexpr int kNotOperand = 4;  // `not` and `defined` take what binds tighter than `and`
constexpr int kEqualityPower = 4;
constexpr int kRelationPower = 5;
constexpr int kBitOrPower = 6;
// Higher than every infix power, so in "-a * b" the minus takes a alone and the outer loop takes
// the star.
constexpr int kUnaryPower = 12;

// Returns 0 for a token that is no infix operator, which is why the powers start at 1.
int InfixPower(const Token& t) {
  if (t.kind != Tok::kIdent && t.kind != Tok::kPunct) return 0;
  static constexpr std::pair<std::string_view, int> kPowers[] = {
      {"or", kOrPower},
      {"and", kAndPower},
      {"of", kOfPower},
      {"==", kEqualityPower},
      {"!=", kEqualityPower},
      {"contains", kEqualityPower},
      {"icontains", kEqualityPower},
      {"startswith", kEqualityPower},
      {"istartswith", kEqualityPower},
      {"endswith", kEqualityPower},
      {"iendswith", kEqualityPower},
      {"iequals", kEqualityPower},
      {"matches", kEqualityPower},
      {"<", kRelationPower},
      {"<=", kRelationPower},
      {">", kRelationPower},
      {">=", kRelationPower},
      {"|", kBitOrPower},
      {"^", 7},
      {"&", 8},
      {"<<", 9},
      {">>", 9},
      {"+", 10},
      {"-", 10},
      {"*", 11},
      {"\\", 11},
      {"%", 11},
  };
  for (const auto& [op, power] : kPowers) {
    if (t.text == op) return power;
  }
  return 0;
}

}  // namespace

bool Parser::ParseExpr(int min_power) {
  // The condition itself is level 0.
  if (nesting_ > kMaxNesting) {
    return SetError(Peek().line, fmt::format("condition nests deeper than {} levels", kMaxNesting));
  }
  // Before this increment nesting_ is the level of the expression being entered: 512 still passes,
  // 513 is refused. The decrement below runs on failure as well, so the count stays balanced.
  ++nesting_;
  const bool ok = ParseOperators(min_power);
  --nesting_;
  return ok;
}

// An operand, then the infix operators that bind at least as tightly as `min_power`.
bool Parser::ParseOperators(int min_power) {
  if (!ParseUnary()) return false;
  for (;;) {
    // A copy, because PeekSecond empties the lookahead slot that Peek's reference points into.
    Token t = Peek();
    if (t.kind == Tok::kError) return ErrorAt(t);
    // "50% of them": the percent sign belongs to the quantifier.
    if (t.Is("%") && PeekSecond().Is("of")) {
      // An operand of a tighter operator leaves the percent sign to an outer loop that can also
      // take the "of".
      if (kOfPower < min_power) return true;
      Next();
      continue;
    }
    int power = InfixPower(t);
    // The token is only peeked at so far, so an operator that is too loose stays there for the
    // caller.
    if (power == 0 || power < min_power) return true;
    // In "a - b - c" the right operand is parsed with power 11, so it stops at the second minus
    // (10) and this loop takes it: operators group to the left. A long chain of one operator
    // therefore adds no nesting.
    Token op = Next();
    if (op.Is("of")) {
      if (!ParseOfTail()) return false;
    } else if (op.Is("matches")) {
      // The ordinary lexer has no token for a slash, so the regular expression is looked for in
      // the raw characters.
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

bool Parser::ParseUnary() {
  // The reference is dead once Next() has emptied the lookahead slot, so t is tested before that
  // and not read again.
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

bool Parser::ParsePrimary() {
  Token t = Next();
  switch (t.kind) {
    case Tok::kNumber:
    case Tok::kText:
      return true;
    case Tok::kStringId:
      // Wildcards such as "$a*" stand for several strings and are accepted only in a set, where
      // ParseSetOf takes them before they can get here.
      if (t.text.ends_with("*")) return ErrorAt(t, "an expression");
      return ParseAtOrIn();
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
      // These words are quantifiers, not values, so "of" must follow at once. A numeric
      // quantifier, as in "2 of them", is read as a number and meets "of" in ParseOperators.
      if (t.Is("all") || t.Is("any") || t.Is("none")) {
        if (!Expect("of")) return false;
        return ParseOfTail();
      }
      if (t.Is("for")) return ParseFor();
      if (t.Is("with")) return ParseWith();
      // The integer functions are keywords and have to be let through by name; the other keywords
      // left at this point cannot start an expression.
      if (IsIntegerFunction(t.text) || !IsKeyword(t.text)) return ParsePostfix();
      return ErrorAt(t, "an expression");
    default:
      return ErrorAt(t, "an expression");
  }
}

bool Parser::ParsePostfix() {
  for (;;) {
    const Token& t = Peek();
    if (t.Is(".")) {
      Next();
      Token member = Next();
      // Only the kind is checked, so a member may bear the name of a keyword.
      if (member.kind != Tok::kIdent) return ErrorAt(member, "an identifier");
    } else if (t.Is("[")) {
      Next();
      if (!ParseExpr(0) || !Expect("]")) return false;
    } else if (t.Is("(")) {
      Next();
      if (Peek().Is(")")) {
        Next();
        continue;
      }
      do {
        // The Peek above may have cached an error token for the slash. RawStartsWith drops it, so
        // it must be asked before ParseExpr reads the argument.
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

bool Parser::ParseOfTail() { return ParseSetOf() && ParseAtOrIn(); }

bool Parser::ParseAtOrIn() {
  if (Peek().Is("at")) {
    Next();
    // The offset may use arithmetic and bit operators but stops before comparisons: in "$a at 10 +
    // 5 and $b" it is 10 + 5.
    return ParseExpr(kBitOrPower);
  }
  if (Peek().Is("in")) {
    Next();
    return ParseRange();
  }
  return true;
}

bool Parser::ParseSetOf() {
  Token t = Next();
  if (t.Is("them")) return true;
  if (!t.Is("(")) return ErrorAt(t, "\"them\" or \"(\"");
  do {
    Token item = Peek();
    if (item.kind == Tok::kStringId) {
      // Taken here rather than by ParseExpr, which would refuse a wildcard.
      Next();  // wildcards included
    } else if (item.IsPlainIdent() && PeekSecond().Is("*")) {
      // Tested before ParseExpr, which would read the star as a multiplication.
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

bool Parser::ParseFor() {
  const Token& q = Peek();
  if (q.Is("all") || q.Is("any") || q.Is("none")) {
    Next();
  } else {
    // This power is above that of "of", so in "for 50% of them" the expression ends after 50, and
    // the percent sign and "of" are left for the lines below.
    if (!ParseExpr(kBitOrPower)) return false;
    if (Peek().Is("%")) Next();
  }
  Token t = Next();
  if (t.Is("of")) {
    if (!ParseSetOf()) return false;
  } else if (t.IsPlainIdent()) {
    while (Peek().Is(",")) {
      Next();
      Token var = Next();
      if (!var.IsPlainIdent()) return ErrorAt(var, "an identifier");
    }
    if (!Expect("in")) return false;
    if (Peek().Is("(")) {
      Next();
      // A range "(1..3)" and a list "(1, 2, 4)" both begin with an expression; the token after it
      // decides which one this is.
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
      // Lets the iterator be a path or a call, such as "a.b[0]".
      if (!ParsePostfix()) return false;
    }
  } else {
    return ErrorAt(t, "\"of\" or an identifier");
  }
  return ParseBody();
}

bool Parser::ParseWith() {
  do {
    Token var = Next();
    if (!var.IsPlainIdent()) return ErrorAt(var, "an identifier");
    // The value ends by itself at "," or ":", as neither has an infix power. A comma brings
    // another variable, otherwise the body must follow.
    if (!Expect("=") || !ParseExpr(0)) return false;
    if (!Peek().Is(",")) break;
    Next();
  } while (true);
  return ParseBody();
}

}  // namespace vexlo::cli::yara::syntax::internal
