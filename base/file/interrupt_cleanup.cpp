#include "base/file/interrupt_cleanup.h"

#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <functional>
#include <mutex>
#include <string_view>

#include "base/file/internal/interrupt_table.h"

namespace vexlo::base::file {
namespace internal {

// A slot holds one path. Its state moves free -> busy -> live (a file) or live dir on entry,
// live -> busy -> free when forgotten, and live -> claimed when the handler takes it; a
// claimed slot is never reused or freed, so the handler's path stays valid while it uses it.
struct InterruptSlot {
  enum : int { kFree, kBusy, kLive, kLiveDir, kClaimed };
  std::atomic<int> state{kFree};
  char* path = nullptr;
};

}  // namespace internal

namespace {

using Slot = internal::InterruptSlot;

// The table: blocks of slots, made as needed and never freed, so that the handler can walk
// it without a lock while other threads add blocks.
constexpr size_t kBlockSlots = 256;
constexpr size_t kBlocks = 256;
std::atomic<Slot*> g_blocks[kBlocks];
std::mutex g_grow;  // one thread adds a block at a time

// The one terminal whose mode the handler puts back (EchoOff), in the states of a slot.
struct {
  std::atomic<int> state{Slot::kFree};
  int fd = -1;
  termios mode{};
} g_terminal;

// The process is ending: a handler is at work, or ExitProcess is ending it. Set once, never
// cleared.
std::atomic<bool> g_ending{false};
std::atomic<int> g_creating{0};   // creations between open and entry
std::atomic<int> g_reporting{0};  // open report windows
constexpr int kSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};
// How long the handler waits for the report windows to close.
constexpr int64_t kReportWaitNs = 500 * 1000 * 1000;

int64_t MonotonicNs() {
  timespec now{};
  ::clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<int64_t>(now.tv_sec) * 1000 * 1000 * 1000 + now.tv_nsec;
}

// Waits for an end that another thread brings; pause is safe in a signal handler.
[[noreturn]] void WaitForTheEnd() {
  for (;;) ::pause();
}

void OnSignal(int sig) {
  // Another signal, or the end of the process, is already under way and ends it.
  if (g_ending.exchange(true)) WaitForTheEnd();
  const timespec ms = {0, 1000 * 1000};
  // A file being created right now is entered before its thread looks at g_ending again.
  while (g_creating.load() > 0) ::nanosleep(&ms, nullptr);
  // What is in place already gets its line, unless the line cannot go out in time.
  for (const int64_t start = MonotonicNs();
       g_reporting.load() > 0 && MonotonicNs() - start < kReportWaitNs;) {
    ::nanosleep(&ms, nullptr);
  }
  if (int live = Slot::kLive; g_terminal.state.compare_exchange_strong(live, Slot::kClaimed)) {
    ::tcsetattr(g_terminal.fd, TCSANOW, &g_terminal.mode);
  }
  // The files first, so that the directories that held them are empty.
  for (const int kind : {Slot::kLive, Slot::kLiveDir}) {
    for (auto& block : g_blocks) {
      Slot* slots = block.load(std::memory_order_acquire);
      if (slots == nullptr) break;
      for (size_t i = 0; i < kBlockSlots; ++i) {
        int live = kind;
        if (!slots[i].state.compare_exchange_strong(live, Slot::kClaimed)) continue;
        if (kind == Slot::kLive) {
          ::unlink(slots[i].path);
        } else {
          ::rmdir(slots[i].path);
        }
      }
    }
  }
  struct sigaction dfl {};
  dfl.sa_handler = SIG_DFL;
  ::sigemptyset(&dfl.sa_mask);
  ::sigaction(sig, &dfl, nullptr);
  // Pending until the handler returns and the signal is unblocked; then the default action.
  ::raise(sig);
}

// Puts the handler in place of the default action of each signal, once for the process (a
// forked child has it from its parent); an ignored signal, or one that has a handler of its
// own, is left as it is. Never again: the handler gives its signal the default action back
// before it raises it again to end the process, and a handler put back in between would take
// that signal and wait for an end that no one brings. Nor once the process is ending.
void Install() {
  static std::once_flag once;
  std::call_once(once, [] {
    if (g_ending.load()) return;
    for (int sig : kSignals) {
      struct sigaction old {};
      if (::sigaction(sig, nullptr, &old) != 0) continue;
      if ((old.sa_flags & SA_SIGINFO) || old.sa_handler != SIG_DFL) continue;
      struct sigaction sa {};
      sa.sa_handler = OnSignal;
      ::sigemptyset(&sa.sa_mask);
      for (int s : kSignals) ::sigaddset(&sa.sa_mask, s);
      sa.sa_flags = SA_RESTART;
      ::sigaction(sig, &sa, nullptr);
    }
  });
}

// A free slot, marked busy; nullptr when the table is full.
Slot* TakeSlot() {
  for (;;) {
    size_t filled = 0;
    for (auto& block : g_blocks) {
      Slot* slots = block.load(std::memory_order_acquire);
      if (slots == nullptr) break;
      ++filled;
      for (size_t i = 0; i < kBlockSlots; ++i) {
        int free = Slot::kFree;
        if (slots[i].state.compare_exchange_strong(free, Slot::kBusy)) return &slots[i];
      }
    }
    std::lock_guard lock(g_grow);
    if (filled == kBlocks) return nullptr;
    // Another thread may have added a block meanwhile; then look again.
    if (g_blocks[filled].load() == nullptr) g_blocks[filled].store(new Slot[kBlockSlots]);
  }
}

// Blocks the signals on this thread; `old` gets the mask before.
void BlockSignals(sigset_t& old) {
  sigset_t set;
  ::sigemptyset(&set);
  for (int s : kSignals) ::sigaddset(&set, s);
  ::pthread_sigmask(SIG_BLOCK, &set, &old);
}

// Blocks the signals on this thread while alive.
class SignalsBlocked {
 public:
  SignalsBlocked() { BlockSignals(old_); }
  ~SignalsBlocked() { ::pthread_sigmask(SIG_SETMASK, &old_, nullptr); }

 private:
  sigset_t old_;
};

// Counts this thread in `count` (g_creating, g_reporting), unless the process is ending: then
// it waits for the end. The count goes up before g_ending is read, so that either the handler
// sees this thread counted or this thread sees the ending.
void CountIn(std::atomic<int>& count) {
  count.fetch_add(1);
  if (g_ending.load()) {
    count.fetch_sub(1);
    WaitForTheEnd();
  }
}

// While it lives, no signal ends the process: this thread does not take them, and a handler on
// another thread waits for g_creating before it looks at the entries. So what the thread makes
// meanwhile and its entry come together. When the process is already ending, it waits for the
// end instead: what the thread would make is none of its business any more, and nothing is
// reported after the signal.
class CreationWindow {
 public:
  CreationWindow() { CountIn(g_creating); }
  ~CreationWindow() { g_creating.fetch_sub(1); }
  CreationWindow(const CreationWindow&) = delete;
  CreationWindow& operator=(const CreationWindow&) = delete;

 private:
  SignalsBlocked blocked_;  // made before the count goes up, undone after it goes down
};

}  // namespace

void internal::InterruptCleanup::Forget() {
  if (slot_ == nullptr) return;
  int live = slot_->state.load();
  // A claimed slot belongs to the handler, which is ending the process.
  if (live != Slot::kClaimed && slot_->state.compare_exchange_strong(live, Slot::kBusy)) {
    std::free(slot_->path);
    slot_->path = nullptr;
    slot_->state.store(Slot::kFree);
  }
  slot_ = nullptr;
}

namespace {

using Make = std::function<int(const char*)>;

// Enters `path` in a slot as `kind` once `make` (given the slot's copy of the path) has made
// it; `make` returns a descriptor, 0 or -1 with errno set. Returns the slot, or nullptr with
// errno set.
Slot* Enter(const std::string& path, int kind, const Make& make, int& made) {
  Install();
  char* copy = ::strdup(path.c_str());
  if (copy == nullptr) {
    errno = ENOMEM;
    return nullptr;
  }
  Slot* slot = TakeSlot();
  if (slot == nullptr) {
    std::free(copy);
    errno = EMFILE;
    return nullptr;
  }
  // The slot is busy, so the handler skips it while the path goes in.
  slot->path = copy;

  // No signal may end the process between the creation and the entry.
  const CreationWindow window;
  made = make(copy);
  if (made >= 0) {
    slot->state.store(kind);
    return slot;
  }
  const int err = errno;
  slot->path = nullptr;
  slot->state.store(Slot::kFree);
  std::free(copy);
  errno = err;
  return nullptr;
}

}  // namespace

int internal::MakeRemovedOnInterrupt(const std::string& path, Made kind, const Make& make,
                                     InterruptCleanup& entry) {
  entry.Forget();
  int made = -1;
  entry.slot_ = Enter(path, kind == Made::kDir ? Slot::kLiveDir : Slot::kLive, make, made);
  return made;
}

bool EchoOff::Start(int fd) {
  Restore();
  termios saved{};
  if (::tcgetattr(fd, &saved) != 0) return false;
  Install();
  if (int free = Slot::kFree; !g_terminal.state.compare_exchange_strong(free, Slot::kBusy)) {
    errno = EBUSY;
    return false;
  }
  g_terminal.fd = fd;
  g_terminal.mode = saved;
  termios quiet = saved;
  quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL);
  bool started = false;
  {
    // As for a file: echo goes off and the entry is in place with no signal ending the process
    // in between.
    const CreationWindow window;
    if (::tcsetattr(fd, TCSANOW, &quiet) == 0) {
      g_terminal.state.store(Slot::kLive);
      started = true;
    }
  }
  if (!started) {
    const int err = errno;
    g_terminal.fd = -1;
    g_terminal.state.store(Slot::kFree);
    errno = err;
    return false;
  }
  fd_ = fd;
  return true;
}

void EchoOff::Restore() {
  if (fd_ < 0) return;
  // The mode goes back before the entry goes: a signal in between only sets it once more.
  ::tcsetattr(fd_, TCSANOW, &g_terminal.mode);
  if (int live = Slot::kLive; g_terminal.state.compare_exchange_strong(live, Slot::kBusy)) {
    g_terminal.fd = -1;
    g_terminal.state.store(Slot::kFree);
  }
  fd_ = -1;
}

void ReportWindow::Open() {
  if (open_) return;
  Install();
  BlockSignals(old_mask_);
  CountIn(g_reporting);
  open_ = true;
}

void ReportWindow::Close() {
  if (!open_) return;
  open_ = false;
  g_reporting.fetch_sub(1);
  ::pthread_sigmask(SIG_SETMASK, &old_mask_, nullptr);
}

void AwaitInterruptEnd() {
  if (g_ending.load()) WaitForTheEnd();
}

void ExitProcess(int status) {
  // This thread takes none of the signals now, and a handler that starts on another thread
  // from here on finds the process ending and leaves it to this exit.
  SignalsBlocked blocked;
  if (g_ending.exchange(true)) WaitForTheEnd();
  std::_Exit(status);
}

size_t InterruptCleanupEntries() {
  size_t n = 0;
  for (auto& block : g_blocks) {
    Slot* slots = block.load(std::memory_order_acquire);
    if (slots == nullptr) break;
    for (size_t i = 0; i < kBlockSlots; ++i) {
      const int state = slots[i].state.load();
      n += state == Slot::kLive || state == Slot::kLiveDir;
    }
  }
  return n;
}

}  // namespace vexlo::base::file
