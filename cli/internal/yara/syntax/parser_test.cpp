/*
 * Checks the parser against tables of sources: valid ones with the rule names they hold, and
 * faulty ones with the exact message they must give. Valid sources also go through WriteRule and
 * back, so parser and writer are tested against each other. Separate tests look into the parsed
 * fields, the spans and the condition text. The last two take generated sources that nest to a
 * chosen depth, first to pin the limit of 512 levels and then to show that the deepest accepted
 * input fits a small thread stack.
 */
#include "cli/internal/yara/syntax/parser.h"

#include <gtest/gtest.h>
#include <pthread.h>

#include <string>
#include <vector>

#include "cli/internal/yara/syntax/writer.h"

namespace vexlo::cli::yara::syntax {
namespace {

// The rule without the spans, which differ between a text and its rewritten form.
Rule WithoutSpan(Rule r) {
  // The rule was passed by value, so clearing the span leaves the caller's rule as it was parsed.
  r.span = {};
  return r;
}

// Every rule of `source`, written back and parsed again, is the same rule.
void ExpectRoundTrip(std::string_view source) {
  auto set = Parse(source);
  // A failed ASSERT leaves only this helper, not the test that called it, so a caller's loop goes
  // on with its next case.
  ASSERT_TRUE(set) << set.error().message();
  for (const Rule& r : set->rules) {
    auto written = WriteRule(r);
    ASSERT_TRUE(written) << written.error().message();
    // Each rule is written alone, without the imports of its set. It still parses, because the
    // parser does not look up modules or other rules.
    auto again = Parse(*written);
    ASSERT_TRUE(again) << again.error().message() << "\n" << *written;
    ASSERT_EQ(again->rules.size(), 1u) << *written;
    // The comparison covers all other fields, the condition text and nested hex alternatives
    // included, through the defaulted operators of the types.
    EXPECT_EQ(WithoutSpan(again->rules[0]), WithoutSpan(r)) << *written;
    // The layout is fixed: writing the rewritten rule gives the same text.
    EXPECT_EQ(WriteRule(again->rules[0]).value_or(""), *written);
  }
}

// `name` only labels a failure, while `identifiers` lists the expected rules in source order.
struct ValidCase {
  std::string name;
  std::string source;
  // What the rules hold, as the checks below read them.
  std::vector<std::string> identifiers;
};

// WhatRulesHold picks entries 1 to 6 of this table by index, so new cases belong at the end; one
// inserted before them would shift what that test reads.
const ValidCase kValid[] = {
    {"the smallest rule", "rule a { condition: true }", {"a"}},
    {"modifiers and tags",
     "private rule p : t1 t2 { condition: true }\n"
     "global rule g { condition: false }\n"
     "global private rule gp { condition: true }",
     {"p", "g", "gp"}},
    {"meta of every type",
     "rule m {\n meta:\n  author = \"A \\\"B\\\" \\\\ \\x41\\n\"\n  n = 42\n  neg = -7\n"
     "  hex = 0x10\n  yes = true\n  no = false\n condition:\n  true\n}",
     {"m"}},
    {"text strings with every modifier",
     R"(rule s {
  strings:
    $a = "abc" nocase ascii wide fullword private
    $b = "x" xor
    $c = "x" xor(3)
    $d = "x" xor(0x01-0xff) ascii wide
    $e = "hello" base64
    $f = "hello" base64wide("!\"#$%&'()*+,-./0123456789:;<=>?@ABCDEFGHIJKLMNOPQRSTUVWXYZ[\\]^_`")
    $ = "anonymous"
    $ = "anonymous again"
  condition:
    all of them
})",
     {"s"}},
    {"hex strings with wildcards, not, jumps and alternatives",
     R"(rule h {
  strings:
    $h1 = { 4D 5A ?? ?0 A? ~00 ~?F }
    $h2 = { 4d5a [2] 90 [1-4] 90 [3-] 00 [-] 01 }
    $h3 = { 01 ( 02 | 03 04 | ( 05 | 06 ) [1-2] 07 ) 08 }  // comment inside
    $h4 = { 01 /* block */ 02 } private
  condition:
    any of ($h*)
})",
     {"h"}},
    {"regular expressions with flags and modifiers",
     R"(rule r {
  strings:
    $r1 = /md5: [0-9a-fA-F]{32}/
    $r2 = /state: (on|off)/is wide ascii nocase fullword private
    $r3 = /a\/b[\/]?/
  condition:
    $r1 or $r2 or $r3
})",
     {"r"}},
    {"imports and includes are kept, not followed",
     "import \"pe\"\ninclude \"other.yar\"\nimport \"math\"\n"
     "rule uses_pe { condition: pe.is_pe and math.entropy(0, filesize) > 7.5 }",
     {"uses_pe"}},
    {"conditions of every shape",
     R"(rule c : tag {
  strings:
    $a = "a"
    $b = "b"
  condition:
    uint16(0) == 0x5A4D and uint32be(uint32(0x3C)) == 0x50450000 and
    $a at 100 and $b in (0..filesize) and #a > 2 and #b in (0..100) == 1 and
    @a[1] < @b and !a[1] == 1 and !b == 1 and
    2 of ($a, $b) and 50% of them and any of them in (0..1KB) and none of ($a*) and
    all of ($a, $b) at 0 and 1 of (other*, c2) and 2 of (filesize > 100, $a, pe.is_dll()) and
    for all i in (1..#a) : ( @a[i] < 0x1000 ) and
    for any of ($a, $b) : ( $ at pe.entry_point ) and
    for 2 s in (1, 2, 3) : ( s > 1 ) and
    for any section in pe.sections : ( section.name == ".text" ) and
    for all of them : ( # > 0 ) and
    with x = filesize, y = 2 : ( x > y ) and
    pe.exports(/^Dll/) and pe.imports("kernel32.dll", "CreateFileA") and
    pe.version_info["CompanyName"] contains "Micro}soft" and
    (filesize \ 2 % 3 + 1 - 2 * 4) << 1 >> 1 & 0xff | 1 ^ 2 >= -1 and ~0 != 1 and
    "abc" icontains "B" and "abc" startswith "a" and "abc" iendswith "C" and
    "a" iequals "A" and "a" matches /a/i and not defined pe.x and entrypoint >= 0 and
    not true or false // a comment that ends the condition
})",
     {"c"}},
    {"braces and slashes inside texts and comments do not end the rule",
     "rule b {\n  strings:\n    $a = \"}\" // }\n  /* } */\n  condition:\n    $a and \"}\" == "
     "\"}\"\n}\n"
     "rule after { condition: b }",
     {"b", "after"}},
    {"comments everywhere",
     "// head\n/* block\n over lines */ rule /* x */ k // y\n{ condition: /*z*/ true }",
     {"k"}},
};

TEST(Parse, ValidRuleSets) {
  for (const auto& c : kValid) {
    // Adds the case's name to any failure in this iteration, including those raised inside
    // ExpectRoundTrip.
    SCOPED_TRACE(c.name);
    auto set = Parse(c.source);
    ASSERT_TRUE(set) << set.error().message();
    std::vector<std::string> ids;
    // Collecting the names first compares number, order and spelling of the rules in one step.
    for (const auto& r : set->rules) ids.push_back(r.identifier);
    EXPECT_EQ(ids, c.identifiers);
    ExpectRoundTrip(c.source);
  }
}

TEST(Parse, WhatRulesHold) {
  // Entry 1 holds three rules: `private`, `global`, and `global private`, the last with its
  // modifiers in the opposite order to the fields.
  auto set = Parse(kValid[1].source);
  ASSERT_TRUE(set);
  ASSERT_EQ(set->rules.size(), 3u);
  EXPECT_TRUE(set->rules[0].is_private);
  EXPECT_FALSE(set->rules[0].is_global);
  EXPECT_EQ(set->rules[0].tags, (std::vector<std::string>{"t1", "t2"}));
  EXPECT_TRUE(set->rules[1].is_global);
  // Both flags must be set on the one rule, which shows that the second modifier does not replace
  // the first.
  EXPECT_TRUE(set->rules[2].is_global && set->rules[2].is_private);

  set = Parse(kValid[2].source);
  ASSERT_TRUE(set);
  const auto& meta = set->rules[0].meta;
  ASSERT_EQ(meta.size(), 6u);
  // The text is compared after decoding: `\"` has become a quote, `\\` one backslash, `\x41` the
  // letter A and `\n` a line break.
  EXPECT_EQ(meta[0].text, "A \"B\" \\ A\n");
  EXPECT_EQ(meta[1].integer, 42);
  EXPECT_EQ(meta[2].integer, -7);
  // The source says `0x10`; only the number is kept, not the base it was written in.
  EXPECT_EQ(meta[3].integer, 16);
  EXPECT_EQ(meta[4].type, MetaType::kBoolean);
  EXPECT_TRUE(meta[4].boolean);
  EXPECT_FALSE(meta[5].boolean);

  set = Parse(kValid[3].source);
  ASSERT_TRUE(set);
  const auto& s = set->rules[0].strings;
  // Eight definitions, of which the last two are both anonymous: they share the identifier `$`
  // without counting as duplicates.
  ASSERT_EQ(s.size(), 8u);
  EXPECT_TRUE(s[0].modifiers.nocase && s[0].modifiers.ascii && s[0].modifiers.wide &&
              s[0].modifiers.fullword && s[0].modifiers.is_private);
  // A bare `xor` has no arguments, which sets it apart from a written `xor(0-255)` with the same
  // range but two arguments.
  EXPECT_EQ(s[1].modifiers.xor_args, 0);
  // A single argument sets both bounds, so `xor(3)` is the range 3-3.
  EXPECT_EQ(s[2].modifiers.xor_min, 3);
  EXPECT_EQ(s[2].modifiers.xor_max, 3);
  EXPECT_EQ(s[3].modifiers.xor_min, 1);
  EXPECT_EQ(s[3].modifiers.xor_max, 255);
  EXPECT_TRUE(s[4].modifiers.base64);
  // The alphabet takes 66 characters in the source, because the quote and the backslash are
  // escaped; decoding brings it to the 64 the parser demands.
  EXPECT_EQ(s[5].modifiers.base64_alphabet.size(), 64u);
  EXPECT_EQ(s[6].identifier, "$");

  set = Parse(kValid[4].source);
  ASSERT_TRUE(set);
  const auto& h = set->rules[0].strings;
  ASSERT_EQ(h[0].hex.size(), 7u);
  EXPECT_EQ(h[0].hex[2].mask, 0);
  EXPECT_EQ(h[0].hex[3].mask, 0x0F);  // ?0
  EXPECT_EQ(h[0].hex[4].mask, 0xF0);  // A?
  EXPECT_EQ(h[0].hex[5].kind, HexToken::Kind::kNotByte);
  // `4d5a` without a space counts as two bytes. The ten elements then put the jumps at the even
  // indexes 2 to 8: `[2]`, `[1-4]`, `[3-]` and `[-]`.
  ASSERT_EQ(h[1].hex.size(), 10u);
  EXPECT_EQ(h[1].hex[4].min, 1);
  EXPECT_EQ(h[1].hex[4].max, 4);
  EXPECT_EQ(h[1].hex[6].min, 3);
  EXPECT_EQ(h[1].hex[6].max, -1);
  // `[-]` has neither bound: the lower one becomes 0 and the upper one -1, the mark of an
  // unbounded jump.
  EXPECT_EQ(h[1].hex[8].min, 0);
  EXPECT_EQ(h[1].hex[8].max, -1);
  ASSERT_EQ(h[2].hex[1].kind, HexToken::Kind::kAlternatives);
  // The three choices are `02`, `03 04` and the one that begins with the nested group. The group's
  // own two choices belong to the inner element and are not counted here.
  EXPECT_EQ(h[2].hex[1].alternatives.size(), 3u);
  EXPECT_TRUE(h[3].modifiers.is_private);

  set = Parse(kValid[5].source);
  ASSERT_TRUE(set);
  // The body is stored without its slashes and flags; the flags of the next string end up in
  // fields of their own.
  EXPECT_EQ(set->rules[0].strings[0].text, "md5: [0-9a-fA-F]{32}");
  EXPECT_TRUE(set->rules[0].strings[1].regex_nocase);
  EXPECT_TRUE(set->rules[0].strings[1].regex_dotall);
  // The escapes of a regular expression stay as written: `\/` keeps its backslash, unlike an
  // escape in a text string.
  EXPECT_EQ(set->rules[0].strings[2].text, "a\\/b[\\/]?");

  set = Parse(kValid[6].source);
  ASSERT_TRUE(set);
  // The source names an import, an include and another import. They go to separate lists, so each
  // list keeps its own order but the order between the two lists is visible only through the
  // spans.
  ASSERT_EQ(set->imports.size(), 2u);
  EXPECT_EQ(set->imports[0].text, "pe");
  EXPECT_EQ(set->imports[1].text, "math");
  ASSERT_EQ(set->includes.size(), 1u);
  EXPECT_EQ(set->includes[0].text, "other.yar");
  EXPECT_EQ(set->includes[0].span.line, 2);
}

TEST(Parse, ConditionAndSpanKeepTheSource) {
  // `$x` is defined nowhere, and still the source must parse, since the names in a condition are
  // not resolved.
  const std::string source =
      "import \"pe\"\n\nrule one\n{\n  condition:\n    $x or\n      true // end\n}\n"
      "rule two { condition: one }";
  auto set = Parse(source);
  ASSERT_TRUE(set) << set.error().message();
  ASSERT_EQ(set->rules.size(), 2u);
  const Rule& one = set->rules[0];
  // The line break, the indentation and the trailing comment all belong to the condition. Only the
  // white space before `$x` and before the closing brace is cut.
  EXPECT_EQ(one.condition, "$x or\n      true // end");
  EXPECT_EQ(one.span.line, 3);
  // Cutting the source by the span must give back the whole rule, from `rule` to its brace and
  // with nothing of the import before it.
  EXPECT_EQ(source.substr(one.span.begin, one.span.end - one.span.begin),
            "rule one\n{\n  condition:\n    $x or\n      true // end\n}");
  EXPECT_EQ(set->rules[1].span.line, 9);
  EXPECT_EQ(set->rules[1].condition, "one");
}

// `message` is the complete text, line number included.
struct ErrorCase {
  std::string name;
  std::string source;
  std::string message;
};

const ErrorCase kErrors[] = {
    {"a text note", "These are my notes.\n",
     "line 1: unexpected identifier \"These\", expected \"rule\", \"import\" or \"include\""},
    {"an empty condition", "rule a {\n  condition:\n}",
     "line 3: unexpected \"}\", expected an expression"},
    {"no condition", "rule a {\n  strings:\n    $a = \"x\"\n}",
     "line 4: unexpected \"}\", expected \"condition\""},
    {"sections out of order", "rule a { strings: $a = \"x\" meta: k = 1 condition: true }",
     "line 1: unexpected keyword \"meta\", expected \"condition\""},
    {"a missing brace", "rule a {\n  condition: true\n",
     "line 3: unexpected end of input, expected \"}\""},
    {"a keyword as name", "rule meta { condition: true }",
     "line 1: unexpected keyword \"meta\", expected a rule identifier"},
    {"a modifier without rule", "private a { condition: true }",
     "line 1: unexpected identifier \"a\", expected \"rule\""},
    {"a duplicated rule", "rule a { condition: true }\n\nrule a { condition: false }",
     "line 3: duplicated rule identifier \"a\""},
    {"a duplicated tag", "rule a : x y x { condition: true }", "line 1: duplicated tag \"x\""},
    {"a duplicated string", "rule a {\n strings:\n  $a = \"x\"\n  $a = \"y\"\n condition: $a }",
     "line 4: duplicated string identifier \"$a\""},
    {"an empty text string", "rule a { strings: $a = \"\" condition: $a }",
     "line 1: empty string \"$a\""},
    {"an unterminated text string", "rule a {\n strings:\n  $a = \"abc\n condition: $a }",
     "line 3: unterminated text string"},
    {"an illegal escape", "rule a { strings: $a = \"a\\qb\" condition: $a }",
     "line 1: illegal escape sequence in text string"},
    {"an unknown word after a string", "rule a { strings: $a = \"x\" widee condition: $a }",
     "line 1: unexpected identifier \"widee\", expected \"condition\""},
    {"a duplicated modifier", "rule a { strings: $a = \"x\" wide wide condition: $a }",
     "line 1: duplicated modifier \"wide\""},
    {"nocase on a hex string", "rule a { strings: $a = { 00 } nocase condition: $a }",
     "line 1: modifier \"nocase\" is not allowed on a hex string"},
    {"xor on a regular expression", "rule a { strings: $a = /x/ xor condition: $a }",
     "line 1: modifier \"xor\" is not allowed on a regular expression"},
    {"xor with nocase", "rule a { strings: $a = \"x\" xor nocase condition: $a }",
     "line 1: modifier \"xor\" cannot be combined with \"nocase\""},
    {"base64 with fullword", "rule a { strings: $a = \"x\" fullword base64 condition: $a }",
     "line 1: modifier \"base64\" cannot be combined with \"fullword\""},
    {"an xor value out of range", "rule a { strings: $a = \"x\" xor(256) condition: $a }",
     "line 1: xor value out of range (0-255)"},
    {"an xor range upside down", "rule a { strings: $a = \"x\" xor(5-1) condition: $a }",
     "line 1: xor lower bound exceeds upper bound"},
    {"a short base64 alphabet", "rule a { strings: $a = \"x\" base64(\"abc\") condition: $a }",
     "line 1: a base64 alphabet must be 64 bytes long"},
    {"an odd hex digit", "rule a {\n strings:\n  $a = { 4D 5 }\n condition: $a }",
     "line 3: uneven number of digits in hex string"},
    {"a bad hex character", "rule a { strings: $a = { 4D ZZ } condition: $a }",
     "line 1: unexpected character \"Z\" in hex string"},
    {"an empty hex string", "rule a { strings: $a = { } condition: $a }",
     "line 1: empty hex string"},
    {"a hex string starting with a jump", "rule a { strings: $a = { [2] 4D } condition: $a }",
     "line 1: a hex string cannot start or end with a jump"},
    {"an upside-down jump", "rule a { strings: $a = { 4D [5-2] 5A } condition: $a }",
     "line 1: invalid jump: lower bound exceeds upper bound"},
    {"an unbounded jump in alternatives",
     "rule a { strings: $a = { 4D ( 01 [1-] 02 | 03 ) } condition: $a }",
     "line 1: unbounded jumps are not allowed inside alternatives"},
    {"a single alternative", "rule a { strings: $a = { 4D ( 01 ) } condition: $a }",
     "line 1: alternatives in hex string need at least two choices"},
    {"not any byte", "rule a { strings: $a = { 4D ~?? } condition: $a }",
     "line 1: \"~??\" is not allowed in hex string"},
    {"an unterminated hex string", "rule a {\n strings:\n  $a = { 4D 5A\n",
     "line 4: unterminated hex string"},
    {"an unterminated regular expression", "rule a {\n strings:\n  $a = /abc\n condition: $a }",
     "line 3: unterminated regular expression"},
    {"an unbalanced regular expression", "rule a { strings: $a = /(ab/ condition: $a }",
     "line 1: unbalanced parenthesis in regular expression"},
    {"an open character class", "rule a { strings: $a = /[ab\\]/ condition: $a }",
     "line 1: unterminated character class in regular expression"},
    {"an unterminated comment", "rule a { condition: true }\n/* no end\n",
     "line 2: unterminated comment"},
    {"a dangling operator", "rule a {\n condition:\n  true and\n}",
     "line 4: unexpected \"}\", expected an expression"},
    {"an unclosed parenthesis", "rule a { condition: (true and false }",
     "line 1: unexpected \"}\", expected \")\""},
    {"matches without a regular expression", "rule a { condition: \"a\" matches \"a\" }",
     "line 1: unexpected text string, expected a regular expression"},
    {"of without a set", "rule a { condition: any of }",
     "line 1: unexpected \"}\", expected \"them\" or \"(\""},
    {"a wildcard outside a set", "rule a { strings: $a = \"x\" condition: $a* }",
     "line 1: unexpected string identifier \"$a*\", expected an expression"},
    {"a stray character", "rule a { condition: true ; }", "line 1: unexpected character \";\""},
    {"a meta value that is none", "rule a { meta: k = rule condition: true }",
     "line 1: unexpected keyword \"rule\", expected a text string, an integer, true or false"},
    {"an import without a name", "import pe\nrule a { condition: true }",
     "line 1: unexpected identifier \"pe\", expected a text string"},
    {"a number too large", "rule a { condition: filesize > 99999999999999999999 }",
     "line 1: invalid or too large number"},
};

TEST(Parse, Errors) {
  for (const auto& c : kErrors) {
    SCOPED_TRACE(c.name);
    auto set = Parse(c.source);
    ASSERT_FALSE(set);
    EXPECT_EQ(set.error().message(), c.message);
    // The error must also be reachable as a ParseError, so that callers can ask for its line and
    // reason instead of taking the message apart.
    EXPECT_NE(set.error().As<ParseError>(), nullptr);
  }
}

std::string Repeat(std::string_view s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

// The source of a rule whose condition, or whose hex string, nests `n` levels deep.
struct Nesting {
  std::string name;
  // A plain function pointer is enough, because the lambdas in the table capture nothing; each
  // builds its source anew for the depth asked for.
  std::string (*source)(int n);
  std::string too_deep;  // the error beyond 512 levels
};
std::string WithCondition(const std::string& condition) {
  return "rule r { strings: $a = \"x\" condition: " + condition + " }";
}
// Must be defined before the table below, which copies it: within one source file such objects are
// initialized in the order of their definitions.
const std::string kConditionTooDeep = "line 1: condition nests deeper than 512 levels";
// Each entry nests through another construct of the grammar, so a construct that fails to count
// its depth shows up by name. For n = 2, "brackets" gives `x[x[1]]` and "calls" gives `f(f(1))`.
// The prefix operators need no closing part.
const Nesting kNestings[] = {
    {"parentheses", [](int n) { return WithCondition(Repeat("(", n) + "true" + Repeat(")", n)); },
     kConditionTooDeep},
    {"brackets", [](int n) { return WithCondition(Repeat("x[", n) + "1" + Repeat("]", n)); },
     kConditionTooDeep},
    {"offsets", [](int n) { return WithCondition(Repeat("@a[", n) + "1" + Repeat("]", n)); },
     kConditionTooDeep},
    {"calls", [](int n) { return WithCondition(Repeat("f(", n) + "1" + Repeat(")", n)); },
     kConditionTooDeep},
    {"not", [](int n) { return WithCondition(Repeat("not ", n) + "true"); }, kConditionTooDeep},
    {"minus", [](int n) { return WithCondition(Repeat("- ", n) + "1"); }, kConditionTooDeep},
    {"complement", [](int n) { return WithCondition(Repeat("~", n) + "1"); }, kConditionTooDeep},
    {"for",
     [](int n) {
       // The nesting is in the range, not in the body. For n = 2 this gives `for any i in (for any
       // i in (1) : (true)) : (true)`.
       return WithCondition(Repeat("for any i in (", n) + "1" + Repeat(") : (true)", n));
     },
     kConditionTooDeep},
    {"of", [](int n) { return WithCondition(Repeat("any of (", n) + "x" + Repeat(")", n)); },
     kConditionTooDeep},
    {"hex alternatives",
     [](int n) {
       // Every level gets two choices, as a group with one would be refused for that reason
       // instead. For n = 2 the string is `{ 41 ( 41 | ( 41 | 42 ) ) }`.
       return "rule r { strings: $a = { 41 " + Repeat("( 41 | ", n) + "42" + Repeat(" )", n) +
              " } condition: $a }";
     },
     "line 1: alternatives in hex string nest deeper than 512 levels"},
};

// Nesting is bounded: 512 levels parse (and the rule is written back and parses again), and
// 513, or the many thousands that would exhaust the stack, are a syntax error.
TEST(Parse, NestingIsBounded) {
  for (const Nesting& nesting : kNestings) {
    SCOPED_TRACE(nesting.name);
    ExpectRoundTrip(nesting.source(512));
    // 513 is the first depth over the limit and pins it exactly; 30000 shows that the parser stops
    // early rather than recursing through the whole input.
    for (int n : {513, 30000}) {
      auto set = Parse(nesting.source(n));
      ASSERT_FALSE(set) << n;
      EXPECT_EQ(set.error().message(), nesting.too_deep) << n;
    }
  }
}

// Uploads parse each rule again on a worker thread. The smallest stack such a thread gets by
// default is 2 MiB (when the stack limit is unlimited); the deepest rules parse on it.
TEST(Parse, DeepestNestingFitsAWorkersStack) {
  for (const Nesting& nesting : kNestings) {
    SCOPED_TRACE(nesting.name);
    // Carries the source to the thread and the outcome back. `parsed` starts as false, so it is
    // true only if the thread has set it.
    struct Job {
      std::string source;
      bool parsed = false;
    } job{nesting.source(512)};
    pthread_attr_t attr;
    ASSERT_EQ(pthread_attr_init(&attr), 0);
    // 2 << 20 is 2,097,152 bytes, that is 2 MiB. The size is set explicitly so that the test does
    // not depend on the stack limit of the machine it runs on.
    ASSERT_EQ(pthread_attr_setstacksize(&attr, 2 << 20), 0);
    pthread_t thread;
    // A lambda without captures converts to the function pointer that pthread_create takes, so the
    // job has to travel through `arg`.
    auto run = [](void* arg) -> void* {
      auto* j = static_cast<Job*>(arg);
      // The temporary result is destroyed here too, so freeing the nested elements has to fit the
      // small stack as well as parsing them. A stack overflow would end the whole test program,
      // not just fail this case.
      j->parsed = Parse(j->source).has_value();
      return nullptr;
    };
    ASSERT_EQ(pthread_create(&thread, &attr, run, &job), 0);
    // Joining before `parsed` is read makes the thread's write visible here, and it keeps `job`
    // alive for as long as the thread uses it.
    ASSERT_EQ(pthread_join(thread, nullptr), 0);
    pthread_attr_destroy(&attr);
    EXPECT_TRUE(job.parsed);
  }
}

}  // namespace
}  // namespace vexlo::cli::yara::syntax
