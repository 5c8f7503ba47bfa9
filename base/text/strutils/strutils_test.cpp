/*
 * Checks the escaping functions, the UTF-8 routines and the case and trimming helpers, largely
 * through tables of inputs and expected results. Expected texts with escapes are mostly raw
 * literals, so a backslash there is one in the output. Non-ASCII input is mostly spelled out as
 * bytes, and some literals are split in two because a \x escape takes in every hex digit that
 * follows it: "\x9b" directly followed by 2J would not be the byte 0x9b. Inputs with a NUL are
 * built with an explicit length, as they would otherwise end there.
 */
#include "base/text/strutils/strutils.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

namespace vexlo::base::text {
namespace {

// The malformed inputs show that decoding resumes one byte after a failure: the surrogate ED A0 80
// comes out as three \xNN escapes, not one, and a sequence cut short after two bytes as two.
TEST(Quote, EscapesLikeTheMessagesExpect) {
  struct Case {
    std::string in, want;
  } cases[] = {
      {"", R"("")"},
      {"plain text", R"("plain text")"},
      {"say \"hi\"", R"("say \"hi\"")"},
      {"back\\slash", R"("back\\slash")"},
      {"\a\b\f\n\r\t\v", R"("\a\b\f\n\r\t\v")"},
      {std::string("nul\0x", 5), R"("nul\x00x")"},
      {"\x1b[31m\x7f", R"("\x1b[31m\x7f")"},
      {"caf\xc3\xa9 \xe6\x97\xa5\xe6\x9c\xac \xf0\x9f\x98\x80",
       "\"caf\xc3\xa9 \xe6\x97\xa5\xe6\x9c\xac \xf0\x9f\x98\x80\""},
      {"bad \xff\xfe end", R"("bad \xff\xfe end")"},
      {"truncated \xe6\x97", R"("truncated \xe6\x97")"},
      {"overlong \xc0\xaf", R"("overlong \xc0\xaf")"},
      {"surrogate \xed\xa0\x80", R"("surrogate \xed\xa0\x80")"},
      {"c1 \xc2\x85", R"("c1 \u0085")"},
      {"\xe2\x80\xae"
       "exe.yara",
       R"("\u202eexe.yara")"},
  };
  for (const auto& c : cases) EXPECT_EQ(Quote(c.in), c.want) << c.in;
}

// Texts from the network: the terminal's controls escaped, everything a person reads kept.
TEST(EscapeControls, EscapesWhatDrivesATerminal) {
  struct Case {
    std::string in, want;
  } cases[] = {
      {"", ""},
      {"plain text", "plain text"},
      {"say \"hi\" back\\slash", "say \"hi\" back\\slash"},
      {"tab\tstays", "tab\tstays"},
      {"\a\b\f\n\r\v", R"(\a\b\f\n\r\v)"},
      {"line one\r\nline two\n", R"(line one\r\nline two\n)"},
      {"\x1b]0;owned title\a\x1b[2Jdenied", R"(\x1b]0;owned title\a\x1b[2Jdenied)"},
      {std::string("nul\0\x01\x1f\x7f", 7), R"(nul\x00\x01\x1f\x7f)"},
      {"c1 \xc2\x80\xc2\x9b"
       "2J\xc2\x9f",
       R"(c1 \u0080\u009b2J\u009f)"},
      {"latin \xc2\xa0\xc3\xa9 cjk \xe6\x97\xa5 emoji \xf0\x9f\x98\x80",
       "latin \xc2\xa0\xc3\xa9 cjk \xe6\x97\xa5 emoji \xf0\x9f\x98\x80"},
      {"raw c1 \x9b"
       "2J",
       R"(raw c1 \x9b2J)"},
      {"bad \xff\xfe end", R"(bad \xff\xfe end)"},
      {"truncated \xe6\x97", R"(truncated \xe6\x97)"},
      {"overlong \xc0\xaf", R"(overlong \xc0\xaf)"},
      {"surrogate \xed\xa0\x80", R"(surrogate \xed\xa0\x80)"},
  };
  for (const auto& c : cases) EXPECT_EQ(EscapeControls(c.in), c.want) << c.in;
}

// The characters that reorder or hide text are escaped, each at both ends of its range; the
// characters beside them, and letters of every script, are kept.
TEST(EscapeControls, EscapesWhatMakesATextReadAsAnother) {
  struct Case {
    char32_t rune;
    bool escaped;
  } cases[] = {
      {0x061B, false}, {0x061C, true},  {0x061D, false}, {0x200A, false}, {0x200B, true},
      {0x200C, true},  {0x200D, true},  {0x200E, true},  {0x200F, true},  {0x2010, false},
      {0x2027, false}, {0x2028, true},  {0x2029, true},  {0x202A, true},  {0x202B, true},
      {0x202C, true},  {0x202D, true},  {0x202E, true},  {0x202F, false}, {0x205F, false},
      {0x2060, true},  {0x2061, false}, {0x2065, false}, {0x2066, true},  {0x2067, true},
      {0x2068, true},  {0x2069, true},  {0x206A, false}, {0xFEFE, false}, {0xFEFF, true},
      {0xFF00, false},
  };
  for (const auto& c : cases) {
    // The letters on both sides show that exactly the bytes of the rune are replaced, with nothing
    // lost next to it.
    std::string in = "a";
    AppendRune(in, c.rune);
    in += "b";
    std::string want = in;
    if (c.escaped) want = fmt::format("a\\u{:04x}b", static_cast<unsigned>(c.rune));
    EXPECT_EQ(EscapeControls(in), want) << fmt::format("U+{:04X}", static_cast<unsigned>(c.rune));
    // JSON shows them in its own \u form, the same text once decoded.
    std::string json;
    AppendHTMLSafeJSONString(json, in);
    // The same expectation serves here, within quotes, because the table holds none of the
    // characters that the two functions treat differently, such as tab, the quote or "<".
    EXPECT_EQ(json, "\"" + want + "\"") << fmt::format("U+{:04X}", static_cast<unsigned>(c.rune));
  }
  // Names in right-to-left scripts stay as they are; only the invisible marks around them are
  // shown.
  const std::string hebrew = "\xd7\xa9\xd7\x9c\xd7\x95\xd7\x9d";          // shalom
  const std::string arabic = "\xd9\x85\xd8\xb1\xd8\xad\xd8\xa8\xd8\xa7";  // marhaba
  const std::string cjk = "\xe6\x97\xa5\xe6\x9c\xac";
  EXPECT_EQ(EscapeControls(hebrew + " " + arabic + " " + cjk), hebrew + " " + arabic + " " + cjk);
  // The bytes E2 81 A6 and E2 81 A9 are U+2066 and U+2069, an isolate's start and its end.
  EXPECT_EQ(EscapeControls("\xe2\x81\xa6" + arabic + "\xe2\x81\xa9.txt"),
            R"(\u2066)" + arabic + R"(\u2069.txt)");
  // The literal is split before FDP because F and D are hex digits and would join the \xae escape.
  EXPECT_EQ(EscapeControls("invoice\xe2\x80\xae"
                           "FDP.exe"),
            R"(invoice\u202eFDP.exe)");
}

TEST(AppendHTMLSafeJSONString, EscapesForJSONInHTML) {
  struct Case {
    std::string in, want;
  } cases[] = {
      {"", R"("")"},
      {"say \"hi\" back\\slash", R"("say \"hi\" back\\slash")"},
      {"\n\r\t\b\f", R"("\n\r\t\u0008\u000c")"},
      {std::string("nul\0\x1f\x7f", 6), R"("nul\u0000\u001f\u007f")"},
      {"c1 \xc2\x80\xc2\x9b"
       "2J\xc2\x9f \xc2\xa0",
       "\"c1 \\u0080\\u009b2J\\u009f \xc2\xa0\""},
      {"<a&b>", R"("\u003ca\u0026b\u003e")"},
      {"\xe2\x80\xa8\xe2\x80\xa9", R"("\u2028\u2029")"},
      {"caf\xc3\xa9 \xef\xbf\xbd", "\"caf\xc3\xa9 \xef\xbf\xbd\""},
      {"bad \xff\xfe end", R"("bad \ufffd\ufffd end")"},
      {"truncated \xe6\x97", R"("truncated \ufffd\ufffd")"},
  };
  for (const auto& c : cases) {
    // Starting from a non-empty string proves that the function appends and does not overwrite.
    std::string out = "x";
    AppendHTMLSafeJSONString(out, c.in);
    EXPECT_EQ(out, "x" + c.want) << c.in;
  }
}

TEST(UTF8, ValidityAndRoundTrip) {
  // The text ends in a genuine U+FFFD, which decodes to kRuneError but with size 3, so it must
  // count as valid.
  EXPECT_TRUE(ValidUTF8("h\xc3\xa9llo \xef\xbf\xbd"));
  EXPECT_FALSE(ValidUTF8("\x80"));
  EXPECT_FALSE(ValidUTF8("\xf4\x90\x80\x80"));  // beyond U+10FFFF
  std::string s;
  // One rune for each encoded length, from one byte to four.
  for (char32_t r : {U'a', U'\u00e9', U'\u65e5', U'\U0001F600'}) AppendRune(s, r);
  EXPECT_EQ(s, "a\xc3\xa9\xe6\x97\xa5\xf0\x9f\x98\x80");
}

TEST(CaseAndTrim, AsciiOnly) {
  // The bytes C3 89 and C3 A9 are an upper and a lower case letter outside ASCII; both must come
  // through unchanged in either direction.
  EXPECT_EQ(Lower("MiXeD-Case_09 \xc3\x89T\xc3\xa9"), "mixed-case_09 \xc3\x89t\xc3\xa9");
  EXPECT_EQ(Upper("MiXeD-case_09 \xc3\xa9t\xc3\x89"), "MIXED-CASE_09 \xc3\xa9T\xc3\x89");
  // `both` is what Trim should return and `right` what TrimRight should. In the last case the line
  // feed is not in `cut`, so trimming stops at it.
  struct Case {
    std::string_view in, cut, both, right;
  } cases[] = {
      {"", kSpaces, "", ""},
      {" \t\n\v\f\r", kSpaces, "", ""},
      {" \ta b\r\n", kSpaces, "a b", " \ta b"},
      {"a", kSpaces, "a", "a"},
      {"\xc2\xa0"
       "a"
       "\xc2\xa0",
       kSpaces,
       "\xc2\xa0"
       "a"
       "\xc2\xa0",
       "\xc2\xa0"
       "a"
       "\xc2\xa0"},  // no-break space stays
      {" \ta\n\t ", " \t", "a\n", " \ta\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(Trim(c.in, c.cut), c.both);
    EXPECT_EQ(TrimRight(c.in, c.cut), c.right);
  }
}

}  // namespace
}  // namespace vexlo::base::text
