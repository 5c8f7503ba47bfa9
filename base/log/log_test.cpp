/*
 * Checks the logger from outside: each case logs in a child process, and the parent then judges
 * its exit status, its whole standard error and the files it left. The parent creates a directory
 * and passes it on through the environment, so that both processes agree on it. Environment
 * changes must come before EXPECT_EXIT, because the logger reads its options before main.
 */
#include "base/log/log.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace vexlo::base::log {
namespace {

namespace fs = std::filesystem;

std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Its presence also tells a child from the parent: SetUp returns early when it is set.
constexpr const char* kSharedDir = "LOG_TEST_SHARED_DIR";

// Each case runs in a child process (a new run of this program) with a fresh process logger,
// started under the environment that the case sets. The child inherits the environment, and
// through it the test's directory; only the parent prepares and restores them.
class LogDeathTest : public testing::Test {
 protected:
  void SetUp() override {
    // This style executes the program anew, so the options read before main see the environment
    // set here; a plain fork would keep the parent's.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    if (const char* shared = std::getenv(kSharedDir)) {
      dir_ = shared;
      return;
    }
    parent_ = true;
    std::string pattern = (fs::temp_directory_path() / "log_test.XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
    for (const char* name : {"TMPDIR", "TEST_UNDECLARED_OUTPUTS_DIR"}) {
      const char* v = std::getenv(name);
      // nullopt records a variable that was unset, which TearDown must unset again rather than set
      // to empty text.
      saved_.emplace_back(name, v ? std::optional<std::string>(v) : std::nullopt);
    }
    setenv(kSharedDir, dir_.c_str(), 1);
    setenv("TMPDIR", dir_.c_str(), 1);
    unsetenv("TEST_UNDECLARED_OUTPUTS_DIR");
  }
  void TearDown() override {
    if (!parent_) return;
    for (const auto& [name, value] : saved_) {
      if (value)
        setenv(name.c_str(), value->c_str(), 1);
      else
        unsetenv(name.c_str());
    }
    unsetenv(kSharedDir);
    fs::remove_all(dir_);
  }

  // The content of the log file of `severity` in the test directory.
  std::string LogFile(std::string_view severity) {
    for (const auto& e : fs::directory_iterator(dir_)) {
      if (!e.is_symlink() && e.path().filename().string().find(fmt::format(".log.{}.", severity)) !=
                                 std::string::npos) {
        return ReadFile(e.path());
      }
    }
    // A missing file and an empty one look the same to the caller.
    return "";
  }

  bool parent_ = false;
  std::string dir_;
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

// The logging call must stay on the very next line, since the expected record is built from this
// number.
constexpr int kWarningLine = __LINE__ + 1;
void WarnCarefully() { Warningf("careful with {}", 42); }

TEST_F(LogDeathTest, WarningsGoToTheFilesAndFlushAtTheEndOfMainWritesThemOut) {
  EXPECT_EXIT(
      {
        WarnCarefully();
        Flush();
        _exit(0);
      },
      testing::ExitedWithCode(0), "^$");
  const std::string want = fmt::format(" log_test.cpp:{}] careful with 42\n", kWarningLine);
  EXPECT_TRUE(LogFile("WARNING").ends_with(want)) << LogFile("WARNING");
  EXPECT_TRUE(LogFile("INFO").ends_with(want));
  EXPECT_EQ(LogFile("ERROR"), "");
}

TEST_F(LogDeathTest, ErrorsAlsoGoToStandardError) {
  EXPECT_EXIT(
      {
        Errorf("upload of {} failed", "a.txt");
        Flush();
        _exit(0);
      },
      testing::ExitedWithCode(0),
      "^E[0-9]{4} [0-9]{2}:[0-9]{2}:[0-9]{2}\\.[0-9]{6} +[0-9]+ log_test.cpp:[0-9]+] upload of "
      "a.txt failed\n$");
  EXPECT_TRUE(LogFile("ERROR").ends_with("] upload of a.txt failed\n"));
}

TEST_F(LogDeathTest, TestOutputsDirSendsEveryRecordToStandardErrorEvenWhenEmpty) {
  // The child inherits this value before its logger reads it; TearDown puts the old one back.
  setenv("TEST_UNDECLARED_OUTPUTS_DIR", "", 1);
  EXPECT_EXIT(
      {
        Warningf("visible");
        _exit(0);
      },
      testing::ExitedWithCode(0), "^W[^\n]*log_test.cpp:[0-9]+] visible\n$");
}

TEST_F(LogDeathTest, AnUnwritableTemporaryDirectoryEndsTheProcessWithStatusTwo) {
  // The child's SetUp returns before temp_directory_path(), which would throw for a missing
  // directory.
  setenv("TMPDIR", (dir_ + "/missing").c_str(), 1);
  EXPECT_EXIT(
      Errorf("first"), testing::ExitedWithCode(2),
      "^E[^\n]*] first\nF[^\n]*] log: exiting because of error writing previous log to sinks: log: "
      "cannot create log: ");
}

}  // namespace
}  // namespace vexlo::base::log
