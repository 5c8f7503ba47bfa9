#include "cli/internal/verify/internal/process.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>

#include "tests/util.h"

namespace vexlo::cli::verify::internal {
namespace {

using base::context::CallContext;

// A directory of stand-in programs, put first on PATH for the test's duration.
class ProgramDir : public ::testing::Test {
 protected:
  void Script(const std::string& name, const std::string& body, mode_t mode = 0755) {
    const std::string path = dir_ + "/" + name;
    std::ofstream(path) << "#!/bin/sh\n" << body;
    ::chmod(path.c_str(), mode);
  }
  const tests::TempDir tmp_;
  const std::string dir_ = tmp_.path();
  const tests::ScopedEnv path_{"PATH",
                               dir_ + ":" + (std::getenv("PATH") ? std::getenv("PATH") : "")};
};

TEST_F(ProgramDir, RunsWithoutAShell) {
  // Each argument reaches the program unchanged, one by one, however it looks to a shell.
  Script("echoargs", "for a in \"$@\"; do printf '[%s]\\n' \"$a\"; done\necho oops >&2\n");
  auto out = RunProgram(CallContext(), "echoargs", {"/fo", "csv", "a b", "$(touch x);", "*"});
  ASSERT_TRUE(out.has_value()) << out.error().message();
  EXPECT_EQ(*out, "[/fo]\n[csv]\n[a b]\n[$(touch x);]\n[*]\n");
}

TEST_F(ProgramDir, Failures) {
  Script("fails", "echo partial\nexit 3\n");
  Script("noexec", "echo hi\n", 0644);
  Script("dies", "kill -9 $$\n");
  struct Case {
    std::string program;
    std::string error;
  } cases[] = {
      {"fails", "exit status 3"},
      {"dies", "signal: killed"},
      {"vexlo-no-such-tool", "exec: \"vexlo-no-such-tool\": executable file not found in $PATH"},
      {"/nonexistent/tool", "exec \"/nonexistent/tool\": no such file or directory"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.program);
    auto out = RunProgram(CallContext(), c.program, {});
    ASSERT_FALSE(out.has_value());
    EXPECT_EQ(out.error().message(), c.error);
  }
  auto out = RunProgram(CallContext(), "noexec", {});
  ASSERT_FALSE(out.has_value());
}

TEST_F(ProgramDir, StopsWhenTheContextEnds) {
  Script("hangs", "exec sleep 30\n");
  CallContext ctx = CallContext().WithCancel();
  ctx.Cancel();
  auto out = RunProgram(ctx, "hangs", {});
  ASSERT_FALSE(out.has_value());
  EXPECT_EQ(out.error().message(), "context canceled");

  auto timed = RunProgram(CallContext().WithTimeout(std::chrono::milliseconds(50)), "hangs", {});
  ASSERT_FALSE(timed.has_value());
  EXPECT_EQ(timed.error().message(), "context deadline exceeded");
}

}  // namespace
}  // namespace vexlo::cli::verify::internal
