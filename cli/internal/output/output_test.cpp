/*
 * Pins the exact bytes of both output forms, so a change of spacing, rounding or escaping shows up
 * as a failed comparison. The table cases go through FormatTable, and the single-value helpers are
 * also checked on their own at the edges of their ranges. One test calls WriteTable directly, to
 * see the block sizes and the stop at a failed write that FormatTable hides. Assets supplies the
 * plain rows for the tests where the number of rows matters.
 */
#include "cli/internal/output/output.h"

#include <gtest/gtest.h>

namespace vexlo::cli::output {
namespace {

// Rows differ in id and time only: 1672628645 is 2023-01-02 03:04:05 UTC, and each row is one
// second later.
Table Assets(int n) {
  Table t{{{"ID", "ID"}, {"Name", "Name"}, {"CreateTime", "Creation Time"}}, {}};
  for (int i = 0; i < n; ++i) {
    t.rows.push_back(
        {std::string("a") + std::to_string(i), std::string("host"), Time{1672628645 + i, 0}});
  }
  return t;
}

// Three and four rows lie on either side of the limit for the row count. With four, "ID (4)" is 6
// wide, the column 7 and its rule 9 dashes.
TEST(Table, Layouts) {
  struct Case {
    std::string name;
    Table table;
    std::string want;
  } cases[] = {
      {"no rows", Assets(0), ""},
      {"three rows, no count", Assets(3),
       "  ID   NAME   CREATION TIME                  \n"
       " ---- ------ ------------------------------- \n"
       "  a0   host   2023-01-02 03:04:05 +0000 UTC  \n"
       "  a1   host   2023-01-02 03:04:06 +0000 UTC  \n"
       "  a2   host   2023-01-02 03:04:07 +0000 UTC  \n"},
      {"four rows, count after the first title", Assets(4),
       "  ID (4)    NAME   CREATION TIME                  \n"
       " --------- ------ ------------------------------- \n"
       "  a0        host   2023-01-02 03:04:05 +0000 UTC  \n"
       "  a1        host   2023-01-02 03:04:06 +0000 UTC  \n"
       "  a2        host   2023-01-02 03:04:07 +0000 UTC  \n"
       "  a3        host   2023-01-02 03:04:08 +0000 UTC  \n"},
      {"titles with _ and .",
       Table{{{"A", "Parent_ID"}, {"B", "v1.2"}, {"C", "a.b"}, {"D", "ok"}},
             {{std::string("x"), std::string("y"), true, false}}},
       "  PARENT ID   V1.2   A B   OK  \n"
       " ----------- ------ ----- ---- \n"
       "  x           y      Yes   No  \n"},
      {"number cells right-aligned",
       Table{{{"N", "n"}, {"S", "s"}},
             {{int64_t{999}, std::string("a")},
              {int64_t{1000}, std::string("b")},
              {int64_t{999999}, std::string("c")},
              {int64_t{2345678}, std::string("d")},
              {int64_t{-1005}, std::string("e")},
              {int64_t{0}, std::string("f")}}},
       "  N (6)    S  \n"
       " -------- --- \n"
       "     999   a  \n"
       "    1.0K   b  \n"
       "  999.9K   c  \n"
       "    2.3M   d  \n"
       "   -1.0K   e  \n"
       "       0   f  \n"},
      {"multi-line and wide cells",
       Table{{{"A", "a"}, {"B", "b"}},
             {{Lines{{"one", "two"}}, std::string("\xe6\x97\xa5\xe6\x9c\xac")}}},
       "  A     B     \n"
       " ----- ------ \n"
       "  one   \xe6\x97\xa5\xe6\x9c\xac  \n"
       "  two         \n"},
      // What the platform sends cannot drive the terminal: its controls are escaped, a line
      // feed too, and only a tab stays (it takes no column).
      {"control characters of texts escaped",
       Table{{{"A", "a"}, {"B", "b"}},
             {{std::string("x\x1b[2J\ty\nz\xc2\x9b\x7f\xff"), Lines{{"\x1b]0;t\a", "ok"}}}}},
       "  A                            B           \n"
       " ---------------------------- ------------ \n"
       "  x\\x1b[2J\ty\\nz\\u009b\\x7f\\xff   \\x1b]0;t\\a  \n"
       "                               ok          \n"},
  };
  for (const auto& c : cases) EXPECT_EQ(FormatTable(c.table), c.want) << c.name;
}

// The cases sit at the edges: 999 is the last number shown plainly, 1999 shows that digits are
// dropped rather than rounded, and the values of 15 and 16 digits are the last with a suffix and
// the first without.
TEST(Table, NumberCells) {
  struct Case {
    int64_t v;
    std::string want;
  } cases[] = {
      {0, "0"},
      {999, "999"},
      {-999, "-999"},
      {1005, "1.0K"},
      {1999, "1.9K"},
      {2345678, "2.3M"},
      {1000000000, "1.0B"},
      {999999999999999, "999.9T"},
      {1000000000000000, "1000000000000000"},
      {INT64_MIN, "-9223372036854775808"},
  };
  for (const auto& c : cases) EXPECT_EQ(NumberCell(c.v), c.want) << c.v;
}

// Every second an int64 holds has its date in the proleptic Gregorian calendar, the year with
// at least four digits and a minus sign before year 0 (1 BC); the same date in JSON.
TEST(Table, TimeCellsOfAnyYear) {
  // `want` holds the part that both formats share; the loop adds each one's ending.
  struct Case {
    int64_t seconds;
    std::string want;
  } cases[] = {
      {0, "1970-01-01 00:00:00"},
      {-1, "1969-12-31 23:59:59"},
      {951782400, "2000-02-29 00:00:00"},
      {253402300799, "9999-12-31 23:59:59"},
      {253402300800, "10000-01-01 00:00:00"},
      {-62135596800, "0001-01-01 00:00:00"},
      {-62167219200, "0000-01-01 00:00:00"},
      {-62167219201, "-0001-12-31 23:59:59"},
      {67768036191676800, "2147485548-01-01 00:00:00"},
      {100000000000000000, "3168875820-09-06 09:46:40"},
      {INT64_MAX, "292277026596-12-04 15:30:07"},
      {INT64_MIN, "-292277022657-01-27 08:29:52"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(TimeCell(Time{c.seconds, 0}), c.want + " +0000 UTC") << c.seconds;
    std::string rfc3339 = c.want;
    // The time of day is the last 8 characters, so the space before it is the ninth from the end,
    // whatever the length of the year.
    rfc3339[rfc3339.size() - 9] = 'T';
    EXPECT_EQ(RFC3339(Time{c.seconds, 0}), rfc3339 + "Z") << c.seconds;
  }
}

// Traced: "alpha" leaves 55, and the words up to "theta" bring that down to 8. "iota" needs 5 and
// leaves 2, so "kappa", which needs 6, opens the second line.
TEST(Table, LongCellsWrapWordByWord) {
  const std::string text =
      "alpha beta gamma delta epsilon zeta eta theta iota kappa lambda mu nu xi omicron";
  // Room starts at 60 less the first word; each further word needs its length plus one and
  // takes its length plus two.
  EXPECT_EQ(WrapCell(text),
            (std::vector<std::string>{"alpha beta gamma delta epsilon zeta eta theta iota",
                                      "kappa lambda mu nu xi omicron"}));
  // A word over the limit stays whole, with no empty line before or after it.
  const std::string one_word(70, 'x');
  EXPECT_EQ(WrapCell(one_word), std::vector<std::string>{one_word});
  // The text has 80 bytes, so the table wraps it. The column is then as wide as the longest
  // wrapped line, 50, and not the limit of 60.
  Table t{{{"A", "a"}}, {{text}}};
  EXPECT_EQ(FormatTable(t),
            "  A                                                   \n"
            " ---------------------------------------------------- \n"
            "  alpha beta gamma delta epsilon zeta eta theta iota  \n"
            "  kappa lambda mu nu xi omicron                       \n");
}

// A long table goes out in blocks of whole lines, each given once it holds kTableBlock bytes;
// the blocks make the table's text, and the first write that fails ends the table.
TEST(Table, WrittenInBlocksOfWholeLines) {
  // Each line has 54 bytes here, so 5000 rows make about 270,000 bytes: four full blocks and a
  // short last one.
  const Table t = Assets(5000);
  const std::string whole = FormatTable(t);
  const size_t line = whole.find('\n') + 1;  // every line is as long
  std::vector<std::string> blocks;
  ASSERT_TRUE(WriteTable(t, [&](std::string_view b) -> Status {
    blocks.emplace_back(b);
    return {};
  }));
  ASSERT_GT(blocks.size(), 2u);
  std::string joined;
  for (size_t i = 0; i < blocks.size(); ++i) {
    EXPECT_TRUE(blocks[i].ends_with('\n')) << i;
    // The size is checked after each line, so a block passes the limit by less than one line.
    EXPECT_LT(blocks[i].size(), kTableBlock + line) << i;
    if (i + 1 < blocks.size()) {
      // Only the last block may be short.
      EXPECT_GE(blocks[i].size(), kTableBlock) << i;
    }
    joined += blocks[i];
  }
  EXPECT_EQ(joined, whole);

  int writes = 0;
  Status st = WriteTable(t, [&](std::string_view) -> Status {
    // Fails on the second block, when more are still to come; a count that stays at 2 shows that
    // no write follows the failure.
    return ++writes == 2 ? Fail(errors::New("disk full")) : Status{};
  });
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message(), "disk full");
  EXPECT_EQ(writes, 2);
}

TEST(JSON, RowsInFieldOrder) {
  EXPECT_EQ(EncodeJSON(Assets(0)), "[]");
  // The second column's field and title differ, to show that the keys come from the field. The
  // first text mixes characters that HTML-safe JSON escapes with a control character and a byte
  // that is not valid UTF-8.
  Table t{{{"ID", "ID"}, {"Size", "File Size"}, {"Ok", "ok"}, {"CreateTime", "t"}},
          {{std::string("<a&b>\n\x01\xff\"\\"), int64_t{1005}, true, Time{0, 0}},
           {std::string("\xe2\x80\xa8"), int64_t{-1}, false, Time{1672628645, 500000000}}}};
  // 1005 stays a full number here, where the table would show 1.0K. Zero nanoseconds leave no
  // fraction, and 500000000 becomes ".5".
  EXPECT_EQ(EncodeJSON(t),
            "[{\"ID\":\"\\u003ca\\u0026b\\u003e\\n\\u0001\\ufffd\\\"\\\\\",\"Size\":1005,"
            "\"Ok\":true,\"CreateTime\":\"1970-01-01T00:00:00Z\"},"
            "{\"ID\":\"\\u2028\",\"Size\":-1,\"Ok\":false,"
            "\"CreateTime\":\"2023-01-02T03:04:05.5Z\"}]");
  // A cell of several lines is one text; control characters are JSON's to escape.
  EXPECT_EQ(EncodeJSON(Table{{{"L", "l"}}, {{Lines{{"a\x1b", "b"}}}}}),
            "[{\"L\":\"a\\u001b\\nb\"}]");
}

}  // namespace
}  // namespace vexlo::cli::output
