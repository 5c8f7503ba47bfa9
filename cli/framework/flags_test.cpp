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
    Fixture f;
    auto args = ParseFlags(f.View(), c.words);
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
  const Case kCases[] = {
      {{"--version"}, "unknown flag: --version"},
      {{"--nope=1"}, "unknown flag: --nope"},
      {{"-x"}, "unknown shorthand flag: 'x' in -x"},
      {{"-vx"}, "unknown shorthand flag: 'x' in -x"},
      {{"--type"}, "flag needs an argument: --type"},
      {{"-p"}, "flag needs an argument: 'p' in -p"},
      {{"-vp"}, "flag needs an argument: 'p' in -p"},
      {{"-p", "abc"},
       "invalid argument \"abc\" for \"-p, --parallel\" flag: strconv.ParseInt: parsing \"abc\": "
       "invalid syntax"},
      {{"--insecure=maybe"},
       "invalid argument \"maybe\" for \"--insecure\" flag: strconv.ParseBool: parsing "
       "\"maybe\": invalid syntax"},
      {{"--max_size", "1e3"},
       "invalid argument \"1e3\" for \"--max_size\" flag: strconv.ParseInt: parsing \"1e3\": "
       "invalid syntax"},
      {{"--wait=5"},
       "invalid argument \"5\" for \"--wait\" flag: time: missing unit in duration \"5\""},
      {{"---type"}, "bad flag syntax: ---type"},
  };
  for (const auto& c : kCases) {
    Fixture f;
    auto args = ParseFlags(f.View(), c.words);
    ASSERT_FALSE(args) << ::testing::PrintToString(c.words);
    EXPECT_EQ(args.error().message(), c.message);
  }
}

TEST(ParseFlags, ChangedMarksGivenFlagsOnly) {
  Fixture f;
  ASSERT_TRUE(ParseFlags(f.View(), {"--environment_id=", "--tag", "a,b", "--tag=c"}));
  EXPECT_TRUE(f.set.Lookup("environment_id")->changed);
  EXPECT_FALSE(f.set.Lookup("type")->changed);
  EXPECT_EQ(f.tags, (std::vector<std::string>{"a", "b", "c"}));
  EXPECT_EQ(*f.set.GetStrings("tag"), f.tags);
  EXPECT_EQ(*f.set.GetInt("parallel"), 8);
  EXPECT_FALSE(f.set.GetBool("parallel"));
  ASSERT_TRUE(ParseFlags(f.View(), {"--max_size=-1"}));
  EXPECT_EQ(f.max_size, -1);
  EXPECT_EQ(*f.set.GetInt("max_size"), -1);
}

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
  EXPECT_EQ(ParseInt("9223372036854775808").error().message(),
            "strconv.ParseInt: parsing \"9223372036854775808\": value out of range");
}

TEST(Duration, ParseAndFormat) {
  struct Case {
    std::string text;
    std::chrono::nanoseconds value;
    std::string formatted;
  };
  const Case kCases[] = {
      {"0", 0s, "0s"},          {"90s", 90s, "1m30s"},     {"1h2m3s", 3723s, "1h2m3s"},
      {"1.5s", 1500ms, "1.5s"}, {"300ms", 300ms, "300ms"}, {"2us", 2us, "2µs"},
      {"-1m", -60s, "-1m0s"},   {"10m", 600s, "10m0s"},
  };
  for (const auto& c : kCases) {
    auto d = ParseDuration(c.text);
    ASSERT_TRUE(d) << c.text;
    EXPECT_EQ(*d, c.value) << c.text;
    EXPECT_EQ(FormatDuration(c.value), c.formatted) << c.text;
  }
  EXPECT_FALSE(ParseDuration("abc"));
  EXPECT_FALSE(ParseDuration("5x"));
}

}  // namespace
}  // namespace vexlo::cli::framework
