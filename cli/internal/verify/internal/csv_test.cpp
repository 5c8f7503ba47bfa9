/*
 * Runs ReadCSV over a table of inputs, each with the records or the exact failure text it must
 * give. A case with a non-empty `error` expects a failure, and its `want` is then not looked at.
 */
#include "cli/internal/verify/internal/csv.h"

#include <gtest/gtest.h>

#include <string>

namespace vexlo::cli::verify::internal {
namespace {

struct CSVCase {
  std::string name;
  std::string input;
  CSVRecords want;
  std::string error;  // the failure's text, when it fails
};

TEST(ReadCSV, Records) {
  const CSVCase cases[] = {
      {"tasklist lines",
       "\"System Idle Process\",\"0\",\"Services\",\"0\",\"8 K\"\r\n\"a.exe\",\"12\"\r\n",
       {{"System Idle Process", "0", "Services", "0", "8 K"}, {"a.exe", "12"}},
       ""},
      {"any number of fields", "a\nb,c,d\n\"e\"", {{"a"}, {"b", "c", "d"}, {"e"}}, ""},
      {"empty lines skipped", "\n\na,b\n\n", {{"a", "b"}}, ""},
      {"quoted comma, quote and line break",
       "\"x,y\",\"say \"\"hi\"\"\",\"two\r\nlines\"\n",
       {{"x,y", "say \"hi\"", "two\nlines"}},
       ""},
      {"empty fields", ",,\n\"\",x\n", {{"", "", ""}, {"", "x"}}, ""},
      {"blanks kept", " a , b \n", {{" a ", " b "}}, ""},
      {"bare quote",
       "ok\nab\"c\n",
       {},
       "parse error on line 2, column 3: bare \" in non-quoted-field"},
      {"text after closing quote",
       "\"ab\"c\n",
       {},
       "parse error on line 1, column 4: extraneous or missing \" in quoted-field"},
      {"quote never closed",
       "x\n\"abc\ndef",
       {},
       "record on line 2; parse error on line 3, column 4: extraneous or missing \" in "
       "quoted-field"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = ReadCSV(c.input);
    if (!c.error.empty()) {
      // Fatal, because error() is read next; a case that fails here also keeps the later ones from
      // running.
      ASSERT_FALSE(got.has_value());
      EXPECT_EQ(got.error().message(), c.error);
      continue;
    }
    ASSERT_TRUE(got.has_value()) << got.error().message();
    EXPECT_EQ(*got, c.want);
  }
}

}  // namespace
}  // namespace vexlo::cli::verify::internal
