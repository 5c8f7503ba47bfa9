// Bind: the flags of a command line and its arguments reach the run function through the
// options, and each run starts from the options as the flags left them.
#include "cli/framework/bind.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vexlo::cli::framework {
namespace {

struct Options {
  std::string prefix{};  // set by the builder, not by a flag
  std::string type{};
  bool json = false;
  Args args{};
  std::string name{};
};

// Runs `words` on a root holding `cmd` and returns the options its run function got.
Options RunOn(std::unique_ptr<Command> cmd, Options& got, const Args& words) {
  auto root = std::make_unique<Command>("vexlo", "root");
  root->AddCommand(std::move(cmd));
  base::io::CapturedStreams cap;
  EXPECT_TRUE(Execute(*root, words, cap.streams())) << cap.err();
  return got;
}

TEST(Bind, FlagsAndArgumentsReachTheRunFunction) {
  struct Case {
    Args words;
    std::string type;
    bool json;
    Args args;
    std::string name;
  };
  const Case kCases[] = {
      {{"show"}, "yaml", false, {}, ""},
      {{"show", "--json", "--type=toml", "a", "b"}, "toml", true, {"a", "b"}, "a"},
      {{"show", "x", "--json=false"}, "yaml", false, {"x"}, "x"},
  };
  for (const Case& c : kCases) {
    Options got;
    auto keep = [&got](const Options& o, base::io::Streams&) -> Status {
      got = o;
      return {};
    };
    // All arguments, the first one, and none.
    for (int with : {0, 1, 2}) {
      auto cmd = std::make_unique<Command>("show", "Shows");
      Options& opts = with == 0   ? Bind<Options>(*cmd, {.prefix = "p"}, &Options::args, keep)
                      : with == 1 ? Bind<Options>(*cmd, {.prefix = "p"}, &Options::name, keep)
                                  : Bind<Options>(*cmd, {.prefix = "p"}, keep);
      cmd->Flags().StringVar(&opts.type, "type", "", "yaml", "the type");
      cmd->Flags().BoolVar(&opts.json, "json", "", false, "output in JSON format");
      const Options o = RunOn(std::move(cmd), got, c.words);
      EXPECT_EQ(o.prefix, "p");
      EXPECT_EQ(o.type, c.type);
      EXPECT_EQ(o.json, c.json);
      EXPECT_EQ(o.args, with == 0 ? c.args : Args{});
      EXPECT_EQ(o.name, with == 1 ? c.name : "");
    }
  }
}

}  // namespace
}  // namespace vexlo::cli::framework
