/*
 * Runs the flag parser, the usage text and the integer and duration readers over tables of inputs
 * with their expected results. Parsing rows go through a Fixture, whose flags write straight into
 * its own members, so a test can compare plain variables after the call. Rows that must fail
 * compare the whole error message, which makes the exact wording part of what these tests hold
 * fixed.
 */
#include "cli/framework/flags.h"

#include <gtest/gtest.h>

#include "cli/framework/parse.h"

namespace vexlo::cli::framework {
namespace {

using namespace std::chrono_literals;

// A flag set like a command's: texts, a boolean, integers (one with a shorthand), a list.
struct Fixture {
  FlagSet set;
  std::string env;
  std::string type;
  bool insecure = false;
  bool verbose = false;
  int64_t parallel = 0;
  int64_t max_size = 0;
  std::vector<std::string> tags;
  std::chrono::nanoseconds wait{};
  // The set keeps pointers to this object's members, so a Fixture has to stay where it was built;
  // the non-copyable FlagSet rules out copies. Registration also overwrites the initializers
  // above: parallel starts at 0 and is 8 once the constructor ends.
  Fixture() {
    set.StringVar(&env, "environment_id", "", "", "environment to interact with");
    set.StringVar(&type, "type", "t", "yaml", "configuration type");
    set.BoolVar(&insecure, "insecure", "", false, "skip verification");
    set.BoolVar(&verbose, "verbose", "v", false, "talk more");
    set.IntVar(&parallel, "parallel", "p", 8, "workers");
    set.Int64Var(&max_size, "max_size", "", 128, "bytes");
    set.StringsVar(&tags, "tag", "", {}, "tags");
    set.DurationVar(&wait, "wait", "", 0s, "how long to wait");
  }
  // The view holds a pointer to this fixture's set, so it must not be used after the fixture is
  // gone.
  FlagView View() const {
    FlagView v;
    v.Add(&set);
    return v;
  }
};

TEST(ParseFlags, AcceptedForms) {
  struct Case {
    std::vector<std::string> words;
    std::string env, type;
    bool insecure, verbose;
    int64_t parallel;
    std::vector<std::string> args;
  };
  // Booleans never take the following word: "--insecure false" sets the flag to true and leaves
  // "false" as an argument, while "--insecure=false" does reach the flag. In a group, the first
  // shorthand that needs a value takes the rest of the word, so "-vtjson" is -v followed by -t
  // with "json". A lone "-" and an empty word are arguments, and "--" itself is dropped from the
  // result.
  const Case kCases[] = {
      {{}, "", "yaml", false, false, 8, {}},
      {{"--environment_id=abc"}, "abc", "yaml", false, false, 8, {}},
      {{"--environment_id", "abc"}, "abc", "yaml", false, false, 8, {}},
      {{"--environment_id="}, "", "yaml", false, false, 8, {}},
      {{"-p4"}, "", "yaml", false, false, 4, {}},
      {{"-p=4"}, "", "yaml", false, false, 4, {}},
      {{"-p", "4"}, "", "yaml", false, false, 4, {}},
      {{"--parallel=0x10"}, "", "yaml", false, false, 16, {}},
      {{"--insecure"}, "", "yaml", true, false, 8, {}},
      {{"--insecure=false"}, "", "yaml", false, false, 8, {}},
      {{"--insecure", "false"}, "", "yaml", true, false, 8, {"false"}},
      {{"-vp3"}, "", "yaml", false, true, 3, {}},
      {{"-vtjson"}, "", "json", false, true, 8, {}},
      {{"-v=false"}, "", "yaml", false, false, 8, {}},
      {{"a", "--type", "json", "b", "-", "c"}, "", "json", false, false, 8, {"a", "b", "-", "c"}},
      {{"x", "--", "--type", "json", "-p"},
       "",
       "yaml",
       false,
       false,
       8,
       {"x", "--type", "json", "-p"}},
      {{""}, "", "yaml", false, false, 8, {""}},
  };
  for (const auto& c : kCases) {
    // A new fixture for each row, since values set by one parse stay in the variables and would
    // show up in the next row.
    Fixture f;
    auto args = ParseFlags(f.View(), c.words);
    // Stops the test on failure because *args is read below; the streamed text, with its call to
    // error(), is evaluated only when the assertion fails.
    ASSERT_TRUE(args) << ::testing::PrintToString(c.words) << ": " << args.error().message();
    EXPECT_EQ(f.env, c.env) << ::testing::PrintToString(c.words);
    EXPECT_EQ(f.type, c.type) << ::testing::PrintToString(c.words);
    EXPECT_EQ(f.insecure, c.insecure) << ::testing::PrintToString(c.words);
    EXPECT_EQ(f.verbose, c.verbose) << ::testing::PrintToString(c.words);
    EXPECT_EQ(f.parallel, c.parallel) << ::testing::PrintToString(c.words);
    EXPECT_EQ(*args, c.args) << ::testing::PrintToString(c.words);
  }
}

TEST(ParseFlags, Errors) {
  struct Case {
    std::vector<std::string> words;
    std::string message;
  };
  // For grouped shorthands the message quotes only what is left of the word: in "-vx" the v is
  // already used up, so the error names -x. An unknown long flag is reported without its "=value".
  // The two range rows lie one step past the largest value, 9223372036854775807 for integers and
  // the same count of nanoseconds for durations.
  const Case kCases[] = {
      {{"--version"}, "unknown flag: --version"},
      {{"--nope=1"}, "unknown flag: --nope"},
      {{"-x"}, "unknown shorthand flag: 'x' in -x"},
      {{"-vx"}, "unknown shorthand flag: 'x' in -x"},
      {{"--type"}, "flag needs an argument: --type"},
      {{"-p"}, "flag needs an argument: 'p' in -p"},
      {{"-vp"}, "flag needs an argument: 'p' in -p"},
      // A value that is no value of the flag's type: one plain reason per kind.
      {{"-p", "abc"}, "invalid argument \"abc\" for \"-p, --parallel\" flag: not an integer"},
      {{"--insecure=maybe"},
       "invalid argument \"maybe\" for \"--insecure\" flag: not true or false"},
      {{"--max_size", "1e3"}, "invalid argument \"1e3\" for \"--max_size\" flag: not an integer"},
      {{"--max_size", "9223372036854775808"},
       "invalid argument \"9223372036854775808\" for \"--max_size\" flag: out of range"},
      {{"--wait=5"}, "invalid argument \"5\" for \"--wait\" flag: not a duration"},
      {{"--wait=..s"}, "invalid argument \"..s\" for \"--wait\" flag: not a duration"},
      {{"--wait", "2562047h47m16.854775808s"},
       "invalid argument \"2562047h47m16.854775808s\" for \"--wait\" flag: out of range"},
      {{"---type"}, "bad flag syntax: ---type"},
  };
  for (const auto& c : kCases) {
    Fixture f;
    auto args = ParseFlags(f.View(), c.words);
    ASSERT_FALSE(args) << ::testing::PrintToString(c.words);
    EXPECT_EQ(args.error().message(), c.message);
  }
}

// An empty value equals the default of environment_id, yet the flag counts as changed: the mark
// records that the flag was given, not that its value differs. List flags split on commas and add
// up over repeats, so "a,b" and then "c" give three tags.
TEST(ParseFlags, ChangedMarksGivenFlagsOnly) {
  Fixture f;
  ASSERT_TRUE(ParseFlags(f.View(), {"--environment_id=", "--tag", "a,b", "--tag=c"}));
  EXPECT_TRUE(f.set.Lookup("environment_id")->changed);
  EXPECT_FALSE(f.set.Lookup("type")->changed);
  EXPECT_EQ(f.tags, (std::vector<std::string>{"a", "b", "c"}));
  EXPECT_EQ(*f.set.GetStrings("tag"), f.tags);
  EXPECT_EQ(*f.set.GetInt("parallel"), 8);
  // Tests whether the Result holds a value, not what the boolean is: reading an integer flag as a
  // boolean is an error.
  EXPECT_FALSE(f.set.GetBool("parallel"));
  // Parses a second time into the same fixture; the "=" form carries a value that itself starts
  // with a dash.
  ASSERT_TRUE(ParseFlags(f.View(), {"--max_size=-1"}));
  EXPECT_EQ(f.max_size, -1);
  // GetInt also reads flags registered with Int64Var, although usage shows another type name for
  // them.
  EXPECT_EQ(*f.set.GetInt("max_size"), -1);
}

// The longest left part, "--environment_id string", sets the column where the help texts begin.
// Flags without a shorthand are indented to line up with the others, booleans show no type, and
// string defaults are quoted while integers are not.
TEST(FlagUsages, AlignsAndShowsDefaults) {
  Fixture f;
  auto sorted = f.View().Sorted();
  EXPECT_EQ(FlagUsages(sorted),
            "      --environment_id string   environment to interact with\n"
            "      --insecure                skip verification\n"
            "      --max_size int64          bytes (default 128)\n"
            "  -p, --parallel int            workers (default 8)\n"
            "      --tag strings             tags\n"
            "  -t, --type string             configuration type (default \"yaml\")\n"
            "  -v, --verbose                 talk more\n"
            "      --wait duration           how long to wait\n");
}

TEST(ParseInt, GoForms) {
  struct Case {
    std::string text;
    std::optional<int64_t> want;
  };
  // A leading zero selects octal, so "017" is 1*8+7 = 15 and "09" is refused for its 9. The
  // negative range reaches one further than the positive one, hence the same digits are accepted
  // with a minus sign and refused without.
  const Case kCases[] = {
      {"42", 42},
      {"-7", -7},
      {"+7", 7},
      {"0x1f", 31},
      {"0o17", 15},
      {"017", 15},
      {"0b101", 5},
      {"0", 0},
      {"", std::nullopt},
      {"4.0", std::nullopt},
      {"09", std::nullopt},
      {"0x", std::nullopt},
      {"9223372036854775807", INT64_MAX},
      {"-9223372036854775808", INT64_MIN},
      {"9223372036854775808", std::nullopt},
  };
  for (const auto& c : kCases) {
    auto v = ParseInt(c.text);
    if (c.want) {
      ASSERT_TRUE(v) << c.text;
      EXPECT_EQ(*v, *c.want) << c.text;
    } else {
      EXPECT_FALSE(v) << c.text;
    }
  }
  // The table sees only that a text is refused; these lines tell the reasons apart.
  EXPECT_EQ(ParseInt("9223372036854775808").error().message(), "out of range");
  EXPECT_EQ(ParseInt("0x").error().message(), "not an integer");
  EXPECT_EQ(ParseBool("yes").error().message(), "not true or false");
}

TEST(Duration, ParseAndFormat) {
  struct Case {
    std::string text;
    std::chrono::nanoseconds value;
    std::string formatted;
  };
  // Parts add up even when a unit repeats, so "1h1h" is two hours. Both code points used for the
  // micro sign are read, and they format alike. A fraction is scaled by its unit before it is cut:
  // 0.000000000999h is 3596.4ns and becomes 3596ns.
  const Case kCases[] = {
      {"0", 0s, "0s"},
      {"-0", 0s, "0s"},
      {"90s", 90s, "1m30s"},
      {"1h2m3s", 3723s, "1h2m3s"},
      {"1.5s", 1500ms, "1.5s"},
      {"300ms", 300ms, "300ms"},
      {"2us", 2us, "2µs"},
      {"2\u00b5s", 2us, "2µs"},
      {"2\u03bcs", 2us, "2µs"},
      {"-1m", -60s, "-1m0s"},
      {"+10m", 600s, "10m0s"},
      {"1.s", 1s, "1s"},
      {".5m", 30s, "30s"},
      {"0.1h", 360s, "6m0s"},
      {"1h1h", 2h, "2h0m0s"},
      {"007s", 7s, "7s"},
      // Exact to the nanosecond, whatever the unit; fractions of one are cut off.
      {"1.000000001s", 1000000001ns, "1.000000001s"},
      {"0.000000000999h", 3596ns, "3.596µs"},
      {"1.9ns", 1ns, "1ns"},
      {"0.00000000000000000000000000000000000000001h", 0ns, "0s"},
      {"2562047h47m16.854775807s", std::chrono::nanoseconds::max(), "2562047h47m16.854775807s"},
      {"-2562047h47m16.854775808s", std::chrono::nanoseconds::min(), "-2562047h47m16.854775808s"},
      {"9223372036854775807ns", std::chrono::nanoseconds::max(), "2562047h47m16.854775807s"},
  };
  for (const auto& c : kCases) {
    auto d = ParseDuration(c.text);
    ASSERT_TRUE(d) << c.text << ": " << d.error().message();
    EXPECT_EQ(d->count(), c.value.count()) << c.text;
    // Formats the expected value instead of the parsed one, so an error in parsing can't hide or
    // cause one here.
    EXPECT_EQ(FormatDuration(c.value), c.formatted) << c.text;
  }
}

TEST(Duration, Refusals) {
  struct Case {
    std::string text;
    std::string reason;
  };
  // Only zero may stand without a unit, which refuses "5" and the tail of "1s2". The range rows
  // cover different overflows: 18446744073709551616 is 2^64 and would wrap to 0 in 64 bits, and in
  // "9223372036854775807ns1ns" each part fits but the sum is one too large.
  const Case kCases[] = {
      {"", "not a duration"},
      {"-", "not a duration"},
      {"abc", "not a duration"},
      {"5", "not a duration"},
      {"5x", "not a duration"},
      {"1s2", "not a duration"},
      {"s", "not a duration"},
      {".s", "not a duration"},
      {"..s", "not a duration"},
      {"1.2.3s", "not a duration"},
      {"1..2s", "not a duration"},
      {"1e3s", "not a duration"},
      {" 1s", "not a duration"},
      {"--1s", "not a duration"},
      {"1" + std::string(400, '0') + "s", "out of range"},
      {"2562047h47m16.854775808s", "out of range"},
      {"-2562047h47m16.854775809s", "out of range"},
      {"2562048h", "out of range"},
      {"9223372036854775807ns1ns", "out of range"},
      {"18446744073709551616ns", "out of range"},
  };
  for (const auto& c : kCases) {
    auto d = ParseDuration(c.text);
    ASSERT_FALSE(d) << c.text << " read as " << d->count();
    EXPECT_EQ(d.error().message(), c.reason) << c.text;
  }
}

}  // namespace
}  // namespace vexlo::cli::framework
