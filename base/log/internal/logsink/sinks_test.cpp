/*
 * Exercises the log sinks by emitting records and comparing what reaches the disk, a pipe or the
 * flush queue with exact expected text. The file tests share a fixture that supplies a temporary
 * directory, a clock the test sets by hand and a queue that no thread drains, so file names are
 * predictable and small records stay buffered until the test flushes. A typical test builds a
 * sink, emits through it, calls Flush and reads the files back. Loops that check files empty the
 * directory before each case, because the clock stands still and the names would otherwise
 * collide.
 */
#include "base/log/internal/logsink/sinks.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "base/log/internal/logsink/test_time.h"
#include "base/thread/thread.h"
#include "tests/util.h"

namespace vexlo::base::log::internal::logsink {
namespace {

namespace fs = std::filesystem;

Identity TestIdentity() { return Identity{"vexlo", "build01", "jo", 5124}; }

// A file that cannot be opened reads as an empty string, the same as an empty file, so tests that
// care about the difference check for existence separately.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Line feeds are dropped and a final one adds no empty element: "a\nb\n" gives two lines.
std::vector<std::string> SplitLines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// The record's time is fixed here and is separate from the sink's clock: a test that moves now_
// changes file names, not this stamp.
Meta MetaOf(Severity s) {
  Meta m;
  m.Time = LocalDecember14();
  m.Severity = s;
  m.Thread = 5124;
  m.File = "t.cc";
  m.Line = 1;
  return m;
}

// The user name is replaced per character, not per byte: the two-byte UTF-8 letter in the last
// case becomes a single "_". A host that starts with a dot has nothing before it and so counts as
// empty.
TEST(Identity, HostAndUserForms) {
  struct Case {
    std::string in, want;
  } hosts[] = {{"build01.example.com", "build01"},
               {"solo", "solo"},
               {"", "unknownhost"},
               {".x", "unknownhost"}},
    users[] = {{"Jo Smith-2", "Jo_Smith_2"},
               {"jo", "jo"},
               {"", "unknownuser"},
               {"DOM\\j\xc3\xb6rg", "DOM_j_rg"}};
  for (const auto& c : hosts) EXPECT_EQ(ShortHost(c.in), c.want) << c.in;
  for (const auto& c : users) EXPECT_EQ(SanitizeUser(c.in), c.want) << c.in;
}

TEST(LogFileName, NamesProgramHostUserSeverityLocalTimeAndPid) {
  EXPECT_EQ(LogFileName(TestIdentity(), Severity::kError, LocalDecember14()),
            "vexlo.build01.jo.log.ERROR.20241214-152007.5124");
}

TEST(TempDir, TmpdirWhenNotEmptyElseTmp) {
  const char* saved = std::getenv("TMPDIR");
  // Copied because the pointer from getenv may no longer be valid once setenv or unsetenv has
  // changed the variable.
  const std::string keep = saved ? saved : "";
  struct Case {
    const char* value;  // null: unset
    std::string want;
  } cases[] = {{"/var/x", "/var/x"}, {"", "/tmp"}, {nullptr, "/tmp"}};
  for (const auto& c : cases) {
    if (c.value)
      setenv("TMPDIR", c.value, 1);
    else
      unsetenv("TMPDIR");
    EXPECT_EQ(TempDir(), c.want);
  }
  // The environment belongs to the whole process, so later tests would see the last case's value.
  // An unset variable is restored as unset, not as an empty string.
  if (saved)
    setenv("TMPDIR", keep.c_str(), 1);
  else
    unsetenv("TMPDIR");
}

class FileSinkTest : public testing::Test {
 protected:
  void SetUp() override { now_ = LocalDecember14(); }

  std::unique_ptr<FileSink> NewSink(std::string dir = "") {
    // The lambda reads now_ at each call, so a test can move time under a live sink. The sink also
    // keeps a pointer to queue_, so it must not outlive the fixture.
    return std::make_unique<FileSink>(FileSink::Options{TestIdentity(), dir.empty() ? dir_ : dir,
                                                        [this] { return now_; }, &queue_});
  }
  // The name is built from the current now_. A test that moves the clock must save the path of an
  // earlier file first.
  std::string PathOf(Severity s, std::string suffix = "") {
    return dir_ + "/" + LogFileName(TestIdentity(), s, now_) + suffix;
  }

  // Must stay declared before dir_, whose initializer reads its path.
  const tests::TempDir tmp_;
  const std::string dir_ = tmp_.path();
  Clock::time_point now_;
  FlushQueue queue_;
};

constexpr int kHeaderLines = 5;

// Under an address-space limit that leaves no room for a file's write buffer, the record that
// needs the file fails with an error, which starts the logger's fatal path.
// In a child of its own, which the limit would otherwise starve; not under a sanitizer, whose
// shadow memory a limit of the address space denies.
TEST_F(FileSinkTest, NoMemoryForTheBufferIsAnError) {
  if (thread::kSanitized) GTEST_SKIP() << "a sanitizer's shadow memory";
  auto sink = NewSink();
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    long pages = 0;
    // The first number in statm is the total program size in pages, the same quantity that
    // RLIMIT_AS bounds.
    if (FILE* f = std::fopen("/proc/self/statm", "r")) {
      if (std::fscanf(f, "%ld", &pages) != 1) pages = 0;
      std::fclose(f);
    }
    // What the process holds now, and less than one buffer more.
    const rlim_t limit = static_cast<rlim_t>(pages) * ::sysconf(_SC_PAGESIZE) + kBufferSize / 2;
    const struct rlimit lim { limit, limit };
    // Exit code 3 marks a failed setup and 1 a wrong result; in the raw status printed by the
    // parent they show as 768 and 256. _exit keeps the child from running the exit handlers it
    // inherited from the test program.
    if (pages == 0 || ::setrlimit(RLIMIT_AS, &lim) != 0) ::_exit(3);
    const Emitted e = sink->Emit(MetaOf(Severity::kError), "record\n");
    const bool want =
        e.err && e.err->message() == "log: cannot create log: no memory for its 262144-byte buffer";
    ::_exit(want ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

TEST_F(FileSinkTest, OneFilePerSeverityHoldingThatSeverityAndAbove) {
  using S = Severity;
  struct Case {
    std::string name;
    std::vector<S> records;
    std::vector<int> want;  // records per file, INFO to FATAL; -1: no such file
  } cases[] = {
      {"warning", {S::kWarning}, {1, 1, -1, -1}},
      {"error", {S::kError}, {1, 1, 1, -1}},
      {"info only", {S::kInfo}, {1, -1, -1, -1}},
      {"mixed", {S::kInfo, S::kWarning, S::kError, S::kWarning}, {4, 3, 1, -1}},
      {"fatal", {S::kFatal}, {1, 1, 1, 1}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // With the clock fixed, each case produces the same file names; files left from the previous
    // case would push the new ones to a numeric suffix.
    fs::remove_all(dir_);
    fs::create_directory(dir_);
    auto sink = NewSink();
    for (S s : c.records) {
      Emitted e = sink->Emit(MetaOf(s), fmt::format("{} record\n", SeverityName(s)));
      EXPECT_FALSE(e.err);
      // The 8 is the length of " record\n". The count covers the line once, however many files
      // received it: a WARNING record reports 7 + 8 = 15 although it went to two files.
      EXPECT_EQ(e.n, SeverityName(s).size() + 8);
    }
    ASSERT_FALSE(sink->Flush(S::kInfo, true));
    for (int s = 0; s < kNumSeverities; ++s) {
      const std::string path = PathOf(static_cast<S>(s));
      if (c.want[s] < 0) {
        EXPECT_FALSE(fs::exists(path)) << path;
        continue;
      }
      ASSERT_TRUE(fs::exists(path)) << path;
      EXPECT_EQ(sink->Names(static_cast<S>(s)), std::vector<std::string>{path});
      EXPECT_EQ(fs::status(path).permissions(), fs::perms::owner_read | fs::perms::owner_write);
      auto lines = SplitLines(ReadFile(path));
      ASSERT_EQ(static_cast<int>(lines.size()), kHeaderLines + c.want[s]) << path;
      // The file holds exactly the records of its severity and above, in order.
      std::vector<std::string> want;
      for (S r : c.records) {
        // Relies on severities being numbered upwards from INFO at 0, which also lets s index the
        // want table.
        if (static_cast<int>(r) >= s) want.push_back(fmt::format("{} record", SeverityName(r)));
      }
      EXPECT_EQ(std::vector<std::string>(lines.begin() + kHeaderLines, lines.end()), want);
      // The link named after the program and severity points at the newest file.
      EXPECT_EQ(fs::read_symlink(dir_ + "/vexlo." + std::string(SeverityName(static_cast<S>(s)))),
                fs::path(path).filename());
    }
  }
}

TEST_F(FileSinkTest, HeaderNamesTimeHostBuildTargetAndPreviousLog) {
  auto sink = NewSink();
  ASSERT_FALSE(sink->Emit(MetaOf(Severity::kInfo), "x\n").err);
  // Read without a flush on purpose: the header is already on disk while the record "x" still
  // waits in the buffer, hence exactly five lines.
  auto lines = SplitLines(ReadFile(PathOf(Severity::kInfo)));
  ASSERT_EQ(lines.size(), 5u);
  EXPECT_EQ(lines[0], "Log file created at: 2024/12/14 15:20:07");
  EXPECT_EQ(lines[1], "Running on machine: build01");
  // The toolchain that built this test built the sink too.
#if defined(__clang__)
  const std::string toolchain = std::string("clang ") + __clang_version__;
#else
  const std::string toolchain = std::string("gcc ") + __VERSION__;
#endif
  EXPECT_TRUE(lines[2].starts_with("Binary: Built with " + toolchain + " for ")) << lines[2];
#if defined(__linux__) && defined(__x86_64__)
  EXPECT_TRUE(lines[2].ends_with(" for linux/amd64")) << lines[2];
#endif
  EXPECT_EQ(lines[3], "Previous log: <none>");
  EXPECT_EQ(lines[4], "Log line format: [IWEF]mmdd hh:mm:ss.uuuuuu threadid file:line] msg");
}

TEST_F(FileSinkTest, ATakenNameOrALinkInItsPlaceGetsANumericSuffix) {
  // Nothing creates this path, so the link in the second case dangles. If the sink followed it,
  // the log would appear here, which the last check of the loop rules out.
  const std::string target = dir_ + "/elsewhere";
  struct Case {
    std::string name;
    std::function<void(const std::string&)> occupy;
  } cases[] = {
      {"file", [](const std::string& p) { std::ofstream(p) << "someone else's"; }},
      {"link", [&](const std::string& p) { fs::create_symlink(target, p); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(dir_);
    fs::create_directory(dir_);
    c.occupy(PathOf(Severity::kInfo));
    auto sink = NewSink();
    ASSERT_FALSE(sink->Emit(MetaOf(Severity::kInfo), "mine\n").err);
    ASSERT_FALSE(sink->Flush(Severity::kInfo, false));
    EXPECT_EQ(sink->Names(Severity::kInfo),
              std::vector<std::string>{PathOf(Severity::kInfo, ".1")});
    EXPECT_TRUE(ReadFile(PathOf(Severity::kInfo, ".1")).ends_with("\nmine\n"));
    EXPECT_FALSE(fs::exists(target));
  }
}

TEST_F(FileSinkTest, AFileThatCannotBeCreatedIsAnErrorAndNothingIsWritten) {
  auto sink = NewSink(dir_ + "/missing");
  Emitted e = sink->Emit(MetaOf(Severity::kWarning), "lost\n");
  ASSERT_TRUE(e.err);
  // The record is a WARNING but the error names the INFO file, so creation starts at the lowest
  // severity and stops at the first failure. The missing directory is not created.
  EXPECT_EQ(e.err->message(), "log: cannot create log: open " + dir_ + "/missing/" +
                                  LogFileName(TestIdentity(), Severity::kInfo, now_) +
                                  ": no such file or directory");
  EXPECT_TRUE(sink->Names(Severity::kInfo).empty());
}

// File names carry whole seconds, so what counts is the clock's second, not the elapsed time. The
// start is 7.004512 s: adding 0.5 s stays in second 7, while adding 0.996 s gives 8.000512 s and a
// new name.
TEST_F(FileSinkTest, ReplacesAFullFileUnlessItWasMadeThisSecond) {
  struct Case {
    std::string name;
    std::chrono::microseconds later;
    bool rotates;
  } cases[] = {
      {"two seconds later", std::chrono::seconds(2), true},
      {"same second", std::chrono::milliseconds(500), false},
      {"next second, under one second later", std::chrono::microseconds(996000), true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(dir_);
    fs::create_directory(dir_);
    now_ = LocalDecember14();
    auto sink = NewSink();
    ASSERT_FALSE(sink->Emit(MetaOf(Severity::kInfo), "first\n").err);
    const std::string old_path = PathOf(Severity::kInfo);
    // This is 100 bytes below kMaxSize (1800 * 1048576 = 1887436800), so the 200-byte line emitted
    // next would take the file past the limit.
    sink->SetBytesForTest(Severity::kInfo, 1887436700);
    now_ += c.later;
    const std::string line = std::string(199, 'y') + "\n";
    ASSERT_FALSE(sink->Emit(MetaOf(Severity::kInfo), line).err);
    ASSERT_FALSE(sink->Flush(Severity::kInfo, false));

    auto names = sink->Names(Severity::kInfo);
    if (!c.rotates) {
      // The file is allowed to grow past the limit here, since a replacement would get the same
      // name.
      EXPECT_EQ(names.size(), 1u);
      EXPECT_TRUE(ReadFile(old_path).ends_with("first\n" + line));
      continue;
    }
    ASSERT_EQ(names.size(), 2u);
    const std::string new_path = PathOf(Severity::kInfo);
    EXPECT_EQ(names[0], old_path);
    EXPECT_EQ(names[1], new_path);
    EXPECT_TRUE(ReadFile(old_path).ends_with("first\nNext log: " + new_path +
                                             "\nCONTINUED IN NEXT FILE\n"));
    auto lines = SplitLines(ReadFile(new_path));
    // Five header lines and the one record: the line that triggered the rotation goes whole into
    // the new file.
    ASSERT_EQ(lines.size(), 6u);
    EXPECT_EQ(lines[3], "Previous log: " + old_path);
    EXPECT_EQ(lines[5] + "\n", line);
  }
}

TEST_F(FileSinkTest, FlushWritesOutTheThresholdAndAboveOnly) {
  auto sink = NewSink();
  // This ERROR record also asks for a flush through queue_, but nothing serves the queue here, so
  // it stays in the buffers of three files.
  ASSERT_FALSE(sink->Emit(MetaOf(Severity::kError), "buffered\n").err);
  const auto records = [&](Severity s) {
    // The subtraction is unsigned: a file with fewer lines than the header gives a huge number,
    // which fails the comparisons below.
    return SplitLines(ReadFile(PathOf(s))).size() - kHeaderLines;
  };
  // Until a flush, the records wait in the buffers; only the headers are on disk.
  EXPECT_EQ(records(Severity::kInfo), 0u);
  // No FATAL file exists at this point; flushing a range that includes it must still succeed.
  ASSERT_FALSE(sink->Flush(Severity::kError, true));
  EXPECT_EQ(records(Severity::kError), 1u);
  EXPECT_EQ(records(Severity::kWarning), 0u);
  EXPECT_EQ(records(Severity::kInfo), 0u);
  ASSERT_FALSE(sink->Flush(Severity::kInfo, false));
  EXPECT_EQ(records(Severity::kWarning), 1u);
  EXPECT_EQ(records(Severity::kInfo), 1u);
}

TEST_F(FileSinkTest, RecordsAboveInfoAskForAFlushAndAPendingRequestDropsLaterOnes) {
  using S = Severity;
  struct Case {
    std::vector<S> records;
    std::optional<S> want;
  } cases[] = {
      {{S::kInfo}, std::nullopt},
      {{S::kWarning}, S::kWarning},
      {{S::kError}, S::kError},
      {{S::kWarning, S::kError}, S::kWarning},
      {{S::kInfo, S::kError, S::kInfo}, S::kError},
  };
  auto sink = NewSink();
  for (const auto& c : cases) {
    for (S s : c.records) ASSERT_FALSE(sink->Emit(MetaOf(s), "r\n").err);
    // Take also empties the slot, so the next case starts clean with the same sink. For WARNING
    // then ERROR the first request stays, even though the later one is more severe.
    EXPECT_EQ(queue_.Take(), c.want);
  }
}

TEST(StderrSink, TakesErrorAndAboveOrEverythingWhenAskedAndReportsFailedWrites) {
  struct Case {
    Severity severity;
    bool all, want;
  } cases[] = {
      {Severity::kInfo, false, false}, {Severity::kWarning, false, false},
      {Severity::kError, false, true}, {Severity::kFatal, false, true},
      {Severity::kInfo, true, true},   {Severity::kWarning, true, true},
  };
  for (const auto& c : cases) {
    // Descriptor 2 is just a placeholder, as Enabled writes nothing.
    StderrSink sink(2, c.all, false);
    EXPECT_EQ(sink.Enabled(MetaOf(c.severity)), c.want) << SeverityName(c.severity) << c.all;
  }

  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  StderrSink to_pipe(fds[1], false, false);
  Emitted ok = to_pipe.Emit(MetaOf(Severity::kError), "E line\n");
  EXPECT_FALSE(ok.err);
  EXPECT_EQ(ok.n, 7u);
  // Zero-filled and longer than the 7 bytes expected, so the text is terminated when it is turned
  // into a string.
  char buf[16] = {};
  ASSERT_EQ(read(fds[0], buf, sizeof buf), 7);
  EXPECT_EQ(std::string(buf), "E line\n");

  StderrSink to_reader(fds[0], false, false);  // the read end cannot be written
  Emitted bad = to_reader.Emit(MetaOf(Severity::kError), "E line\n");
  ASSERT_TRUE(bad.err);
  // The message says /dev/stderr whichever descriptor the sink was given.
  EXPECT_EQ(bad.err->message(), "write /dev/stderr: bad file descriptor");
  // The sinks do not own their descriptors, so the test closes both ends itself.
  close(fds[0]);
  close(fds[1]);
}

}  // namespace
}  // namespace vexlo::base::log::internal::logsink
