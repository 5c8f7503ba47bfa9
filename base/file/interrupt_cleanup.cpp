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
// A report window's slot holds what the window puts in place: busy while it is being put
// there, then placed until the window closes (placed -> busy -> free), or claimed by a
// handler that gave up on the window.
struct InterruptSlot {
  enum : int { kFree, kBusy, kLive, kLiveDir, kPlaced, kClaimed };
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
std::atomic<int> g_placing{0};    // report windows putting their result in place right now
// A handler has stopped waiting for the report windows: what an open window has put in place
// has no line and goes. Set once, never cleared.
std::atomic<bool> g_given_up{false};
// The interrupts: sent from outside to end the process.
constexpr int kSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};
// The crashes: a fault of the thread that takes it, an abort, or the same sent by kill.
constexpr int kCrashSignals[] = {SIGABRT, SIGSEGV, SIGBUS, SIGILL, SIGFPE};

// How long a handler waits for the creations and the renames under way (-1: as long as they
// take, each one system call) and for the report windows to close.
struct Waits {
  int64_t steps_ns;
  int64_t reports_ns;
};
constexpr int64_t kMs = 1000 * 1000;
// An interrupt lets every line already due go out, unless it cannot in half a second.
constexpr Waits kInterruptWaits = {-1, 500 * kMs};
// A crash may hold what another thread waits for (a lock, a window of its own) and ends the
// process at once: a tenth of a second for each.
constexpr Waits kCrashWaits = {100 * kMs, 100 * kMs};

int64_t MonotonicNs() {
  timespec now{};
  ::clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<int64_t>(now.tv_sec) * 1000 * 1000 * 1000 + now.tv_nsec;
}

// Waits for an end that another thread brings; pause is safe in a signal handler.
[[noreturn]] void WaitForTheEnd() {
  for (;;) ::pause();
}

// Waits while `count` is above 0, for `limit_ns` at most (-1: no limit).
void WaitWhile(const std::atomic<int>& count, int64_t limit_ns) {
  const timespec ms = {0, kMs};
  for (const int64_t start = MonotonicNs();
       count.load() > 0 && (limit_ns < 0 || MonotonicNs() - start < limit_ns);) {
    ::nanosleep(&ms, nullptr);
  }
}

// What a handler puts right before the process ends: the terminal's mode, what open report
// windows put in place without their line, then the entered files and directories.
void PutRight(const Waits& waits) {
  // A file being created right now is entered before its thread looks at g_ending again.
  WaitWhile(g_creating, waits.steps_ns);
  // What is in place already gets its line, unless the line cannot go out in time.
  WaitWhile(g_reporting, waits.reports_ns);
  // No window puts anything in place from here on, and what one is putting there now is
  // entered as placed before the slots are read.
  g_given_up.store(true);
  WaitWhile(g_placing, waits.steps_ns);
  if (int live = Slot::kLive; g_terminal.state.compare_exchange_strong(live, Slot::kClaimed)) {
    ::tcsetattr(g_terminal.fd, TCSANOW, &g_terminal.mode);
  }
  // The files first, so that the directories that held them are empty.
  for (const int kind : {Slot::kPlaced, Slot::kLive, Slot::kLiveDir}) {
    for (auto& block : g_blocks) {
      Slot* slots = block.load(std::memory_order_acquire);
      if (slots == nullptr) break;
      for (size_t i = 0; i < kBlockSlots; ++i) {
        int live = kind;
        if (!slots[i].state.compare_exchange_strong(live, Slot::kClaimed)) continue;
        if (kind == Slot::kLiveDir) {
          ::rmdir(slots[i].path);
        } else {
          ::unlink(slots[i].path);
        }
      }
    }
  }
}

// Gives `sig` its default action back and sends it to this thread, where it stays pending
// until the handler returns and the signal is unblocked: then the default action ends the
// process (with a core file where the signal's action makes one).
void RaiseWithDefaultAction(int sig) {
  struct sigaction dfl {};
  dfl.sa_handler = SIG_DFL;
  ::sigemptyset(&dfl.sa_mask);
  ::sigaction(sig, &dfl, nullptr);
  ::raise(sig);
}

// The handler of an interrupt (kInterruptWaits) or a crash (kCrashWaits). A crash's runs with
// every signal blocked: one that comes meanwhile waits (one sent by kill goes to another
// thread), and a fault of the handler itself ends the process by the default action. On return
// the signal raised again ends the process before a faulting instruction runs again.
template <const Waits& kWaits>
void OnEnding(int sig) {
  // Another signal, or the end of the process, is already under way: it ends the process, and
  // this thread stops here meanwhile.
  if (g_ending.exchange(true)) WaitForTheEnd();
  PutRight(kWaits);
  RaiseWithDefaultAction(sig);
}

// The interrupts and the crashes, the signals that the windows below hold off.
sigset_t EndingSignals() {
  sigset_t set;
  ::sigemptyset(&set);
  for (int s : kSignals) ::sigaddset(&set, s);
  for (int s : kCrashSignals) ::sigaddset(&set, s);
  return set;
}

// Puts `handler` in place of the default action of `sig`, with `mask` blocked while it runs;
// an ignored signal, or one that has a handler of its own, is left as it is.
void InstallOne(int sig, void (*handler)(int), const sigset_t& mask, int flags) {
  struct sigaction old {};
  if (::sigaction(sig, nullptr, &old) != 0) return;
  if ((old.sa_flags & SA_SIGINFO) || old.sa_handler != SIG_DFL) return;
  struct sigaction sa {};
  sa.sa_handler = handler;
  sa.sa_mask = mask;
  sa.sa_flags = flags;
  ::sigaction(sig, &sa, nullptr);
}

// Puts the handlers in place, once for the process (a forked child has them from its parent).
// Never again: a handler gives its signal the default action back before it raises it again
// to end the process, and a handler put back in between would take that signal and wait for
// an end that no one brings. Nor once the process is ending.
//
// The interrupt handler holds off the crashes as well: a crash signal sent by kill goes to
// another thread, whose handler finds the process ending and waits; a fault of the handler
// itself ends the process by the default action. The crash handler holds off every signal.
// It runs on an alternate signal stack where its thread has one (SA_ONSTACK): our threads have
// none, since their stacks are sized well above their deepest path, so an overflow of one is
// a fault the kernel ends the process for by the default action, with no handler run.
void Install() {
  static std::once_flag once;
  std::call_once(once, [] {
    if (g_ending.load()) return;
    const sigset_t ending = EndingSignals();
    for (int sig : kSignals) InstallOne(sig, OnEnding<kInterruptWaits>, ending, SA_RESTART);
    sigset_t all;
    ::sigfillset(&all);
    for (int sig : kCrashSignals) {
      InstallOne(sig, OnEnding<kCrashWaits>, all, SA_RESTART | SA_ONSTACK);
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

// Blocks the interrupts and the crashes on this thread; `old` gets the mask before. A crash
// sent by kill then goes to another thread, so that no handler runs on a thread half-way
// through a step; a fault while they are blocked ends the process by the default action.
void BlockSignals(sigset_t& old) {
  const sigset_t set = EndingSignals();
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

namespace {

// Frees `slot` (nothing when null) for another path and empties it; a claimed slot belongs to
// the handler, which is ending the process, and stays.
void Release(Slot*& slot) {
  if (slot == nullptr) return;
  int held = slot->state.load();
  if (held != Slot::kClaimed && slot->state.compare_exchange_strong(held, Slot::kBusy)) {
    std::free(slot->path);
    slot->path = nullptr;
    slot->state.store(Slot::kFree);
  }
  slot = nullptr;
}

}  // namespace

void internal::InterruptCleanup::Forget() { Release(slot_); }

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

void ReportWindow::Report(const std::function<void()>& write) {
  // A handler gave up on the open windows: what this one put in place goes, and so does its
  // line.
  if (open_ && g_given_up.load()) WaitForTheEnd();
  write();
}

void ReportWindow::Close() {
  if (!open_) return;
  open_ = false;
  // Reported, or not put in place at all: no longer the handler's to remove.
  Release(slot_);
  g_reporting.fetch_sub(1);
  ::pthread_sigmask(SIG_SETMASK, &old_mask_, nullptr);
}

int ReportWindow::Place(const std::string& to, const std::function<int()>& place) {
  if (!open_) return place();
  // The path is prepared here, before the step: the handler only reads it.
  char* copy = ::strdup(to.c_str());
  if (copy == nullptr) {
    errno = ENOMEM;
    return -1;
  }
  Slot*& slot = slot_;
  if (slot == nullptr && (slot = TakeSlot()) == nullptr) {
    std::free(copy);
    errno = EMFILE;
    return -1;
  }
  // Busy: the handler skips it while the path changes. One thing is put in place per window;
  // a second step takes the slot back from the first.
  if (int placed = Slot::kPlaced;
      !slot->state.compare_exchange_strong(placed, Slot::kBusy) && placed == Slot::kClaimed) {
    std::free(copy);
    WaitForTheEnd();
  }
  std::free(slot->path);
  slot->path = copy;
  // Counted before g_given_up is read: either the handler waits for this step, or this thread
  // sees that the handler gave up and puts nothing in place.
  g_placing.fetch_add(1);
  if (g_given_up.load()) {
    g_placing.fetch_sub(1);
    WaitForTheEnd();
  }
  const int placed = place();
  const int err = errno;
  if (placed == 0) slot->state.store(Slot::kPlaced);
  g_placing.fetch_sub(1);
  errno = err;
  return placed;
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
