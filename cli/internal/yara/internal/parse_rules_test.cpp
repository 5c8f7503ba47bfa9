// Splitting a rule file into the rules `yara upload` sends, and the rules it skips.
#include "cli/internal/yara/internal/parse_rules.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

namespace vexlo::cli::yara::internal {
namespace {

using namespace std::chrono_literals;

// Covers the sorting into pairs and skipped rules. In the first case rule b refers to the private
// rule p and is still returned, since a skipped rule does not affect the ones that use it.
TEST(ParseRules, SplitsAndSkips) {
  struct Case {
    std::string name;
    std::string text;
    std::vector<std::string> keys;
    std::vector<std::string> skipped;
  };
  const Case kCases[] = {
      {"three rules, one private",
       "rule a { condition: true }\nprivate rule p { condition: true }\nrule b { condition: p }",
       {"a", "b"},
       {"skipping rule \"p\" as private rules aren't supported"}},
      {"private and global is reported as private",
       "private global rule pg { condition: true }",
       {},
       {"skipping rule \"pg\" as private rules aren't supported"}},
      {"global",
       "global rule g { condition: true }",
       {},
       {"skipping rule \"g\" as global rules aren't supported"}},
      {"no rules at all", "import \"pe\"\n// nothing else\n", {}, {}},
  };
  // Both lists are compared in order, so the rules must come out as they stand in the file.
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    auto parsed = ParseRules(c.text);
    ASSERT_TRUE(parsed) << parsed.error().message();
    std::vector<std::string> keys, skipped;
    for (const auto& p : parsed->pairs) keys.push_back(p.key);
    for (const auto& s : parsed->skipped) {
      skipped.push_back(s.err.message());
      // Nothing has been uploaded at this point, so the duration must still be its default of 0.
      EXPECT_EQ(s.duration, 0ns);
    }
    EXPECT_EQ(keys, c.keys);
    EXPECT_EQ(skipped, c.skipped);
  }
}

// The input is badly spaced on purpose: the expected texts show the writer's own layout, with the
// import and the include gone although the first condition uses pe.
TEST(ParseRules, EachRuleAloneWithoutImports) {
  auto parsed = ParseRules(
      "import \"pe\"\ninclude \"x.yar\"\n\n  rule a : t { strings: $s = \"x\" condition: $s and "
      "pe.is_pe }  rule b { condition: a }");
  ASSERT_TRUE(parsed) << parsed.error().message();
  ASSERT_EQ(parsed->pairs.size(), 2u);
  EXPECT_EQ(parsed->pairs[0].rule,
            "rule a : t\n{\n    strings:\n        $s = \"x\"\n    condition:\n        $s and "
            "pe.is_pe\n}\n");
  EXPECT_EQ(parsed->pairs[1].rule, "rule b\n{\n    condition:\n        a\n}\n");
}

TEST(ParseRules, ParseFailure) {
  auto parsed = ParseRules("rule a {\n  condition:\n}\n");
  ASSERT_FALSE(parsed);
  EXPECT_EQ(parsed.error().message(),
            "error parsing rules: line 3: unexpected \"}\", expected an expression");
}

}  // namespace
}  // namespace vexlo::cli::yara::internal
