#include "cli/internal/verify/internal/process.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <vector>

#include "base/file/descriptor_limit.h"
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

// Where `program` is looked for, in order, as posix_spawnp looks: the name itself when it
// has a slash, else in each directory of PATH (an empty entry is the working directory;
// without PATH, /bin and /usr/bin).
std::vector<std::string> Candidates(const std::string& program) {
  if (program.find('/') != std::string::npos) return {program};
  if (program.empty()) return {};
  const char* path = std::getenv("PATH");
  std::string_view dirs = path != nullptr ? path : "/bin:/usr/bin";
  std::vector<std::string> out;
  for (;;) {
    const size_t colon = dirs.find(':');
    const std::string_view dir = dirs.substr(0, colon);
    out.push_back(dir.empty() ? program : base::file::JoinPath(dir, program));
    if (colon == std::string_view::npos) return out;
    dirs.remove_prefix(colon + 1);
  }
}

// Puts `fd` at `target` and closes it there; false when the system refuses.
bool MoveTo(int fd, int target) {
  if (fd < 0) return false;
  if (fd == target) return ::fcntl(fd, F_SETFD, 0) == 0;  // keep it across the exec
  const bool moved = ::dup2(fd, target) == target;
  ::close(fd);
  return moved;
}

// The child's side, between fork and exec, with system calls only: every signal that this
// process handles (and SIGPIPE, which it ignores) at its default action, the signal mask of
// the thread that started it, the descriptor limit the process started with, standard input
// and error on /dev/null and standard output on `out`; then the exec. When every candidate
// fails, the reason goes to `report` as an errno value.
[[noreturn]] void ExecChild(const std::vector<const char*>& candidates, char* const* argv, int out,
                            int report, const sigset_t& mask) {
  for (int sig = 1; sig < NSIG; ++sig) {
    struct sigaction sa {};
    if (::sigaction(sig, nullptr, &sa) != 0) continue;
    if (sig == SIGPIPE || (sa.sa_handler != SIG_DFL && sa.sa_handler != SIG_IGN)) {
      sa = {};
      sa.sa_handler = SIG_DFL;
      ::sigaction(sig, &sa, nullptr);
    }
  }
  ::sigprocmask(SIG_SETMASK, &mask, nullptr);
  base::file::RestoreDescriptorLimitInChild();
  int err = ENOENT;
  if (!MoveTo(::open("/dev/null", O_RDONLY), STDIN_FILENO) || !MoveTo(out, STDOUT_FILENO) ||
      !MoveTo(::open("/dev/null", O_WRONLY), STDERR_FILENO)) {
    err = errno;
  } else {
    // As posix_spawnp goes on: past a candidate that is not there or not executable, the
    // latter named when nothing else is found; any other failure ends the search.
    bool denied = false;
    bool stopped = false;
    for (const char* path : candidates) {
      ::execve(path, argv, environ);
      err = errno;
      if (err == EACCES) {
        denied = true;
      } else if (err != ENOENT && err != ENOTDIR && err != ESTALE && err != ENODEV &&
                 err != ETIMEDOUT) {
        stopped = true;
        break;
      }
    }
    if (denied && !stopped) err = EACCES;
  }
  [[maybe_unused]] const ssize_t n = ::write(report, &err, sizeof err);
  ::_exit(127);
}

// Starts `program` with `args` (looked up on PATH when the name has no slash): standard input
// from /dev/null, standard output into a pipe, standard error discarded, SIGPIPE at its
// default action, which this process ignores, and the descriptor limit this process started
// with, which it raised. posix_spawn cannot set a limit, so the child is forked here and
// does what posix_spawn would.
Result<Child> Spawn(const std::string& program, const std::vector<std::string>& args) {
  auto fail = [&](int err) -> Result<Child> {
    if (err == ENOENT && program.find('/') == std::string::npos) {
      return Fail(
          errors::New(fmt::format("exec: {}: executable file not found in $PATH", Quote(program))));
    }
    return Fail(
        errors::New(fmt::format("exec {}: {}", Quote(program), base::file::ErrnoText(err))));
  };
  auto pipe_failed = [&]() -> Result<Child> {
    return Fail(errors::New(
        fmt::format("exec {}: pipe: {}", Quote(program), base::file::ErrnoText(errno))));
  };
  int fds[2], report[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return pipe_failed();
  Fd read_end(fds[0]);
  Fd write_end(fds[1]);
  // Closed by the exec: an end of file on it is the child's start.
  if (::pipe2(report, O_CLOEXEC) != 0) return pipe_failed();
  Fd report_read(report[0]);
  Fd report_write(report[1]);

  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  const std::vector<std::string> candidates = Candidates(program);
  std::vector<const char*> paths;
  for (const std::string& c : candidates) paths.push_back(c.c_str());

  // No signal is taken between the fork and the point where the child has put every handler
  // of this process to its default action. _Fork runs no fork handlers of the libraries.
  sigset_t all, mask;
  sigfillset(&all);
  ::pthread_sigmask(SIG_SETMASK, &all, &mask);
  const pid_t pid = ::_Fork();
  if (pid == 0) ExecChild(paths, argv.data(), write_end.get(), report_write.get(), mask);
  const int fork_err = errno;
  ::pthread_sigmask(SIG_SETMASK, &mask, nullptr);
  // The child has its own copies; ours must go, or the output would never end.
  (void)write_end.Close(program);
  (void)report_write.Close(program);
  if (pid < 0) return fail(fork_err);

  int err = 0;
  ssize_t n = 0;
  while ((n = ::read(report_read.get(), &err, sizeof err)) < 0 && errno == EINTR) {
  }
  if (n == static_cast<ssize_t>(sizeof err)) {
    Reap(pid);
    return fail(err);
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
