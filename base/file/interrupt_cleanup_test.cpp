#include "base/file/interrupt_cleanup.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <regex>
#include <string>

#include "tests/util.h"

namespace vexlo::base::file {
namespace {

namespace fs = std::filesystem;

class InterruptCleanupTest : public testing::Test {
 protected:
  std::string Path(const std::string& name) const { return dir_ + "/" + name; }

  const tests::TempDir tmp_;
  const std::string dir_ = tmp_.path();
};

// Creates the file and leaves its entry in place.
void Create(const std::string& path, InterruptCleanup& entry) {
  const int fd = CreateRemovedOnInterrupt(path, 0600, entry);
  if (fd < 0) std::abort();
  ::close(fd);
}

TEST_F(InterruptCleanupTest, CreatesNewFilesOnly) {
  InterruptCleanup entry;
  const int fd = CreateRemovedOnInterrupt(Path("a"), 0600, entry);
  ASSERT_GE(fd, 0);
  ::close(fd);
  EXPECT_EQ(fs::status(Path("a")).permissions(), fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_EQ(InterruptCleanupEntries(), 1u);

  // An existing file is never opened, and a failed creation leaves no entry.
  InterruptCleanup again;
  EXPECT_EQ(CreateRemovedOnInterrupt(Path("a"), 0600, again), -1);
  EXPECT_EQ(errno, EEXIST);
  EXPECT_EQ(InterruptCleanupEntries(), 1u);

  entry.Forget();
  EXPECT_EQ(InterruptCleanupEntries(), 0u);
  {
    InterruptCleanup scoped;
    Create(Path("b"), scoped);
    EXPECT_EQ(InterruptCleanupEntries(), 1u);
  }
  EXPECT_EQ(InterruptCleanupEntries(), 0u);  // the destructor forgets
  EXPECT_TRUE(fs::exists(Path("a")));
  EXPECT_TRUE(fs::exists(Path("b")));
}

TEST_F(InterruptCleanupTest, MakesPrivateDirectories) {
  InterruptCleanup entry;
  std::string dir = Path("dXXXXXX");
  ASSERT_TRUE(MakeDirRemovedOnInterrupt(dir, entry));
  EXPECT_TRUE(dir.starts_with(Path("d")));
  EXPECT_FALSE(dir.ends_with("XXXXXX"));
  EXPECT_EQ(fs::status(dir).permissions(), fs::perms::owner_all);
  EXPECT_EQ(InterruptCleanupEntries(), 1u);
  entry.Forget();
  EXPECT_EQ(InterruptCleanupEntries(), 0u);

  // A failed creation leaves the pattern and no entry.
  std::string bad = Path("missing/dXXXXXX");
  EXPECT_FALSE(MakeDirRemovedOnInterrupt(bad, entry));
  EXPECT_EQ(errno, ENOENT);
  EXPECT_EQ(bad, Path("missing/dXXXXXX"));
  EXPECT_EQ(InterruptCleanupEntries(), 0u);
  std::string no_xs = Path("dXXXXX");
  EXPECT_FALSE(MakeDirRemovedOnInterrupt(no_xs, entry));
  EXPECT_EQ(errno, EINVAL);
  EXPECT_EQ(no_xs, Path("dXXXXX"));
}

// A new file's name is its prefix, a random part of the form asked for and its suffix; a name
// that exists is passed over (its file never opened) for another, and a creation that fails
// leaves no file and no entry.
TEST_F(InterruptCleanupTest, CreatesFilesUnderNewRandomNames) {
  struct Case {
    RandomName name;
    std::string want;  // the name's pattern, after the directory
  };
  const Case kCases[] = {
      {{.before = Path(".f.tmp")}, R"(\.f\.tmp[A-Za-z0-9]{6})"},
      {{.before = Path("_inprogress"), .random = RandomPart::kDecimal, .after = "_ab"},
       "_inprogress(0|[1-9][0-9]{0,9})_ab"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.want);
    InterruptCleanup first, second;
    std::string taken, made;
    SeedRandomNamesForTest(7);
    const int fd = CreateNewRemovedOnInterrupt(c.name, 0640, taken, first);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(::write(fd, "x", 1), 1);
    ::close(fd);
    EXPECT_EQ(fs::path(taken).parent_path(), dir_);
    EXPECT_TRUE(std::regex_match(fs::path(taken).filename().string(), std::regex(c.want)));
    if (c.name.random == RandomPart::kDecimal) {
      EXPECT_LT(std::stoull(taken.substr(Path("_inprogress").size())), 1ull << 32);
    }
    EXPECT_EQ(fs::status(taken).permissions(),
              fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);

    // The same generator again: its first name is taken, so the second is made.
    SeedRandomNamesForTest(7);
    const int again = CreateNewRemovedOnInterrupt(c.name, 0600, made, second);
    ASSERT_GE(again, 0);
    ::close(again);
    EXPECT_NE(made, taken);
    EXPECT_EQ(fs::path(made).parent_path(), dir_);
    EXPECT_TRUE(std::regex_match(fs::path(made).filename().string(), std::regex(c.want)));
    EXPECT_EQ(fs::file_size(taken), 1u);
    EXPECT_EQ(InterruptCleanupEntries(), 2u);

    // Out of names: the last one tried is said, and nothing is left.
    RandomName once = c.name;
    once.attempts = 1;
    std::string tried;
    InterruptCleanup failed;
    SeedRandomNamesForTest(7);
    EXPECT_EQ(CreateNewRemovedOnInterrupt(once, 0600, tried, failed), -1);
    EXPECT_EQ(errno, EEXIST);
    EXPECT_EQ(tried, taken);
    EXPECT_EQ(fs::file_size(taken), 1u);
    EXPECT_EQ(InterruptCleanupEntries(), 2u);
    first.Forget();
    second.Forget();
    fs::remove(taken);
    fs::remove(made);
  }

  // A missing directory fails at the first name.
  InterruptCleanup entry;
  std::string tried;
  EXPECT_EQ(CreateNewRemovedOnInterrupt({.before = Path("no/f")}, 0600, tried, entry), -1);
  EXPECT_EQ(errno, ENOENT);
  EXPECT_TRUE(tried.starts_with(Path("no/f")));
  EXPECT_EQ(tried.size(), Path("no/f").size() + 6);
  EXPECT_EQ(InterruptCleanupEntries(), 0u);
  EXPECT_TRUE(fs::is_empty(dir_));
}

// More files at once than one block of the table holds.
TEST_F(InterruptCleanupTest, ManyAtOnce) {
  std::vector<InterruptCleanup> entries(700);
  for (size_t i = 0; i < entries.size(); ++i) Create(Path(std::to_string(i)), entries[i]);
  EXPECT_EQ(InterruptCleanupEntries(), 700u);
  for (InterruptCleanup& e : entries) e.Forget();
  EXPECT_EQ(InterruptCleanupEntries(), 0u);
}

// In `dir`: creates "kept" and forgets it, creates "removed" and a temporary file, enters a new
// directory holding an entered file (entered after the directory), and raises `sig`.
void EnterAndRaise(const std::string& dir, int sig) {
  InterruptCleanup forgotten, entered, private_dir, inside, temp;
  Create(dir + "/kept", forgotten);
  forgotten.Forget();
  Create(dir + "/removed", entered);
  std::string pattern = dir + "/tempXXXXXX";
  if (MakeTempRemovedOnInterrupt(pattern, temp) < 0 || !fs::exists(pattern)) std::abort();
  std::string made = dir + "/dXXXXXX";
  if (!MakeDirRemovedOnInterrupt(made, private_dir)) std::abort();
  Create(made + "/removed", inside);
  ::raise(sig);
  std::_Exit(0);  // not reached
}

// Each signal removes the entered files and directories, keeps those forgotten, and ends the
// process by that signal.
TEST_F(InterruptCleanupTest, SignalsRemoveTheEnteredFiles) {
  for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
    SCOPED_TRACE(sig);
    EXPECT_EXIT(EnterAndRaise(dir_, sig), testing::KilledBySignal(sig), "");
    std::vector<std::string> left;
    for (const auto& e : fs::directory_iterator(dir_)) left.push_back(e.path().string());
    EXPECT_EQ(left, std::vector<std::string>{Path("kept")});
    fs::remove(Path("kept"));
  }
}

// A temporary file is made for reading and writing, mode 0600, under a name of its own.
TEST_F(InterruptCleanupTest, MakesTemporaryFiles) {
  InterruptCleanup a, b;
  std::string first = Path("tXXXXXX"), second = first;
  const int fa = MakeTempRemovedOnInterrupt(first, a);
  const int fb = MakeTempRemovedOnInterrupt(second, b);
  ASSERT_GE(fa, 0);
  ASSERT_GE(fb, 0);
  EXPECT_NE(first, second);
  EXPECT_TRUE(first.starts_with(Path("t")));
  EXPECT_EQ(fs::status(first).permissions(), fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_EQ(InterruptCleanupEntries(), 2u);
  EXPECT_EQ(::write(fa, "x", 1), 1);
  char c = 0;
  EXPECT_EQ(::pread(fa, &c, 1, 0), 1);
  EXPECT_EQ(c, 'x');
  ::close(fa);
  ::close(fb);
  a.Forget();
  b.Forget();
  EXPECT_EQ(InterruptCleanupEntries(), 0u);

  std::string missing = Path("no/tXXXXXX");
  EXPECT_EQ(MakeTempRemovedOnInterrupt(missing, a), -1);
  EXPECT_EQ(errno, ENOENT);
  EXPECT_EQ(InterruptCleanupEntries(), 0u);
}

// A signal ignored when a file is created stays ignored: the file stays, the process goes
// on.
TEST_F(InterruptCleanupTest, IgnoredSignalStaysIgnored) {
  const std::string file = Path("f");
  EXPECT_EXIT(
      {
        ::signal(SIGHUP, SIG_IGN);
        InterruptCleanup entry;
        Create(file, entry);
        ::raise(SIGHUP);
        std::_Exit(7);
      },
      testing::ExitedWithCode(7), "");
  EXPECT_TRUE(fs::exists(file));
}

}  // namespace
}  // namespace vexlo::base::file
