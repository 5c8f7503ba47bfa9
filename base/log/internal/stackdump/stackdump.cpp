#include "base/log/internal/stackdump/stackdump.h"

#include <cxxabi.h>
#include <dirent.h>
#include <dlfcn.h>
#include <fmt/format.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <unwind.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <thread>

namespace vexlo::base::log::internal::stackdump {
namespace {

constexpr int kMaxFrames = 64;
constexpr int kMaxThreads = 1024;
// Frames the signal handler adds on top of the interrupted code: the handler itself and the
// kernel's signal-return trampoline.
constexpr int kHandlerFrames = 2;

long CurrentTid() { return static_cast<long>(syscall(SYS_gettid)); }

struct Unwinding {
  void** frames;
  int max;
  int n = 0;
  bool skipped_self = false;
};

_Unwind_Reason_Code OnFrame(_Unwind_Context* ctx, void* arg) {
  auto* u = static_cast<Unwinding*>(arg);
  if (!u->skipped_self) {
    u->skipped_self = true;
    return _URC_NO_REASON;
  }
  const uintptr_t ip = _Unwind_GetIP(ctx);
  if (u->n >= u->max || ip == 0) return _URC_END_OF_STACK;
  u->frames[u->n++] = reinterpret_cast<void*>(ip);
  return _URC_NO_REASON;
}

// The return addresses of the calling thread's frames, the caller of this function first, as
// backtrace() lists them. It asks the unwinder itself: the sanitizer runtimes replace
// backtrace() with a wrapper whose own frame would come first.
[[gnu::noinline]] int Backtrace(void** frames, int max) {
  Unwinding u{.frames = frames, .max = max};
  _Unwind_Backtrace(OnFrame, &u);
  return u.n;
}

// One slot per interrupted thread. The slots are static and never freed: a thread that
// answers late still writes into memory that exists, only into a slot nobody reads any more.
// Every member has an initializer so that the half megabyte of slots is constant-initialized
// (zero pages that are touched only when a dump runs), not written by a constructor at start.
struct Slot {
  std::atomic<long> tid{0};
  std::atomic<bool> done{false};
  std::atomic<int> depth{0};
  void* frames[kMaxFrames]{};
};
constinit Slot g_slots[kMaxThreads];
std::atomic<int> g_nslots{0};
std::mutex g_dump_mu;

int DumpSignal() { return SIGRTMIN + 5; }

void OnDumpSignal(int) {
  const int saved_errno = errno;
  const long self = CurrentTid();
  const int n = g_nslots.load();
  for (int i = 0; i < n; ++i) {
    Slot& s = g_slots[i];
    if (s.tid.load() == self && !s.done.load()) {
      s.depth.store(Backtrace(s.frames, kMaxFrames));
      s.done.store(true);
      break;
    }
  }
  errno = saved_errno;
}

std::string Demangle(const char* name) {
  int status = 0;
  char* d = abi::__cxa_demangle(name, nullptr, nullptr, &status);
  if (status != 0 || d == nullptr) return name;
  std::string out(d);
  std::free(d);
  return out;
}

std::vector<long> ThreadIds() {
  std::vector<long> tids;
  DIR* dir = opendir("/proc/self/task");
  if (dir == nullptr) return tids;
  while (const dirent* e = readdir(dir)) {
    char* end = nullptr;
    const long tid = std::strtol(e->d_name, &end, 10);
    if (end != e->d_name && *end == '\0' && tid > 0) tids.push_back(tid);
  }
  closedir(dir);
  return tids;
}

std::string ThreadName(long tid) {
  std::ifstream in(fmt::format("/proc/self/task/{}/comm", tid));
  std::string name;
  std::getline(in, name);
  return name.empty() ? "unknown" : name;
}

}  // namespace

std::string Format(long tid, const std::string& state, const std::vector<void*>& pcs) {
  std::string out = fmt::format("thread {} [{}]:\n", tid, state);
  for (void* pc : pcs) {
    // A return address points after the call; look up the call instruction itself.
    void* lookup = static_cast<char*>(pc) - 1;
    Dl_info info{};
    if (dladdr(lookup, &info) != 0 && info.dli_fname != nullptr) {
      const std::string fn = info.dli_sname != nullptr ? Demangle(info.dli_sname) : "???";
      const auto offset =
          reinterpret_cast<uintptr_t>(pc) - reinterpret_cast<uintptr_t>(info.dli_fbase);
      out += fmt::format("{}\n\t{}+{:#x}\n", fn, info.dli_fname, offset);
    } else {
      out += fmt::format("???\n\t{}\n", pc);
    }
  }
  return out;
}

[[gnu::noinline]] Stack Caller(int skip) {
  void* frames[kMaxFrames];
  const int n = Backtrace(frames, kMaxFrames);
  Stack s;
  // Frame 0 is this function.
  for (int i = 1 + (skip < 0 ? 0 : skip); i < n; ++i) s.pcs.push_back(frames[i]);
  s.text = Format(CurrentTid(), "running", s.pcs);
  return s;
}

std::string AllThreads(std::chrono::milliseconds answer_wait) {
  std::lock_guard lock(g_dump_mu);
  // The first unwinding loads what the unwinder needs; do that here, not in a signal handler.
  Stack self = Caller(1);
  std::string out = self.text + "\n";

  const long self_tid = CurrentTid();
  std::vector<long> others;
  for (long tid : ThreadIds()) {
    if (tid != self_tid) others.push_back(tid);
  }
  if (others.empty()) return out;
  if (others.size() > static_cast<size_t>(kMaxThreads)) others.resize(kMaxThreads);

  // The handler stays installed afterwards: a real-time signal is queued, and one that
  // reaches a thread late must not end the process by its default action.
  struct sigaction sa {};
  sa.sa_handler = OnDumpSignal;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = SA_RESTART;
  sigaction(DumpSignal(), &sa, nullptr);

  g_nslots.store(0);
  for (size_t i = 0; i < others.size(); ++i) {
    g_slots[i].done.store(false);
    g_slots[i].depth.store(0);
    g_slots[i].tid.store(others[i]);
  }
  g_nslots.store(static_cast<int>(others.size()));

  const pid_t pid = getpid();
  for (size_t i = 0; i < others.size(); ++i) {
    Slot& s = g_slots[i];
    const std::string name = ThreadName(others[i]);
    bool answered = false;
    if (syscall(SYS_tgkill, pid, others[i], DumpSignal()) == 0) {
      const auto until = std::chrono::steady_clock::now() + answer_wait;
      while (!(answered = s.done.load()) && std::chrono::steady_clock::now() < until) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
    }
    if (!answered) {
      out += fmt::format("thread {} [{}]:\n\t(stack not available)\n\n", others[i], name);
      continue;
    }
    std::vector<void*> pcs;
    for (int f = kHandlerFrames; f < s.depth.load(); ++f) pcs.push_back(s.frames[f]);
    out += Format(others[i], name, pcs) + "\n";
  }
  g_nslots.store(0);
  return out;
}

}  // namespace vexlo::base::log::internal::stackdump
