#include "base/file/interrupt_cleanup.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "base/file/internal/interrupt_table.h"
#include "base/file/temporary_file.h"
#include "tests/util.h"

namespace vexlo::base::file {
namespace {

namespace fs = std::filesystem;
using internal::InterruptCleanup;

// Creates `path` for writing, never an existing file, with its entry in the table. Returns
// the descriptor, or -1 with errno set.
int CreateRemovedOnInterrupt(const std::string& path, mode_t mode, InterruptCleanup& entry) {
  return internal::MakeRemovedOnInterrupt(
      path, internal::Made::kFile,
      [mode](const char* p) { return ::open(p, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode); },
      entry);
}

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
  InterruptCleanup forgotten, entered, inside;
  Create(dir + "/kept", forgotten);
  forgotten.Forget();
  Create(dir + "/removed", entered);
  auto temp = TemporaryFile::Create({.before = dir + "/temp"}, 0600, O_RDWR);
  if (!temp || !fs::exists(temp->path())) std::abort();
  auto private_dir = TemporaryDir::Create({.before = dir + "/d"});
  if (!private_dir) std::abort();
  Create(private_dir->path() + "/removed", inside);
  const rlimit no_core = {0, 0};  // SIGQUIT's default action would leave a core file
  ::setrlimit(RLIMIT_CORE, &no_core);
  ::raise(sig);
  std::_Exit(0);  // not reached
}

// Each signal removes the entered files and directories, keeps those forgotten, and ends the
// process by that signal.
TEST_F(InterruptCleanupTest, SignalsRemoveTheEnteredFiles) {
  for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) {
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

// The child of a fork: `threads` threads that make temporary files in `dir` without end, each
// holding its last four. Each thread writes 'r' to `report` after its first creation and 'f'
// at its first failure, and goes on.
[[noreturn]] void CreateWithoutEnd(const std::string& dir, int threads, int report) {
  for (int t = 0; t < threads; ++t) {
    std::thread([&dir, report] {
      std::optional<TemporaryFile> held[4];
      bool failed = false;
      for (size_t i = 0;; ++i) {
        Result<TemporaryFile> tmp = TemporaryFile::Create({.before = dir + "/t"}, 0600);
        if (!tmp && !failed) {
          failed = true;
          (void)::write(report, "f", 1);
        }
        if (i == 0) (void)::write(report, "r", 1);
        if (!tmp) continue;
        held[i % 4].reset();
        held[i % 4].emplace(*std::move(tmp));
      }
    }).detach();
  }
  for (;;) ::pause();
}

// The status of `pid` once it ends, or nothing when it has not ended within `limit` (it is then
// killed).
std::optional<int> WaitFor(pid_t pid, std::chrono::seconds limit) {
  const auto give_up = std::chrono::steady_clock::now() + limit;
  int status = 0;
  while (::waitpid(pid, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > give_up) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &status, 0);
      return std::nullopt;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return status;
}

// One SIGINT to a process whose threads all make temporary files ends it by SIGINT every time,
// with every file removed, and no thread sees a creation fail meanwhile: they wait for the end.
TEST_F(InterruptCleanupTest, SignalEndsThreadsThatCreateFiles) {
  constexpr int kThreads = 16;
  std::mt19937 rng(static_cast<uint32_t>(testing::UnitTest::GetInstance()->random_seed()));
  std::uniform_int_distribution<int> pause_us(0, 1000);
  for (int run = 0; run < 40 && !HasFailure(); ++run) {
    SCOPED_TRACE("run " + std::to_string(run));
    int report[2];
    ASSERT_EQ(::pipe2(report, O_CLOEXEC), 0);
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      ::close(report[0]);
      CreateWithoutEnd(dir_, kThreads, report[1]);
    }
    ::close(report[1]);
    // Every thread has made its first file; then the signal comes a moment later.
    std::string reported;
    for (char c; std::count(reported.begin(), reported.end(), 'r') < kThreads &&
                 ::read(report[0], &c, 1) == 1;) {
      reported += c;
    }
    std::this_thread::sleep_for(std::chrono::microseconds(pause_us(rng)));
    ::kill(pid, SIGINT);
    const std::optional<int> status = WaitFor(pid, std::chrono::seconds(20));
    for (char c; ::read(report[0], &c, 1) == 1;) reported += c;
    ::close(report[0]);
    ASSERT_TRUE(status) << "the process did not end";
    EXPECT_TRUE(WIFSIGNALED(*status) && WTERMSIG(*status) == SIGINT) << "status " << *status;
    EXPECT_EQ(std::count(reported.begin(), reported.end(), 'f'), 0) << "a creation failed";
    std::vector<std::string> left;
    for (const auto& e : fs::directory_iterator(dir_)) left.push_back(e.path().string());
    EXPECT_EQ(left, std::vector<std::string>{});
    for (const std::string& f : left) fs::remove(f);
  }
}

}  // namespace
}  // namespace vexlo::base::file
