/*
 * Checks the writer from both ends: a rule parsed from source must come back in the exact fixed
 * layout, and rules built by hand must be refused with the exact message. Text escaping is tested
 * apart, on raw bytes.
 */
#include "cli/internal/yara/syntax/writer.h"

#include <gtest/gtest.h>

#include <string>

namespace vexlo::cli::yara::syntax {
namespace {

TEST(WriteRule, Layout) {
  // The source is untidy on purpose: lower-case hex digits must come back in upper case, the
  // import must vanish, and the line feed inside the condition must survive.
  auto set = Parse(
      "import \"pe\"\n"
      "rule w : t1 t2 { meta: a = \"q\\\"\\x01\" b = -1 c = true strings: $s = \"x\\ty\" wide "
      "xor(1-2) "
      "$h = { 4d ?a [1-] 00 ( 01 | 02 ) } private $r = /ab+/i nocase condition: $s and\n  $h }");
  ASSERT_TRUE(set) << set.error().message();
  auto text = WriteRule(set->rules[0]);
  ASSERT_TRUE(text) << text.error().message();
  EXPECT_EQ(*text,
            "rule w : t1 t2\n"
            "{\n"
            "    meta:\n"
            "        a = \"q\\\"\\x01\"\n"
            "        b = -1\n"
            "        c = true\n"
            "    strings:\n"
            "        $s = \"x\\ty\" wide xor(1-2)\n"
            "        $h = { 4D ?A [1-] 00 ( 01 | 02 ) } private\n"
            "        $r = /ab+/i nocase\n"
            "    condition:\n"
            "        $s and\n  $h\n"
            "}\n");
}

TEST(WriteRule, RefusesWhatHasNoSourceForm) {
  Rule r;
  r.identifier = "ok";
  r.condition = "true";
  // The unchanged rule has to pass, so that each case below fails through its one altered field
  // alone.
  EXPECT_TRUE(WriteRule(r));

  struct Case {
    std::string name;
    Rule rule;
    std::string message;
  };
  Rule bad_name = r;
  bad_name.identifier = "not an identifier";
  Rule keyword = r;
  keyword.identifier = "condition";
  Rule no_condition = r;
  // Blanks only, not an empty text, so the trimming before the check is covered too.
  no_condition.condition = "  ";
  Rule bad_tag = r;
  bad_tag.tags = {"1x"};
  const Case kCases[] = {
      {"a name with blanks", bad_name, "rule identifier \"not an identifier\" cannot be written"},
      {"a keyword as name", keyword, "rule identifier \"condition\" cannot be written"},
      {"no condition", no_condition, "condition of rule \"ok\" cannot be written"},
      {"a tag that is no identifier", bad_tag, "tag \"1x\" cannot be written"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    auto w = WriteRule(c.rule);
    ASSERT_FALSE(w);
    EXPECT_EQ(w.error().message(), c.message);
  }
}

TEST(QuoteText, Escapes) {
  // The bytes sit at the borders of printable ASCII: blank and "~" stay as they are, 0x7F is
  // escaped, and the two bytes of a UTF-8 letter become two escapes.
  EXPECT_EQ(QuoteText("a\"b\\c\n\t\r\x01\x7f\xc3\xa9\x9f\xff ~"),
            "\"a\\\"b\\\\c\\n\\t\\r\\x01\\x7f\\xc3\\xa9\\x9f\\xff ~\"");
}

}  // namespace
}  // namespace vexlo::cli::yara::syntax
