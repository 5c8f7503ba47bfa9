#include "base/file/interrupt_cleanup.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "base/file/temporary_file.h"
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
  InterruptCleanup forgotten, entered, private_dir, inside;
  Create(dir + "/kept", forgotten);
  forgotten.Forget();
  Create(dir + "/removed", entered);
  auto temp = TemporaryFile::Create({.before = dir + "/temp"}, 0600, O_RDWR);
  if (!temp || !fs::exists(temp->path())) std::abort();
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
