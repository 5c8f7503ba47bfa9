/*
 * Drives the file functions against a real file system, real pipes and child processes, and
 * compares whole results and mostly whole error texts, so a reworded message fails here. The
 * fixture gives a test its own directory: a test prepares it with Put, calls the function, then
 * looks at it again with Get and Names, which also shows a temporary file left behind. Failures
 * that would hurt the test process, such as a file-size limit or a fatal signal, happen in a
 * child, and the parent examines the directory afterwards. The hook of an atomic write is a plain
 * function pointer, so tests pass it data through globals. File mask, working directory and hook
 * belong to the whole process and are put back after use.
 */
#include "base/file/file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "tests/util.h"

namespace vexlo::base::file {
namespace {

namespace fs = std::filesystem;

// A fresh directory per test, removed afterwards.
class FileTest : public testing::Test {
 protected:
  // Plain concatenation with no cleaning, so expected error texts can be built from the same
  // string and P("r/") keeps its trailing slash.
  std::string P(std::string_view name) const { return dir_ + "/" + std::string(name); }
  // The stream is a temporary, so the file is flushed and closed when the statement ends and the
  // code under test sees all of it. An existing file is truncated; missing parent directories are
  // not made.
  void Put(std::string_view name, std::string_view content) const {
    std::ofstream(P(name), std::ios::binary) << content;
  }
  // A file that can't be opened gives an empty string, so an empty result does not tell a missing
  // file from an empty one.
  std::string Get(std::string_view name) const {
    std::ifstream in(P(name), std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  // The iterator gives entries in no fixed order, hence the sort. Names starting with a dot are
  // included, which is how a leftover ".f.tmp..." would show up; subdirectories are listed but not
  // entered.
  std::vector<std::string> Names() const {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(dir_)) out.push_back(e.path().filename());
    std::sort(out.begin(), out.end());
    return out;
  }

  // Must stay above dir_: members are initialised in the order of declaration, and dir_ takes its
  // value from this one.
  const tests::TempDir tmp_;
  const std::string dir_ = tmp_.path();
};

TEST(ErrnoTextTest, LowerCaseFirstLetter) {
  EXPECT_EQ(ErrnoText(ENOENT), "no such file or directory");
  EXPECT_EQ(ErrnoText(EISDIR), "is a directory");
  // The Error wraps a typed node: the text is for the user, while As<SystemError>() still gives
  // code the errno value to branch on.
  Error e = NewSystemError("open", "/x", EACCES);
  EXPECT_EQ(e.message(), "open /x: permission denied");
  ASSERT_NE(e.As<SystemError>(), nullptr);
  EXPECT_EQ(e.As<SystemError>()->errno_value(), EACCES);
}

TEST_F(FileTest, ReadRegularFile) {
  Put("a", std::string(200000, 'x'));
  ASSERT_EQ(::mkfifo(P("fifo").c_str(), 0600), 0);
  fs::create_directory(P("d"));

  // Starts as true so that a successful read has to clear it. The FIFO read below likewise starts
  // from the true that the missing file left, and must set it back to false.
  bool not_found = true;
  auto a = ReadRegularFile(P("a"), &not_found);
  ASSERT_TRUE(a) << a.error().message();
  EXPECT_EQ(a->size(), 200000u);
  EXPECT_FALSE(not_found);

  auto missing = ReadRegularFile(P("missing"), &not_found);
  ASSERT_FALSE(missing);
  EXPECT_TRUE(not_found);
  EXPECT_EQ(missing.error().message(), "open " + P("missing") + ": no such file or directory");

  // A FIFO without a writer is refused, not waited on.
  auto fifo = ReadRegularFile(P("fifo"), &not_found);
  ASSERT_FALSE(fifo);
  EXPECT_FALSE(not_found);
  EXPECT_EQ(fifo.error().message(), "read " + P("fifo") + ": not a regular file");

  auto dir = ReadRegularFile(P("d"));
  ASSERT_FALSE(dir);
  EXPECT_EQ(dir.error().message(), "read " + P("d") + ": is a directory");
}

TEST_F(FileTest, OpenRegularFile) {
  Put("a", "12345");
  ASSERT_EQ(::mkfifo(P("fifo").c_str(), 0600), 0);
  auto a = OpenRegularFile(P("a"));
  ASSERT_TRUE(a) << a.error().message();
  EXPECT_EQ(a->size, 5);
  // Reading from the returned descriptor gives the content from its first byte, so finding the
  // size has not moved the position.
  auto content = ReadAll(a->fd.get(), P("a"));
  ASSERT_TRUE(content);
  EXPECT_EQ(*content, "12345");

  // Here the error is the bare cause without operation or path, unlike ReadRegularFile, which
  // wraps it as "read <path>: ...". A caller of OpenRegularFile adds the path itself.
  for (const std::string& other : {P("fifo"), dir_}) {
    auto r = OpenRegularFile(other);
    ASSERT_FALSE(r) << other;
    EXPECT_TRUE(r.error().Is(ErrNotRegular())) << other;
    EXPECT_EQ(r.error().message(), "not a regular file");
  }
  auto missing = OpenRegularFile(P("missing"));
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message(), "open " + P("missing") + ": no such file or directory");
}

// A failed read is recorded as a test failure and turned into an empty list, so a table of cases
// can go on. The message prints the size of the text, not the text, because some inputs are 64 KiB
// long.
std::vector<std::string> Lines(const std::string& text, bool skip_empty) {
  std::istringstream in(text);
  auto r = ReaderToLines(in, skip_empty);
  EXPECT_TRUE(r.has_value()) << text.size();
  return r.value_or(std::vector<std::string>{});
}

TEST(ReaderToLines, SplitsAtLineFeedsAndDropsOneCarriageReturn) {
  using V = std::vector<std::string>;
  // The carriage return goes before the line is tested for being empty: "\r\n" becomes "" and is
  // then skipped. Just one is dropped, so "a\r\r\n" keeps "a\r", and a last line without a line
  // feed loses its own too.
  struct Case {
    std::string in;
    bool skip;
    V want;
  } cases[] = {
      {"a\r\nb\n\nc", true, V{"a", "b", "c"}},
      {"a\r\nb\n\nc", false, V{"a", "b", "", "c"}},
      {"\r\nx\n", true, V{"x"}},
      {"a\r\r\n", true, V{"a\r"}},
      {"a\r", true, V{"a"}},
      {" abc\n", true, V{" abc"}},
      {"", true, V{}},
      {"\n\n\n", true, V{}},
      {"x\n", false, V{"x"}},
  };
  for (const auto& c : cases) EXPECT_EQ(Lines(c.in, c.skip), c.want) << c.in;
}

TEST(ReaderToLines, LineLengthLimit) {
  // 65535 characters and the line feed make exactly kMaxLineBuffer, 65536. The same line at the
  // end of the stream, without a line feed, is accepted as well.
  const std::string fits(65535, 'x');
  EXPECT_EQ(Lines(fits + "\nnext\n", true), (std::vector<std::string>{fits, "next"}));
  EXPECT_EQ(Lines(fits, true), std::vector<std::string>{fits});
  // One character more fails with or without a line feed. In the third input the good line "ok" is
  // lost with the rest, since an error leaves no partial list.
  for (const std::string& bad : {std::string(65536, 'x') + "\n", std::string(65536, 'x'),
                                 "ok\n" + std::string(200000, 'y')}) {
    std::istringstream in(bad);
    auto r = ReaderToLines(in, true);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().message(), "line too long: longer than 65535 bytes");
  }
}

TEST_F(FileTest, ReadListFile) {
  Put("list", "a\r\nb\n\nc");
  auto lines = ReadListFile(P("list"));
  ASSERT_TRUE(lines) << lines.error().message();
  EXPECT_EQ(*lines, (std::vector<std::string>{"a", "b", "c"}));

  auto missing = ReadListFile(P("nope"));
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message(), "opening list file \"" + P("nope") + "\": open " +
                                           P("nope") + ": no such file or directory");
  // The wrapper around an open error keeps the cause, so the errno value stays within reach behind
  // the longer text.
  ASSERT_NE(missing.error().As<SystemError>(), nullptr);

  // A directory can be opened for reading and fails at the first read, so the error carries the
  // "reading" prefix, not the "opening" one.
  fs::create_directory(P("d"));
  auto dir = ReadListFile(P("d"));
  ASSERT_FALSE(dir);
  EXPECT_EQ(dir.error().message(),
            "reading list file \"" + P("d") + "\": read " + P("d") + ": is a directory");

  Put("long", std::string(65536, 'x') + "\n");
  auto long_line = ReadListFile(P("long"));
  ASSERT_FALSE(long_line);
  EXPECT_TRUE(long_line.error().message().starts_with("reading list file \"" + P("long") + "\": "))
      << long_line.error().message();
}

TEST_F(FileTest, ArgsThenListFile) {
  Put("list", "c\n\na\n");
  auto both = ArgsThenListFile({"b", "a"}, P("list"));
  ASSERT_TRUE(both) << both.error().message();
  // Arguments come first and both orders are kept; "a" appears twice because duplicates are not
  // merged.
  EXPECT_EQ(*both, (std::vector<std::string>{"b", "a", "c", "a"}));

  auto args_only = ArgsThenListFile({"x"}, "");
  ASSERT_TRUE(args_only);
  EXPECT_EQ(*args_only, (std::vector<std::string>{"x"}));

  auto missing = ArgsThenListFile({"x"}, P("nope"));
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message(), "opening list file \"" + P("nope") + "\": open " +
                                           P("nope") + ": no such file or directory");
}

TEST_F(FileTest, WriteFileAtomicReplacesAndKeepsMode) {
  // Longer than the new content, so that a write into the old file without truncation would leave
  // a visible tail.
  Put("f", "old content that is longer");
  ::chmod(P("f").c_str(), 0644);
  ASSERT_TRUE(WriteFileAtomic(P("f"), "new", {}));
  EXPECT_EQ(Get("f"), "new");
  struct stat st {};
  ASSERT_EQ(::stat(P("f").c_str(), &st), 0);
  // The file was 0644, but keep_mode is off, so the new file has the default mode 0600 and the old
  // bits are gone.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(Names(), std::vector<std::string>{"f"});

  // A bare name lands in the working directory.
  const fs::path cwd = fs::current_path();
  fs::current_path(dir_);
  ASSERT_TRUE(WriteFileAtomic("bare", "x", {}));
  fs::current_path(cwd);
  EXPECT_EQ(Get("bare"), "x");
}

TEST_F(FileTest, WriteFileAtomicThroughLinks) {
  fs::create_directory(P("elsewhere"));
  Put("elsewhere/target", "secret");
  struct Case {
    std::string link, points_to, file;  // file: where the content must land, under dir_
  };
  // The order matters: "chain" points to "abs", which an earlier round of the loop has created.
  // The relative targets hold only when taken from the link's directory, since the working
  // directory is elsewhere.
  const Case kCases[] = {
      {"abs", P("elsewhere/target"), "elsewhere/target"},
      {"rel", "elsewhere/target", "elsewhere/target"},
      {"chain", "abs", "elsewhere/target"},
      {"dangling", "elsewhere/new", "elsewhere/new"},
  };
  for (const Case& c : kCases) {
    fs::create_symlink(c.points_to, P(c.link));
    ASSERT_TRUE(WriteFileAtomic(P(c.link), "via " + c.link, {})) << c.link;
    EXPECT_TRUE(fs::is_symlink(P(c.link))) << c.link;
    EXPECT_EQ(fs::read_symlink(P(c.link)), c.points_to) << c.link;
    EXPECT_EQ(Get(c.file), "via " + c.link) << c.link;
  }
  // The links are still the only new names here: the temporary file is made beside the final
  // target, in "elsewhere", and is gone after the rename.
  EXPECT_EQ(Names(), (std::vector<std::string>{"abs", "chain", "dangling", "elsewhere", "rel"}));

  // Refused when links are not to be followed; nothing is written.
  Status refused = WriteFileAtomic(P("abs"), "no", {.mode = 0664, .follow_links = false});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(), "open " + P("abs") + ": too many levels of symbolic links");
  // "chain" was the last link to write this file; "dangling" wrote elsewhere/new instead.
  EXPECT_EQ(Get("elsewhere/target"), "via chain");

  // A link to itself never reaches a file. Resolving it ends with the same text as a refused link,
  // though follow_links is on.
  fs::create_symlink("loop", P("loop"));
  Status loop = WriteFileAtomic(P("loop"), "x", {});
  ASSERT_FALSE(loop);
  EXPECT_EQ(loop.error().message(), "open " + P("loop") + ": too many levels of symbolic links");
}

TEST_F(FileTest, WriteFileAtomicHonoursCreationMask) {
  // The mask clears bits from the requested mode: 0664 without 022 is 0644. It holds for the whole
  // process, so the old one is put back before an assertion can leave the test.
  const mode_t old = ::umask(022);
  Status s = WriteFileAtomic(P("rule"), "x", {.mode = 0664, .follow_links = false});
  ::umask(old);
  ASSERT_TRUE(s) << s.error().message();
  struct stat st {};
  ASSERT_EQ(::stat(P("rule").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0644u);
}

// A write cut short by the file-size limit leaves the old file and no temporary file.
TEST_F(FileTest, WriteFileAtomicFailedWriteKeepsOldFile) {
  Put("f", "old");
  // The limit can't be raised again once lowered by an ordinary user and would hit later writes of
  // the test process, so it is set in a child.
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  // With SIGXFSZ ignored, a write past the limit returns an error instead of killing the child.
  // The child leaves by _exit, which runs no destructors, so the fixture's directory stays for the
  // parent to inspect; its verdict travels in the exit code.
  if (pid == 0) {
    ::signal(SIGXFSZ, SIG_IGN);
    // 1000 bytes against 5000 of content: the first part can still be written, so the failure
    // comes with a partly filled temporary file to remove.
    const struct rlimit limit { 1000, 1000 };
    ::setrlimit(RLIMIT_FSIZE, &limit);
    Status s = WriteFileAtomic(dir_ + "/f", std::string(5000, 'n'), {});
    // The temporary name ends in a random suffix, so only the start and the end of the message can
    // be compared.
    const std::string want_prefix = "write " + dir_ + "/.f.tmp";
    const bool ok = !s && s.error().message().starts_with(want_prefix) &&
                    s.error().message().ends_with(": file too large");
    ::_exit(ok ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(Get("f"), "old");
  EXPECT_EQ(Names(), std::vector<std::string>{"f"});
}

// The signal that the hook below raises while an atomic write's new file exists.
int g_signal = 0;

// An interrupt while the new file exists removes it, and the process ends by the signal; the
// old file stays as it was.
TEST_F(FileTest, WriteFileAtomicInterrupted) {
  Put("f", "old");
  for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
    SCOPED_TRACE(sig);
    g_signal = sig;
    // The statement runs in a child process, so the hook and the signal do not touch this one. The
    // hook ignores its stage and raises at the first call, right after creation and before the
    // lock, so cleanup must already be in place by then. Either _Exit counts as a failure, because
    // the child has to die by the signal.
    EXPECT_EXIT(
        {
          SetTempHookForTest([](TempStage, const std::string& tmp) {
            if (::access(tmp.c_str(), F_OK) != 0) std::_Exit(3);  // it must exist here
            ::raise(g_signal);
          });
          (void)WriteFileAtomic(P("f"), "new", {});
          std::_Exit(0);  // not reached
        },
        testing::KilledBySignal(sig), "");
    EXPECT_EQ(Get("f"), "old");
    EXPECT_EQ(Names(), std::vector<std::string>{"f"});
  }
}

// What the hook below sweeps, when, and whether the write's new file outlived the sweep.
std::string g_target;
TempStage g_sweep_at;
// Counts the sweeps of one write, to allow just one. A file swept before its lock is replaced, and
// the replacement runs the hook again; sweeping that too would take away every new file in turn.
int g_sweeps = 0;
bool g_new_file_kept = false;

// A sweep of leftovers while a write is under way removes the leftover of a write that has
// ended. The new file of the live write stays once its writer holds its lock; swept in the
// moment between its creation and the lock, it is replaced by another. The write succeeds
// either way.
TEST_F(FileTest, LeftoversSweptDuringAWrite) {
  for (TempStage stage : {TempStage::kLocked, TempStage::kCreated}) {
    SCOPED_TRACE(stage == TempStage::kLocked ? "swept once locked" : "swept before the lock");
    Put("f", "old");
    // Has the name pattern of a temporary file of "f" but no process holds its lock, so it looks
    // like the remains of a write that died.
    Put(".f.tmpEnded", "token");
    g_target = P("f");
    g_sweep_at = stage;
    g_sweeps = 0;
    SetTempHookForTest([](TempStage at, const std::string& tmp) {
      // The counter is touched only when the stage matches, so for kLocked the earlier kCreated
      // call does not use up the one sweep.
      if (at != g_sweep_at || g_sweeps++ > 0) return;
      if (!RemoveAtomicWriteLeftovers(g_target)) std::abort();
      g_new_file_kept = ::access(tmp.c_str(), F_OK) == 0;
    });
    Status s = WriteFileAtomic(P("f"), "new", {});
    // Taken out before the assertions, which may return early, so that later writes do not run it.
    SetTempHookForTest(nullptr);
    ASSERT_TRUE(s) << s.error().message();
    // Refers to the file the hook was given: kept when locked, removed when swept before the lock,
    // in which case the write went on with another.
    EXPECT_EQ(g_new_file_kept, stage == TempStage::kLocked);
    EXPECT_EQ(Get("f"), "new");
    EXPECT_EQ(Names(), std::vector<std::string>{"f"});
  }
}

TEST_F(FileTest, WriteFileAtomicMissingDirectory) {
  Status s = WriteFileAtomic(P("no/f"), "x", {});
  ASSERT_FALSE(s);
  // The directory in the message is the path up to and including its last slash, hence "no/" and
  // not "no".
  EXPECT_EQ(s.error().message(),
            "create temporary file in " + P("no/") + ": no such file or directory");
}

TEST_F(FileTest, MkdirAll) {
  ASSERT_TRUE(MkdirAll(P("a/b/c"), 0755));
  EXPECT_TRUE(fs::is_directory(P("a/b/c")));
  ASSERT_TRUE(MkdirAll(P("a/b/c"), 0755));
  Put("file", "");
  Status s = MkdirAll(P("file"), 0755);
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().message(), "mkdir " + P("file") + ": not a directory");
  EXPECT_TRUE(ExistsNotDir(P("file")));
  EXPECT_FALSE(ExistsNotDir(P("a")));
  // False covers two cases, a directory and nothing at all, so it does not mean that the path
  // exists.
  EXPECT_FALSE(ExistsNotDir(P("missing")));
}

TEST_F(FileTest, Walk) {
  fs::create_directories(P("r/b/deep"));
  fs::create_directories(P("r/a"));
  Put("r/z", "");
  // Byte order puts "B" (0x42) before "a" (0x61); an order that ignores case would give another
  // list.
  Put("r/B", "");
  Put("r/a/1", "");
  Put("r/b/deep/2", "");
  // Reported once as an entry. If it were followed, the file "1" would turn up a second time under
  // r/link.
  fs::create_directory_symlink(P("r/a"), P("r/link"));

  std::vector<std::string> seen, skipped;
  auto visit = [&](const std::string& p) { seen.push_back(p.substr(dir_.size() + 1)); };
  // The root's trailing slash does not reach the children: they come as "r/B", not "r//B".
  ASSERT_TRUE(Walk(P("r/"), visit));
  EXPECT_EQ(seen, (std::vector<std::string>{"r/B", "r/a/1", "r/b/deep/2", "r/link", "r/z"}));

  seen.clear();
  const WalkOptions flat{.recursive = false, .skipped_dir = [&](const std::string& p) {
                           skipped.push_back(p.substr(dir_.size() + 1));
                         }};
  ASSERT_TRUE(Walk(P("r"), visit, flat));
  EXPECT_EQ(seen, (std::vector<std::string>{"r/B", "r/link", "r/z"}));
  // r/b/deep is absent because r/b was never opened; only the topmost directories not entered are
  // reported.
  EXPECT_EQ(skipped, (std::vector<std::string>{"r/a", "r/b"}));

  seen.clear();
  ASSERT_TRUE(Walk(P("r/z"), visit));
  EXPECT_EQ(seen, std::vector<std::string>{"r/z"});

  Status missing = Walk(P("missing"), visit);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message(), "lstat " + P("missing") + ": no such file or directory");
}

// The walker reads a directory's names on entering it and looks at each entry only when it
// gets to it: an entry removed meanwhile ends the walk with its error, and then nothing comes.
TEST_F(FileTest, WalkerTakesEntriesAsItGoes) {
  fs::create_directories(P("r"));
  Put("r/a", "");
  Put("r/b", "");
  Put("r/c", "");
  Walker walker(P("r"));
  Result<std::optional<std::string>> first = walker.Next();
  ASSERT_TRUE(first && *first);
  EXPECT_EQ(**first, P("r/a"));
  // The name is already in the walker's list, so the next step still looks for it and its lstat
  // fails. r/c is never returned, though it exists.
  fs::remove(P("r/b"));
  Result<std::optional<std::string>> second = walker.Next();
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error().message(), "lstat " + P("r/b") + ": no such file or directory");
  Result<std::optional<std::string>> after = walker.Next();
  ASSERT_TRUE(after);
  EXPECT_FALSE(after->has_value());
}

TEST(CleanPathTest, Cases) {
  struct Case {
    std::string in, want;
  };
  // In "a/b/../../.." the first two ".." cancel b and a, and the third has no name left to cancel,
  // so ".." remains. A space is an ordinary name, so "d/ /x" is unchanged.
  const Case kCases[] = {
      {"", "."},          {"a/b", "a/b"},     {"a//b/", "a/b"},        {"./a/./b", "a/b"},
      {"a/../b", "b"},    {"../a", "../a"},   {"/../a", "/a"},         {"/", "/"},
      {"a/b/../..", "."}, {"d/ /x", "d/ /x"}, {"../../a/..", "../.."}, {"a/b/../../..", ".."},
  };
  for (const Case& c : kCases) EXPECT_EQ(CleanPath(c.in), c.want) << c.in;
}

// A join keeps both sides as they are; cleaned, it is the lexical join.
TEST(JoinPathTest, Cases) {
  struct Case {
    std::string dir, name, want, cleaned;
  };
  // Only the end of the left side decides about the slash: "/base" gets one even before "/v1/x",
  // giving "/base//v1/x", while "a/../b//" gets none. Two empty sides join to an empty path, which
  // cleans to ".".
  const Case kCases[] = {
      {"out", "f", "out/f", "out/f"},
      {"out/", "f", "out/f", "out/f"},
      {"./out", "f", "./out/f", "out/f"},
      {"a/../b//", "f", "a/../b//f", "b/f"},
      {"/", "f", "/f", "/f"},
      {"", "f", "f", "f"},
      {"out", "", "out", "out"},
      {"", "", "", "."},
      {"/base", "/v1/x", "/base//v1/x", "/base/v1/x"},
  };
  for (const Case& c : kCases) {
    EXPECT_EQ(JoinPath(c.dir, c.name), c.want) << c.dir << " " << c.name;
    EXPECT_EQ(CleanPath(JoinPath(c.dir, c.name)), c.cleaned) << c.dir << " " << c.name;
  }
}

TEST(BaseNameDirNameTest, Cases) {
  struct Case {
    std::string path, base, dir;
  };
  // The two treat a trailing slash differently: for "a/b/" the base is "b", but the directory is
  // what precedes the last slash, "a/b". Joining them does not give the path back.
  const Case kCases[] = {
      {"", ".", "."},       {"f", "f", "."},      {"a/b", "b", "a"},
      {"a/b/", "b", "a/b"}, {"/", "/", "/"},      {"//", "/", "/"},
      {"/f", "f", "/"},     {"./a//b", "b", "a"}, {"a/../b", "b", "."},
  };
  for (const Case& c : kCases) {
    EXPECT_EQ(BaseName(c.path), c.base) << c.path;
    EXPECT_EQ(DirName(c.path), c.dir) << c.path;
  }
}

TEST(FdTest, ClosesOnceAndReportsClose) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  Fd r(fds[0]);
  {
    Fd w(fds[1]);
    Fd moved = std::move(w);
    EXPECT_FALSE(w.valid());  // NOLINT(bugprone-use-after-move): what a move leaves behind
    ASSERT_TRUE(WriteAll(moved.get(), "hi", "pipe"));
    // Closing the write end is what lets ReadAll below finish: a pipe reports its end only when no
    // writer is left.
    ASSERT_TRUE(moved.Close("pipe"));
    EXPECT_FALSE(moved.valid());
  }
  auto all = ReadAll(r.get(), "pipe");
  ASSERT_TRUE(all);
  EXPECT_EQ(*all, "hi");
  // Relies on this number not being an open descriptor. Close drops it even on failure, so the
  // temporary's destructor has nothing to close again.
  Status bad = Fd(1000000).Close("nothing");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().message(), "close nothing: bad file descriptor");
}

// A non-blocking descriptor that is full takes the rest once its reader makes room, as a
// blocking one would: the writer waits instead of failing with EAGAIN. The reader starts only
// once the pipe is full, so the writer has met a full pipe before it reads anything.
TEST(WriteAllTest, WaitsForANonBlockingPipeToTakeMore) {
  int fds[2];
  ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
  Fd r(fds[0]);
  Fd w(fds[1]);
  // Applies to the write end alone; the read end still blocks, so ReadAll can wait for data. The
  // current flags are read first and kept.
  ASSERT_EQ(::fcntl(w.get(), F_SETFL, ::fcntl(w.get(), F_GETFL) | O_NONBLOCK), 0);
  const int capacity = ::fcntl(w.get(), F_GETPIPE_SZ);
  ASSERT_GT(capacity, 0);
  // Several times what the pipe holds plus an uneven rest: with a capacity of 65536 that is 524411
  // bytes, so the writer has to wait more than once and end on a partial fill.
  const std::string data(static_cast<size_t>(capacity) * 8 + 123, 'x');

  Status written;
  size_t count = 0;
  // The thread closes the write end itself, as ReadAll would otherwise wait for more. Status and
  // count are read only after the join, which orders them between the threads.
  std::thread writer([&] {
    written = WriteAll(w.get(), data, "pipe", &count);
    (void)w.Close("pipe");
  });
  // FIONREAD gives the bytes waiting in the pipe; the loop yields until they reach its capacity.
  int queued = 0;
  while (queued < capacity && ::ioctl(r.get(), FIONREAD, &queued) == 0) std::this_thread::yield();
  Result<std::string> got = ReadAll(r.get(), "pipe");
  writer.join();
  ASSERT_TRUE(written) << written.error().message();
  EXPECT_EQ(count, data.size());
  ASSERT_TRUE(got);
  EXPECT_EQ(got->size(), data.size());
}

// What went before a failure is counted, and the failure names the path; WriteAllAt writes
// at its offset and leaves the descriptor's position alone.
TEST_F(FileTest, WriteAllCountsAndWriteAllAtKeepsThePosition) {
  int fds[2];
  ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
  Fd w(fds[1]);
  ::close(fds[0]);
  ::signal(SIGPIPE, SIG_IGN);
  // A value no write of three bytes could leave, to show that a failure stores 0 and does not
  // leave the variable alone. SIGPIPE is ignored above because its default action would end the
  // process before the error came back.
  size_t count = 99;
  Status st = WriteAll(w.get(), "abc", "pipe", &count);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message(), "write pipe: broken pipe");
  EXPECT_EQ(count, 0u);

  Put("f", "0123456789");
  Result<Fd> f = Open(P("f"), O_RDWR);
  ASSERT_TRUE(f);
  // Offset 4 covers positions 4 to 6: "0123456789" becomes "0123abc789". The descriptor still
  // stands at 0, so the following WriteAll replaces the first character and gives "x123abc789".
  ASSERT_TRUE(WriteAllAt(f->get(), "abc", 4, P("f"), &count));
  EXPECT_EQ(count, 3u);
  ASSERT_TRUE(WriteAll(f->get(), "x", P("f")));
  EXPECT_EQ(Get("f"), "x123abc789");
}

}  // namespace
}  // namespace vexlo::base::file
