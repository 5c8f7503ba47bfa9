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

#include "base/file/file.h"
#include "base/text/strutils/strutils.h"

extern char** environ;

namespace vexlo::cli::verify {
namespace {

using base::context::CallContext;

// How often a running program is checked against the end of its context.
constexpr int kPollMillis = 100;

class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  ~Fd() { Close(); }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }
  void Close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_;
};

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

}  // namespace

Result<std::string> RunProgram(const CallContext& ctx, const std::string& program,
                               const std::vector<std::string>& args) {
  if (std::optional<Error> err = ctx.Err()) return Fail(*err);

  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) {
    return Fail(errors::New(
        fmt::format("exec {}: pipe: {}", Quote(program), base::file::ErrnoText(errno))));
  }
  Fd read_end(fds[0]);
  Fd write_end(fds[1]);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, write_end.get(), STDOUT_FILENO);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);

  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);

  // The program gets the default action for SIGPIPE, which this process ignores.
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t defaults;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  posix_spawnattr_setsigdefault(&attr, &defaults);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF);

  pid_t pid = -1;
  const int rc = ::posix_spawnp(&pid, program.c_str(), &actions, &attr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  write_end.Close();
  if (rc != 0) {
    if (rc == ENOENT && program.find('/') == std::string::npos) {
      return Fail(
          errors::New(fmt::format("exec: {}: executable file not found in $PATH", Quote(program))));
    }
    return Fail(errors::New(fmt::format("exec {}: {}", Quote(program), base::file::ErrnoText(rc))));
  }

  std::string out;
  char buf[16384];
  for (;;) {
    if (std::optional<Error> err = ctx.Err()) {
      ::kill(pid, SIGKILL);
      Reap(pid);
      return Fail(*err);
    }
    int wait_ms = kPollMillis;
    if (auto deadline = ctx.deadline()) {
      const auto left =
          std::chrono::ceil<std::chrono::milliseconds>(*deadline - CallContext::Clock::now());
      wait_ms = static_cast<int>(std::clamp<int64_t>(left.count(), 0, kPollMillis));
    }
    pollfd p{read_end.get(), POLLIN, 0};
    const int ready = ::poll(&p, 1, wait_ms);
    if (ready < 0) {
      if (errno == EINTR) continue;
      const int e = errno;
      ::kill(pid, SIGKILL);
      Reap(pid);
      return Fail(errors::New(
          fmt::format("read output of {}: {}", Quote(program), base::file::ErrnoText(e))));
    }
    if (ready == 0) continue;
    const ssize_t n = ::read(read_end.get(), buf, sizeof buf);
    if (n > 0) {
      out.append(buf, static_cast<size_t>(n));
      continue;
    }
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (n < 0) {
      const int e = errno;
      ::kill(pid, SIGKILL);
      Reap(pid);
      return Fail(errors::New(
          fmt::format("read output of {}: {}", Quote(program), base::file::ErrnoText(e))));
    }
    break;  // end of output
  }
  const int status = Reap(pid);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return Fail(ExitError(status));
  return out;
}

}  // namespace vexlo::cli::verify
