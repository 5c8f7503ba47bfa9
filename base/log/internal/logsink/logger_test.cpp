#include "base/log/internal/logsink/logger.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <system_error>
#include <thread>

#include "tests/util.h"

// Out of line and exported, so that the stack of a record names it.
namespace logger_test {
[[gnu::noinline]] void LogWithStack(vexlo::base::log::internal::logsink::Logger& logger) {
  namespace logsink = vexlo::base::log::internal::logsink;
  logger.Ctxlogf(nullptr, 0, logsink::Severity::kError, logsink::Verbosity::kNormal,
                 logsink::StackTrace::kWith, std::source_location::current(), "with stack", {});
  asm volatile("" ::: "memory");
}
}  // namespace logger_test

namespace vexlo::base::log::internal::logsink {
namespace {

namespace fs = std::filesystem;

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Logs one record through the common path, as the public functions do.
void Log(Logger& l, Severity s, std::string_view text,
         std::source_location loc = std::source_location::current()) {
  l.Ctxlogf(nullptr, 0, s, Verbosity::kNormal, StackTrace::kWithout, loc, "{}",
            fmt::make_format_args(text));
}

class LoggerTest : public testing::Test {
 protected:
  // Options that write into this test's directory, the error stream into a file there.
  LoggerOptions Options(bool flusher = false) {
    LoggerOptions o;
    o.identity = Identity{"vexlo", "build01", "jo", 4242};
    o.dir = dir_ + "/logs";
    fs::create_directories(o.dir);
    o.stderr_fd = ::open(stderr_path_.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    o.start_flusher = flusher;
    return o;
  }
  // The content of the one log file of a severity (empty when there is none).
  std::string LogFile(Severity s) {
    for (const auto& e : fs::directory_iterator(dir_ + "/logs")) {
      const std::string name = e.path().filename().string();
      if (!e.is_symlink() &&
          name.find(fmt::format(".log.{}.", SeverityName(s))) != std::string::npos) {
        return ReadFile(e.path().string());
      }
    }
    return "";
  }

  const tests::TempDir tmp_;
  const std::string dir_ = tmp_.path();
  const std::string stderr_path_ = dir_ + "/stderr";
};

TEST_F(LoggerTest, ErrorAndAboveReachTheErrorStreamAndEverythingDoesWhenAsked) {
  struct Case {
    Severity severity;
    bool also_to_stderr;
    bool want_stderr;
  } cases[] = {
      {Severity::kInfo, false, false},  {Severity::kWarning, false, false},
      {Severity::kError, false, true},  {Severity::kInfo, true, true},
      {Severity::kWarning, true, true}, {Severity::kError, true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(fmt::format("{} also={}", SeverityName(c.severity), c.also_to_stderr));
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    LoggerOptions o = Options();
    o.also_to_stderr = c.also_to_stderr;
    {
      Logger l(o);
      const auto here = std::source_location::current();
      Log(l, c.severity, "hello", here);
      ASSERT_FALSE(l.Flush(Severity::kInfo, false));
      const std::string in_file = LogFile(Severity::kInfo);
      const size_t at = in_file.rfind('\n', in_file.size() - 2);
      const std::string line = in_file.substr(at + 1);
      EXPECT_TRUE(line.ends_with("logger_test.cpp:" + std::to_string(here.line()) + "] hello\n"))
          << line;
      EXPECT_EQ(ReadFile(stderr_path_), c.want_stderr ? line : "");
      EXPECT_NE(LogFile(c.severity).find(line), std::string::npos);
    }
    ::close(o.stderr_fd);
  }
}

TEST_F(LoggerTest, WithoutAnErrorStreamRecordsGoToTheFilesOnly) {
  LoggerOptions o = Options();
  ::close(o.stderr_fd);
  o.stderr_fd = -1;
  Logger l(o);
  Log(l, Severity::kError, "quiet");
  ASSERT_FALSE(l.Flush(Severity::kInfo, false));
  EXPECT_TRUE(LogFile(Severity::kError).ends_with("] quiet\n"));
}

TEST_F(LoggerTest, AStackFlagAddsTheCallersStackAfterABlankLine) {
  LoggerOptions o = Options();
  Logger l(o);
  logger_test::LogWithStack(l);
  ASSERT_FALSE(l.Flush(Severity::kInfo, false));
  const std::string text = LogFile(Severity::kError);
  const size_t at = text.find("] with stack\n\nthread ");
  ASSERT_NE(at, std::string::npos) << text;
  const size_t first_frame = text.find("]:\n", at) + 3;
  EXPECT_EQ(text.substr(first_frame, text.find('\n', first_frame) - first_frame),
            "logger_test::LogWithStack(vexlo::base::log::internal::logsink::Logger&)")
      << text;
  ::close(o.stderr_fd);
}

// Waits, without a time limit of its own, until `done` holds; the test's timeout bounds it.
template <typename F>
bool Eventually(F done) {
  for (int i = 0; i < 30000; ++i) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return done();
}

TEST_F(LoggerTest, TheFlusherWritesOutPromptlyForWarningAndUp) {
  LoggerOptions o = Options(/*flusher=*/true);
  o.flush_interval = std::chrono::hours(1);  // no tick during the test
  Logger l(o);
  Log(l, Severity::kWarning, "soon");
  EXPECT_TRUE(Eventually([&] { return LogFile(Severity::kWarning).ends_with("] soon\n"); }));
  // The request covers WARNING and above: the INFO file keeps the record in its buffer.
  EXPECT_TRUE(LogFile(Severity::kInfo).ends_with(" msg\n"));
  ::close(o.stderr_fd);
}

TEST_F(LoggerTest, TheFlusherWritesEverythingOutOnItsTick) {
  LoggerOptions o = Options(/*flusher=*/true);
  o.flush_interval = std::chrono::milliseconds(20);
  Logger l(o);
  Log(l, Severity::kInfo, "later");
  EXPECT_TRUE(Eventually([&] { return LogFile(Severity::kInfo).ends_with("] later\n"); }));
  ::close(o.stderr_fd);
}

// When no thread can be had for the flusher (here: every new thread asks for a stack larger
// than the system gives), a record above INFO writes out its files before the call returns.
TEST_F(LoggerTest, WithoutAFlushThreadARecordWritesItsFilesOutItself) {
  LoggerOptions o = Options(/*flusher=*/true);
  o.flush_interval = std::chrono::hours(1);
  // The flush thread is refused by a process limit that the process already meets, set in a
  // child, as a user other than root where the test runs as root (root ignores the limit).
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    if (::geteuid() == 0) {
      for (const std::string& path : {dir_, o.dir}) {
        if (::chown(path.c_str(), 65534, 65534) != 0) ::_exit(9);
      }
      if (::setuid(65534) != 0) ::_exit(10);
    }
    const rlimit one{1, 1};
    if (::setrlimit(RLIMIT_NPROC, &one) != 0) ::_exit(11);
    std::optional<Logger> l;
    try {
      l.emplace(o);
    } catch (const std::system_error&) {
      ::_exit(12);  // the logger could not start without its flush thread
    }
    Log(*l, Severity::kInfo, "kept");
    Log(*l, Severity::kWarning, "written");
    if (!LogFile(Severity::kWarning).ends_with("] written\n")) ::_exit(13);
    // The request covers WARNING and above: the INFO file keeps its records in its buffer.
    if (!LogFile(Severity::kInfo).ends_with(" msg\n")) ::_exit(14);
    ::_exit(0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  ::close(o.stderr_fd);
}

// The children are forks of this process, which runs no other thread, so they see the
// test's directory and options as they are.
using LoggerDeathTest = LoggerTest;

TEST_F(LoggerDeathTest, AFailedRecordEndsTheProcessWithStatusTwo) {
  struct Case {
    std::string name;
    Severity severity;
    bool missing_dir;
    bool unwritable_stderr;
    std::string want;  // on the error stream
  } cases[] = {
      {"log directory missing, error record", Severity::kError, true, false,
       "^E[0-9]{4} [0-9:.]{15} +4242 logger_test.cpp:[0-9]+] boom\n"
       "F[0-9]{4} [0-9:.]{15} +4242 logger.cpp:[0-9]+] log: exiting because of error writing "
       "previous log to "
       "sinks: log: cannot create log: open [^\n]*/missing/vexlo.build01.jo.log.INFO.[0-9-]+.4242: "
       "no such file or "
       "directory\n\nthread [0-9]+ \\[running]:\n"
       ".*E[0-9]{4} [^\n]*logger.cpp:[0-9]+] abortProcess returned unexpectedly: [^\n]+\n"
       "thread [0-9]+ \\[running]:\n"},
      {"log directory missing, warning record", Severity::kWarning, true, false,
       "^F[^\n]*log: exiting because of error writing previous log to sinks: log: cannot create "
       "log: "},
      {"error stream unwritable", Severity::kError, false, true, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    LoggerOptions o = Options();
    if (c.missing_dir) o.dir = dir_ + "/missing";
    EXPECT_EXIT(
        {
          if (c.unwritable_stderr) {
            int fds[2];
            if (pipe(fds) != 0) _exit(9);
            o.stderr_fd = fds[0];
          } else {
            o.stderr_fd = 2;
          }
          Logger l(o);
          Log(l, c.severity, "boom");
          _exit(0);
        },
        testing::ExitedWithCode(2), c.want);
    ::close(o.stderr_fd);
  }
}

TEST_F(LoggerDeathTest, TheFatalPathRunsOnceWhenThreadsFailTogether) {
  LoggerOptions o = Options();
  o.dir = dir_ + "/missing";
  EXPECT_EXIT(
      {
        Logger l(o);
        std::vector<std::thread> threads;
        for (int i = 0; i < 4; ++i) threads.emplace_back([&] { Log(l, Severity::kError, "boom"); });
        for (auto& t : threads) t.join();
        _exit(0);
      },
      testing::ExitedWithCode(2), "");
  const std::string err = ReadFile(stderr_path_);
  size_t fatal = 0;
  for (size_t at = 0; (at = err.find("log: exiting because", at)) != std::string::npos; ++at)
    ++fatal;
  EXPECT_EQ(fatal, 1u) << err;
  EXPECT_NE(err.find("abortProcess returned unexpectedly"), std::string::npos) << err;
  ::close(o.stderr_fd);
}

}  // namespace
}  // namespace vexlo::base::log::internal::logsink
