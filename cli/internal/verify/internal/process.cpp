#include "cli/internal/verify/internal/process.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <functional>
#include <utility>
#include <vector>

#include "base/file/file.h"
#include "base/text/strutils/strutils.h"

extern char** environ;

namespace vexlo::cli::verify::internal {
namespace {

using base::context::CallContext;
using base::file::Fd;

// How often a running program is checked against the end of its context.
constexpr int kPollMillis = 100;

std::string SignalName(int sig) {
  switch (sig) {
    case SIGKILL:
      return "killed";
    case SIGTERM:
      return "terminated";
    case SIGSEGV:
      return "segmentation fault";
    case SIGABRT:
      return "aborted";
    case SIGPIPE:
      return "broken pipe";
    case SIGINT:
      return "interrupt";
    case SIGHUP:
      return "hangup";
    default:
      return fmt::format("signal {}", sig);
  }
}

Error ExitError(int status) {
  if (WIFSIGNALED(status)) return errors::New("signal: " + SignalName(WTERMSIG(status)));
  return errors::New(fmt::format("exit status {}", WEXITSTATUS(status)));
}

// Waits for the child; retried when a signal interrupts the wait.
int Reap(pid_t pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return status;
}

// A started program: its process and the read end of the pipe on its standard output.
struct Child {
  pid_t pid = -1;
  Fd out;
};

// The file actions and attributes of one spawn, destroyed when it goes once made.
struct SpawnSetup {
  posix_spawn_file_actions_t actions{};
  posix_spawnattr_t attr{};
  bool actions_made = false;
  bool attr_made = false;

  SpawnSetup() = default;
  SpawnSetup(const SpawnSetup&) = delete;
  SpawnSetup& operator=(const SpawnSetup&) = delete;
  ~SpawnSetup() {
    if (attr_made) posix_spawnattr_destroy(&attr);
    if (actions_made) posix_spawn_file_actions_destroy(&actions);
  }
  int InitActions() {
    const int err = posix_spawn_file_actions_init(&actions);
    actions_made = err == 0;
    return err;
  }
  int InitAttr() {
    const int err = posix_spawnattr_init(&attr);
    attr_made = err == 0;
    return err;
  }
};

// Starts `program` with `args` (looked up on PATH when the name has no slash): standard input
// from /dev/null, standard output into a pipe, standard error discarded, no signal blocked and
// SIGPIPE, which this process ignores, at its default action. glibc's posix_spawn puts every
// signal this process handles at its default action in the child itself.
Result<Child> Spawn(const std::string& program, const std::vector<std::string>& args) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) {
    return Fail(errors::New(
        fmt::format("exec {}: pipe: {}", Quote(program), base::file::ErrnoText(errno))));
  }
  Fd read_end(fds[0]);
  Fd write_end(fds[1]);

  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);

  // Each call that sets up the spawn returns an error number: the first that fails is the
  // spawn's failure.
  SpawnSetup setup;
  sigset_t defaults, mask;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  sigemptyset(&mask);
  const std::pair<const char*, std::function<int()>> kSteps[] = {
      {"posix_spawn_file_actions_init", [&] { return setup.InitActions(); }},
      {"posix_spawn_file_actions_addopen",
       [&] {
         return posix_spawn_file_actions_addopen(&setup.actions, STDIN_FILENO, "/dev/null",
                                                 O_RDONLY, 0);
       }},
      {"posix_spawn_file_actions_adddup2",
       [&] {
         return posix_spawn_file_actions_adddup2(&setup.actions, write_end.get(), STDOUT_FILENO);
       }},
      {"posix_spawn_file_actions_addopen",
       [&] {
         return posix_spawn_file_actions_addopen(&setup.actions, STDERR_FILENO, "/dev/null",
                                                 O_WRONLY, 0);
       }},
      {"posix_spawnattr_init", [&] { return setup.InitAttr(); }},
      {"posix_spawnattr_setsigdefault",
       [&] { return posix_spawnattr_setsigdefault(&setup.attr, &defaults); }},
      {"posix_spawnattr_setsigmask",
       [&] { return posix_spawnattr_setsigmask(&setup.attr, &mask); }},
      {"posix_spawnattr_setflags",
       [&] {
         return posix_spawnattr_setflags(&setup.attr,
                                         POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
       }},
  };
  for (const auto& [call, step] : kSteps) {
    if (const int err = step(); err != 0) {
      return Fail(errors::New(
          fmt::format("exec {}: {}: {}", Quote(program), call, base::file::ErrnoText(err))));
    }
  }

  pid_t pid = -1;
  const int rc =
      ::posix_spawnp(&pid, program.c_str(), &setup.actions, &setup.attr, argv.data(), environ);
  // The child has its own copy; ours must go, or the output would never end.
  (void)write_end.Close(program);
  if (rc != 0) {
    if (rc == ENOENT && program.find('/') == std::string::npos) {
      return Fail(
          errors::New(fmt::format("exec: {}: executable file not found in $PATH", Quote(program))));
    }
    return Fail(errors::New(fmt::format("exec {}: {}", Quote(program), base::file::ErrnoText(rc))));
  }
  return Child{pid, std::move(read_end)};
}

// Ends the child at once, for a run that is given up.
void Kill(const Child& child) {
  ::kill(child.pid, SIGKILL);
  Reap(child.pid);
}

// Everything the child writes on its standard output, until it closes it. When `ctx` ends
// first, or reading fails, the child is killed and reaped and the error returned.
Result<std::string> ReadOutput(const CallContext& ctx, const std::string& program,
                               const Child& child) {
  std::string out;
  char buf[16384];
  for (;;) {
    if (std::optional<Error> err = ctx.Err()) {
      Kill(child);
      return Fail(*err);
    }
    int wait_ms = kPollMillis;
    if (auto deadline = ctx.deadline()) {
      const auto left =
          std::chrono::ceil<std::chrono::milliseconds>(*deadline - CallContext::Clock::now());
      wait_ms = static_cast<int>(std::clamp<int64_t>(left.count(), 0, kPollMillis));
    }
    pollfd p{child.out.get(), POLLIN, 0};
    const int ready = ::poll(&p, 1, wait_ms);
    if (ready < 0 && errno == EINTR) continue;
    if (ready == 0) continue;
    ssize_t n = 0;
    if (ready > 0) {
      n = ::read(child.out.get(), buf, sizeof buf);
      if (n > 0) {
        out.append(buf, static_cast<size_t>(n));
        continue;
      }
      if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
      if (n == 0) return out;  // end of output
    }
    const int e = errno;
    Kill(child);
    return Fail(errors::New(
        fmt::format("read output of {}: {}", Quote(program), base::file::ErrnoText(e))));
  }
}

}  // namespace

Result<std::string> RunProgram(const CallContext& ctx, const std::string& program,
                               const std::vector<std::string>& args) {
  if (std::optional<Error> err = ctx.Err()) return Fail(*err);
  Result<Child> child = Spawn(program, args);
  if (!child) return Fail(child.error());
  Result<std::string> out = ReadOutput(ctx, program, *child);
  if (!out) return Fail(out.error());
  const int status = Reap(child->pid);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return Fail(ExitError(status));
  return out;
}

}  // namespace vexlo::cli::verify::internal
