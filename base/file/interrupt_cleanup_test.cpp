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
#include <fstream>
#include <functional>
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
// directory holding an entered file (entered after the directory), and runs `end`, which brings
// the signal `sig`.
void EnterAndRaise(const std::string& dir, int sig, const std::function<void()>& end) {
  InterruptCleanup forgotten, entered, inside;
  Create(dir + "/kept", forgotten);
  forgotten.Forget();
  Create(dir + "/removed", entered);
  auto temp = TemporaryFile::Create({.before = dir + "/temp"}, 0600, O_RDWR);
  if (!temp || !fs::exists(temp->path())) std::abort();
  auto private_dir = TemporaryDir::Create({.before = dir + "/d"});
  if (!private_dir) std::abort();
  Create(private_dir->path() + "/removed", inside);
  (void)sig;
  const rlimit no_core = {0, 0};  // the default action of SIGQUIT and the crashes leaves a core
  ::setrlimit(RLIMIT_CORE, &no_core);
  end();
  std::_Exit(0);  // not reached
}

// Built with AddressSanitizer or ThreadSanitizer, whose handlers take SIGSEGV, SIGBUS, SIGILL
// and SIGFPE: those then stay theirs.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kSanitizersHandleFaults = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
constexpr bool kSanitizersHandleFaults = true;
#else
constexpr bool kSanitizersHandleFaults = false;
#endif
#else
constexpr bool kSanitizersHandleFaults = false;
#endif

// Each signal removes the entered files and directories, keeps those forgotten, and ends the
// process by that signal.
TEST_F(InterruptCleanupTest, SignalsRemoveTheEnteredFiles) {
  for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGABRT, SIGSEGV, SIGBUS, SIGILL, SIGFPE}) {
    SCOPED_TRACE(sig);
    const bool faults = sig == SIGSEGV || sig == SIGBUS || sig == SIGILL || sig == SIGFPE;
    if (faults && kSanitizersHandleFaults) continue;
    EXPECT_EXIT(EnterAndRaise(dir_, sig, [sig] { ::raise(sig); }), testing::KilledBySignal(sig),
                "");
    std::vector<std::string> left;
    for (const auto& e : fs::directory_iterator(dir_)) left.push_back(e.path().string());
    EXPECT_EQ(left, std::vector<std::string>{Path("kept")});
    fs::remove(Path("kept"));
  }
}

// A real fault or abort of a thread does the same: the handler on the faulting thread removes
// the entered files and the fault ends the process by its signal, with its default action.
TEST_F(InterruptCleanupTest, FaultsRemoveTheEnteredFiles) {
  const struct {
    std::string name;
    int signal;
    bool sanitizers_handle;
    std::function<void()> fault;
  } kCases[] = {
      {"abort", SIGABRT, false, [] { std::abort(); }},
      {"a write through a null pointer", SIGSEGV, true,
       [] {
         int* volatile null = nullptr;
         *static_cast<volatile int*>(null) = 1;
       }},
      {"an integer division by zero", SIGFPE, true,
       [] {
         // Both read at run time, so that the division is done, not worked out beforehand.
         volatile int n = 7, zero = 0;
         n = n / zero;
       }},
      {"an abort on another thread", SIGABRT, false,
       [] { std::thread([] { std::abort(); }).join(); }},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    if (c.sanitizers_handle && kSanitizersHandleFaults) continue;
    EXPECT_EXIT(EnterAndRaise(dir_, c.signal, c.fault), testing::KilledBySignal(c.signal), "");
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

// Forks a child that runs `child` with the writing end of a pipe, and never returns there.
// Returns the child's pid, or -1; `report` gets the reading end.
pid_t ForkWithReport(int& report, const std::function<void(int)>& child) {
  int ends[2];
  if (::pipe2(ends, O_CLOEXEC) != 0) return -1;
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(ends[0]);
    child(ends[1]);
    std::_Exit(0);
  }
  ::close(ends[1]);
  report = ends[0];
  return pid;
}

// One SIGINT to a process whose threads all make temporary files ends it by SIGINT every time,
// with every file removed, and no thread sees a creation fail meanwhile: they wait for the end.
TEST_F(InterruptCleanupTest, SignalEndsThreadsThatCreateFiles) {
  constexpr int kThreads = 16;
  std::mt19937 rng(static_cast<uint32_t>(testing::UnitTest::GetInstance()->random_seed()));
  std::uniform_int_distribution<int> pause_us(0, 1000);
  for (int run = 0; run < 40 && !HasFailure(); ++run) {
    SCOPED_TRACE("run " + std::to_string(run));
    int report = -1;
    const pid_t pid =
        ForkWithReport(report, [this](int fd) { CreateWithoutEnd(dir_, kThreads, fd); });
    ASSERT_GE(pid, 0);
    // Every thread has made its first file; then the signal comes a moment later.
    std::string reported;
    for (char c; std::count(reported.begin(), reported.end(), 'r') < kThreads &&
                 ::read(report, &c, 1) == 1;) {
      reported += c;
    }
    std::this_thread::sleep_for(std::chrono::microseconds(pause_us(rng)));
    ::kill(pid, SIGINT);
    const std::optional<int> status = WaitFor(pid, std::chrono::seconds(20));
    for (char c; ::read(report, &c, 1) == 1;) reported += c;
    ::close(report);
    ASSERT_TRUE(status) << "the process did not end";
    EXPECT_TRUE(WIFSIGNALED(*status) && WTERMSIG(*status) == SIGINT) << "status " << *status;
    EXPECT_EQ(std::count(reported.begin(), reported.end(), 'f'), 0) << "a creation failed";
    std::vector<std::string> left;
    for (const auto& e : fs::directory_iterator(dir_)) left.push_back(e.path().string());
    EXPECT_EQ(left, std::vector<std::string>{});
    for (const std::string& f : left) fs::remove(f);
  }
}

// A child whose one thread opens a report window, renames a new file to "placed" in `dir`
// through it (with `dir` given), sends the process SIGTERM from inside it, writes the line 'l'
// to `report` through it after `hold_ms` and closes it (never, with `hold_ms` < 0), while the
// first thread only waits for signals.
[[noreturn]] void SignalInsideAWindow(int report, int hold_ms, const std::string* dir = nullptr) {
  std::thread([report, hold_ms, dir] {
    std::optional<Result<TemporaryFile>> tmp;
    if (dir != nullptr) {
      tmp.emplace(TemporaryFile::Create({.before = *dir + "/t"}, 0600));
      if (!*tmp || ::write((*tmp)->fd().get(), "new", 3) != 3) std::abort();
    }
    ReportWindow window;
    window.Open();
    if (tmp) (void)(*tmp)->RenameNoReplace(*dir + "/placed", &window);
    ::kill(::getpid(), SIGTERM);
    if (hold_ms < 0) {
      for (;;) ::pause();
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(hold_ms));
    window.Report([report] { (void)::write(report, "l", 1); });
    window.Close();
    for (;;) ::pause();
  }).detach();
  for (;;) ::pause();
}

// Runs SignalInsideAWindow in a child and checks that SIGTERM ends it; returns what the child
// reported.
std::string EndedInsideAWindow(int hold_ms, const std::string* dir = nullptr) {
  int report = -1;
  const pid_t pid = ForkWithReport(report, [&](int fd) { SignalInsideAWindow(fd, hold_ms, dir); });
  EXPECT_GE(pid, 0);
  if (pid < 0) return "";
  const std::optional<int> status = WaitFor(pid, std::chrono::seconds(20));
  std::string reported;
  for (char ch; ::read(report, &ch, 1) == 1;) reported += ch;
  ::close(report);
  EXPECT_TRUE(status) << "the process did not end";
  if (status) {
    EXPECT_TRUE(WIFSIGNALED(*status) && WTERMSIG(*status) == SIGTERM) << "status " << *status;
  }
  return reported;
}

// A signal that comes while a report window is open lets what the window's thread writes out
// before it ends the process by that signal; a window that never closes does not hold the
// end.
TEST_F(InterruptCleanupTest, SignalWaitsForAReportWindowAWhile) {
  const struct {
    std::string name;
    int hold_ms;
    std::string reported;
  } kCases[] = {
      {"a window closed after 100 ms", 100, "l"},
      {"a window never closed", -1, ""},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(EndedInsideAWindow(c.hold_ms), c.reported);
  }
}

// What a window put in place stays with its line when the window closes in time; when the
// handler stops waiting for a window, what the window put in place goes as its temporary file
// does, but never a file that stood there before the window's rename, which then failed.
TEST_F(InterruptCleanupTest, SignalRemovesWhatAWindowLeftUnreported) {
  const struct {
    std::string name;
    int hold_ms;
    bool placed_before;
    std::string reported;
    std::string placed;  // the content of "placed" afterwards; empty: none
  } kCases[] = {
      {"reported in time", 100, false, "l", "new"},
      {"never reported", -1, false, "", ""},
      {"refused by a file that stood there", -1, true, "", "old"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    if (c.placed_before) std::ofstream(Path("placed")) << "old";
    EXPECT_EQ(EndedInsideAWindow(c.hold_ms, &dir_), c.reported);
    std::vector<std::string> left;
    for (const auto& e : fs::directory_iterator(dir_)) left.push_back(e.path().filename());
    EXPECT_EQ(left,
              c.placed.empty() ? std::vector<std::string>{} : std::vector<std::string>{"placed"});
    if (!c.placed.empty()) {
      std::string content;
      std::getline(std::ifstream(Path("placed")), content);
      EXPECT_EQ(content, c.placed);
    }
    fs::remove(Path("placed"));
  }
}

}  // namespace
}  // namespace vexlo::base::file
