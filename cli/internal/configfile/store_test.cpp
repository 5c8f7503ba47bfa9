/*
 * Checks how values convert between types and which source wins for a key. The second test builds
 * up one store step by step, each step adding a source that outranks those before it, so its
 * assertions depend on their order. It also changes the process environment, and clears its
 * variable at the start and the end.
 */
#include "cli/internal/configfile/store.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace vexlo::cli::configfile {
namespace {

TEST(ConfigValue, Conversions) {
  struct Case {
    ConfigValue value;
    std::string text;
    bool boolean;
    int64_t integer;
  };
  // A string and a number of the same look can differ: the double 2.7 is cut to 2, but the text
  // "4.5" gives 0. "-010" gives -8 because the leading 0 means octal here.
  const Case kCases[] = {
      {std::monostate{}, "", false, 0},
      {true, "true", true, 1},
      {false, "false", false, 0},
      {int64_t(42), "42", true, 42},
      {2.7, "2.7", true, 2},
      {4.0, "4", true, 4},
      {std::string("4"), "4", false, 4},
      {std::string("4.0"), "4.0", false, 4},
      {std::string("4.00"), "4.00", false, 4},
      {std::string("4.5"), "4.5", false, 0},
      {std::string("0x10"), "0x10", false, 16},
      {std::string("-010"), "-010", false, -8},
      {std::string("abc"), "abc", false, 0},
      {std::string("T"), "T", true, 0},
      {std::string("1"), "1", true, 1},
      {std::string("yes"), "yes", false, 0},
      {std::vector<std::string>{"a"}, "", false, 0},
  };
  for (const auto& c : kCases) {
    EXPECT_EQ(ValueToString(c.value), c.text) << c.text;
    EXPECT_EQ(ValueToBool(c.value), c.boolean) << c.text;
    EXPECT_EQ(ValueToInt(c.value), c.integer) << c.text;
  }
}

// Program value, given flag, non-empty environment variable, file, flag default.
TEST(ConfigStore, SourcesInOrder) {
  ::unsetenv("TESTCFG_COLOR");
  framework::FlagSet flags;
  flags.String("color", "", "grey", "");
  flags.Int("count", "", 3, "");
  ConfigStore store("TESTCFG");
  store.BindFlag("color", flags.Lookup("color"));
  store.BindFlag("count", flags.Lookup("count"));

  EXPECT_EQ(store.GetString("color"), "grey");
  // A default supplies a value without setting the key.
  EXPECT_FALSE(store.IsSet("color"));
  EXPECT_EQ(store.Get("count"), ConfigValue(int64_t(3)));
  EXPECT_EQ(store.Get("nothing"), ConfigValue());

  store.SetFile({{"color", std::string("blue")}, {"count", 2.5}});
  EXPECT_EQ(store.GetString("COLOR"), "blue");
  EXPECT_TRUE(store.IsSet("color"));
  EXPECT_EQ(store.GetInt("count"), 2);

  ::setenv("TESTCFG_COLOR", "", 1);
  // An empty variable does not hide the file's value.
  EXPECT_EQ(store.GetString("color"), "blue");
  ::setenv("TESTCFG_COLOR", "green", 1);
  EXPECT_EQ(store.Get("color"), ConfigValue(std::string("green")));

  ASSERT_TRUE(flags.Set("color", ""));
  // Get is compared, not GetString, because a missing value would also read as empty text.
  EXPECT_EQ(store.Get("color"), ConfigValue(std::string("")));
  EXPECT_TRUE(store.IsSet("color"));

  store.SetOverride("color", std::string("red"));
  EXPECT_EQ(store.GetString("color"), "red");
  ::unsetenv("TESTCFG_COLOR");
  EXPECT_EQ(store.EnvName("asset_id"), "TESTCFG_ASSET_ID");
}

}  // namespace
}  // namespace vexlo::cli::configfile
