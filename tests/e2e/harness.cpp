/*
 * Starts the vexlo binary as a child process, on pipes or on a pseudo-terminal, and collects what
 * it wrote and how it ended. Sandbox owns a temporary directory and gives the child an environment
 * built from nothing; Fixture adds a seeded fake platform and passes its addresses to each run
 * through Sandbox. Expected failure texts are put together from vexlo's own help output. Trouble
 * in the harness itself is recorded as a test failure and the result so far is returned, so the
 * calling test continues.
 */
#include "tests/e2e/harness.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#ifndef VEXLO_BINARY
#error "VEXLO_BINARY must name the vexlo binary under test"
#endif

namespace vexlo::tests::e2e {
namespace fs = std::filesystem;

std::string VexloPath() { return VEXLO_BINARY; }

// The exit code is compared every time, the two outputs only when the expectation holds a text for
// them. Standard error is printed with a wrong exit code, since it usually tells why.
void ExpectRun(const RunResult& r, const Expected& want, const std::string& what) {
  EXPECT_EQ(r.exit_code, want.code) << what << "\nstandard error:\n" << r.err;
  if (want.out) {
    EXPECT_EQ(r.out, *want.out) << what;
  }
  if (want.err) {
    EXPECT_EQ(r.err, *want.err) << what;
  }
}

// For output whose lines may come in varying order. A final newline adds no empty line: "b\na\n"
// and "b\na" both give a, b.
std::vector<std::string> SortedLines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  std::sort(lines.begin(), lines.end());
  return lines;
}

std::string ErrorLine(const std::string& message) {
  return "Error running vexlo: " + message + "\n";
}

// The same message is expected twice with different prefixes: the ErrorLine form on standard
// output, the "Error: " form on standard error.
Expected FailureWithoutUsage(const std::string& message) {
  return {1, ErrorLine(message), "Error: " + message + "\n"};
}

// A case without a name is called by its command line, so {"auth", "login"} becomes "vexlo auth
// login".
std::string CaseName(const std::string& name, const std::vector<std::string>& args) {
  if (!name.empty()) return name;
  std::string words = "vexlo";
  for (const std::string& a : args) words += " " + a;
  return words;
}

Sandbox::Sandbox() {
  std::string templ = fs::temp_directory_path().string() + "/vexlo-e2e-XXXXXX";
  // mkdtemp overwrites the six X characters in place, so it needs the string's own writable
  // buffer, and templ holds the real path afterwards.
  if (!::mkdtemp(templ.data())) {
    ADD_FAILURE() << "mkdtemp: " << std::strerror(errno);
  }
  root_ = templ;
  home_ = root_ + "/home";
  tmp_ = root_ + "/tmp";
  fs::create_directories(home_);
  fs::create_directories(tmp_);
}

Sandbox::~Sandbox() {
  // With an error code, remove_all reports a file it cannot delete without throwing, which a
  // destructor must not do.
  std::error_code ec;
  fs::remove_all(root_, ec);
}

void Sandbox::WriteHomeFile(const std::string& relative, const std::string& content,
                            mode_t mode) const {
  const fs::path p = fs::path(home_) / relative;
  fs::create_directories(p.parent_path());
  {
    // The inner block closes the stream, and so flushes it, before the mode is set. Setting the
    // mode separately also makes it exact, whatever the umask.
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out << content;
  }
  ::chmod(p.c_str(), mode);
}

// A file that cannot be opened reads as an empty string, so a caller cannot tell a missing file
// from an empty one.
std::string Sandbox::ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

RunResult Sandbox::Run(const std::vector<std::string>& args, const RunOptions& options) const {
  std::vector<std::string> argv = {VexloPath()};
  argv.insert(argv.end(), args.begin(), args.end());
  return RunProgram(argv, options);
}

std::vector<std::string> Sandbox::Environment(
    const std::map<std::string, std::string>& extra) const {
  // Nothing is inherited from the test process apart from the sanitizer options below, so VEXLO_
  // variables set on the developer's machine cannot change a result. Entries in extra are applied
  // last and replace even HOME or PATH.
  std::map<std::string, std::string> env = {
      {"PATH", "/usr/local/bin:/usr/bin:/bin"}, {"HOME", home_}, {"TMPDIR", tmp_}};
  // The sanitizer build's options (scripts/test sets them) apply to the program as well.
  for (const char* name : {"ASAN_OPTIONS", "LSAN_OPTIONS", "UBSAN_OPTIONS"}) {
    if (const char* v = std::getenv(name)) env[name] = v;
  }
  for (const auto& [k, v] : extra) env[k] = v;
  std::vector<std::string> out;
  for (const auto& [k, v] : env) out.push_back(k + "=" + v);
  return out;
}

// Runs argv_in[0] by its path, without a PATH search, and blocks until the child has ended or been
// killed at the timeout.
RunResult Sandbox::RunProgram(const std::vector<std::string>& argv_in,
                              const RunOptions& options) const {
  // A child that exits without reading its input must not end the test with SIGPIPE.
  static const bool ignore_sigpipe = [] {
    ::signal(SIGPIPE, SIG_IGN);
    // An ignored signal stays ignored across fork and exec, so the child starts that way too. That
    // is why its writes to a closed pipe fail with EPIPE instead of killing it.
    return true;
  }();
  (void)ignore_sigpipe;
  RunResult result;
  // envp and argv only point into these strings, which must stay alive and unchanged until exec.
  // They are built before the fork because allocating memory in the child is not
  // async-signal-safe.
  std::vector<std::string> env_strings = Environment(options.env);
  std::vector<char*> envp, argv;
  for (auto& s : env_strings) envp.push_back(s.data());
  envp.push_back(nullptr);
  std::vector<std::string> argv_copy = argv_in;
  for (auto& s : argv_copy) argv.push_back(s.data());
  argv.push_back(nullptr);
  const std::string cwd = options.cwd.empty() ? root_ : options.cwd;

  int out_pipe[2] = {-1, -1}, err_pipe[2] = {-1, -1}, in_pipe[2] = {-1, -1};
  // The input pipe exists only when stdin_text is set; otherwise the child reads /dev/null and
  // sees the end of input at once.
  if (::pipe2(out_pipe, O_CLOEXEC) != 0 || ::pipe2(err_pipe, O_CLOEXEC) != 0 ||
      (options.stdin_text && ::pipe2(in_pipe, O_CLOEXEC) != 0)) {
    ADD_FAILURE() << "pipe: " << std::strerror(errno);
    return result;
  }
  // The child's standard output, when it is not the captured pipe: a file, or the write end of
  // a pipe whose read end is closed here, so that every write fails with EPIPE.
  int out_fd = out_pipe[1];
  if (!options.stdout_file.empty()) {
    // There is no O_CREAT, so the file must already exist, as a device such as /dev/full does.
    out_fd = ::open(options.stdout_file.c_str(), O_WRONLY | O_CLOEXEC);
    if (out_fd < 0) {
      ADD_FAILURE() << "open " << options.stdout_file << ": " << std::strerror(errno);
      return result;
    }
  } else if (options.stdout_closed) {
    int closed[2];
    if (::pipe2(closed, O_CLOEXEC) != 0) {
      ADD_FAILURE() << "pipe: " << std::strerror(errno);
      return result;
    }
    ::close(closed[0]);
    out_fd = closed[1];
  }
  const pid_t pid = ::fork();
  if (pid < 0) {
    ADD_FAILURE() << "fork: " << std::strerror(errno);
    return result;
  }
  // When output_fd is set it takes both output streams, ahead of the file and the closed pipe, and
  // nothing is captured. dup2 clears close-on-exec on its copies, so descriptors 0 to 2 survive
  // the exec.
  if (pid == 0) {
    // Child: only async-signal-safe calls until exec.
    int in_fd = options.stdin_text ? in_pipe[0] : ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    ::dup2(in_fd, 0);
    ::dup2(options.output_fd >= 0 ? options.output_fd : out_fd, 1);
    ::dup2(options.output_fd >= 0 ? options.output_fd : err_pipe[1], 2);
    // The run gets the standard streams only, as from a shell: not what this program was given
    // (the test runner's log and pipes), which would take room under a descriptor limit.
    ::close_range(3, ~0U, 0);
    // Exec keeps both an ignored disposition and a blocked mask. Without this reset the signal
    // sent later might never reach the program.
    if (options.signal != 0) {
      ::signal(options.signal, SIG_DFL);
      sigset_t set;
      ::sigemptyset(&set);
      ::sigaddset(&set, options.signal);
      ::sigprocmask(SIG_UNBLOCK, &set, nullptr);
    }
    // _exit skips the exit handlers and buffered output copied from the test process. In a result,
    // 126 points to the working directory and 127 to a failed exec.
    if (::chdir(cwd.c_str()) != 0) ::_exit(126);
    ::execve(argv[0], argv.data(), envp.data());
    ::_exit(127);
  }
  const auto started = std::chrono::steady_clock::now();
  bool signalled = false;
  ::close(out_pipe[1]);
  // The parent must drop its copies of the write ends, or the reads below would never see the end
  // of the output. out_fd is closed separately only when it is not the captured pipe, which is
  // already closed.
  if (out_fd != out_pipe[1]) ::close(out_fd);
  ::close(err_pipe[1]);
  if (options.stdin_text) ::close(in_pipe[0]);

  // Feed standard input and drain both outputs until they close or time runs out.
  const std::string input = options.stdin_text.value_or("");
  size_t written = 0;
  int in_fd = options.stdin_text ? in_pipe[1] : -1;
  // With a blocking write, a large input could fill the pipe while the child waits for its own
  // output to be read, and both would hang.
  if (in_fd >= 0) ::fcntl(in_fd, F_SETFL, O_NONBLOCK);
  // Empty input has nothing to write, so closing the pipe right away is what tells the child that
  // its input has ended.
  if (in_fd >= 0 && input.empty()) {
    ::close(in_fd);
    in_fd = -1;
  }
  int fds[2] = {out_pipe[0], err_pipe[0]};
  std::string* sinks[2] = {&result.out, &result.err};
  const auto deadline = std::chrono::steady_clock::now() + options.timeout;
  bool timed_out = false;
  while (fds[0] >= 0 || fds[1] >= 0) {
    const auto now = std::chrono::steady_clock::now();
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now);
    if (left.count() <= 0) {
      timed_out = true;
      break;
    }
    // The signal is sent once, signal_after from the start. With a delay of 200 ms and 150 ms
    // gone, poll waits at most 50 ms, and the next pass sends it.
    if (options.signal != 0 && !signalled) {
      if (now >= started + options.signal_after) {
        ::kill(pid, options.signal);
        signalled = true;
      } else {
        // Wake for the signal; a partial millisecond rounds up.
        left = std::min(left, std::chrono::ceil<std::chrono::milliseconds>(
                                  started + options.signal_after - now));
      }
    }
    pollfd p[3];
    int n = 0;
    // Closed descriptors are left out, so a slot in p does not say which stream it is; which does,
    // with 0 for output, 1 for errors and 2 for input. With standard output already closed, it
    // holds 1, 2.
    int which[3];
    for (int i = 0; i < 2; ++i) {
      if (fds[i] >= 0) {
        p[n] = {fds[i], POLLIN, 0};
        which[n++] = i;
      }
    }
    if (in_fd >= 0) {
      p[n] = {in_fd, POLLOUT, 0};
      which[n++] = 2;
    }
    const int ready = ::poll(p, static_cast<nfds_t>(n), static_cast<int>(left.count()));
    if (ready < 0 && errno != EINTR) break;
    for (int k = 0; k < n; ++k) {
      // Any event counts, not just POLLIN: a hangup with no data left has to reach the read, which
      // returns 0 and closes the descriptor.
      if (!p[k].revents) continue;
      if (which[k] == 2) {
        const ssize_t w = ::write(in_fd, input.data() + written, input.size() - written);
        if (w > 0) written += static_cast<size_t>(w);
        // A short write continues at the next pass. An error, such as EPIPE from a child that
        // stopped reading, drops the rest of the input without failing the test.
        if (w < 0 || written == input.size()) {
          ::close(in_fd);
          in_fd = -1;
        }
        continue;
      }
      char buf[65536];
      const ssize_t r = ::read(p[k].fd, buf, sizeof buf);
      if (r > 0) {
        sinks[which[k]]->append(buf, static_cast<size_t>(r));
      } else if (r == 0 || errno != EINTR) {
        ::close(fds[which[k]]);
        fds[which[k]] = -1;
      }
    }
  }
  if (in_fd >= 0) ::close(in_fd);
  for (int fd : fds) {
    if (fd >= 0) ::close(fd);
  }
  // The child has not been waited for yet, so its pid cannot have passed to another process.
  if (timed_out) ::kill(pid, SIGKILL);
  int status = 0;
  struct rusage usage {};
  while (::wait4(pid, &status, 0, &usage) < 0 && errno == EINTR) {
  }
  // wait4 reports the usage of this child alone, and Linux gives the peak resident size in KiB.
  result.max_rss_kib = usage.ru_maxrss;
  if (timed_out) {
    ADD_FAILURE() << argv_in[0] << " did not finish within " << options.timeout.count() << " ms";
    return result;
  }
  // Only an end by the very signal that was sent counts as expected. A program that catches it and
  // exits is reported through exit_code, and an end by any other signal fails the test.
  if (signalled && WIFSIGNALED(status) && WTERMSIG(status) == options.signal) {
    result.signal = options.signal;
    return result;
  }
  if (WIFSIGNALED(status)) {
    ADD_FAILURE() << argv_in[0] << " ended by signal " << WTERMSIG(status) << " ("
                  << ::strsignal(WTERMSIG(status)) << ")\nstderr:\n"
                  << result.err;
    return result;
  }
  if (WIFEXITED(status)) result.exit_code = WEXITSTATUS(status);
  return result;
}

// Waits until the terminal shows session.wait_for, then types, sends the optional signal and waits
// for vexlo to end. Standard output and standard error arrive mixed in result.shown, as on a real
// screen.
TerminalResult Sandbox::RunOnTerminal(const std::vector<std::string>& args,
                                      const TerminalSession& session,
                                      const RunOptions& options) const {
  TerminalResult result;
  std::vector<std::string> env_strings = Environment(options.env);
  std::vector<std::string> argv_copy = {VexloPath()};
  argv_copy.insert(argv_copy.end(), args.begin(), args.end());
  std::vector<char*> envp, argv;
  for (auto& s : env_strings) envp.push_back(s.data());
  envp.push_back(nullptr);
  for (auto& s : argv_copy) argv.push_back(s.data());
  argv.push_back(nullptr);
  const std::string cwd = options.cwd.empty() ? root_ : options.cwd;

  // The test keeps the terminal's own end open too, to read its modes after vexlo is gone.
  int master = -1, slave = -1;
  if (::openpty(&master, &slave, nullptr, nullptr, nullptr) != 0) {
    ADD_FAILURE() << "openpty: " << std::strerror(errno);
    return result;
  }
  const pid_t pid = ::fork();
  if (pid < 0) {
    ADD_FAILURE() << "fork: " << std::strerror(errno);
    ::close(master);
    ::close(slave);
    return result;
  }
  if (pid == 0) {
    // Child: only async-signal-safe calls until exec. A session of its own, with the terminal
    // as its controlling terminal, as a login shell's job has.
    ::setsid();
    ::ioctl(slave, TIOCSCTTY, 0);
    ::dup2(slave, 0);
    ::dup2(slave, 1);
    ::dup2(slave, 2);
    ::close_range(3, ~0U, 0);  // the standard streams only, as above
    // SIGPIPE may be ignored here because of an earlier RunProgram in the same process, and the
    // child would inherit that.
    for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE}) ::signal(sig, SIG_DFL);
    // A run that SIGQUIT ends leaves no core file.
    const rlimit no_core = {0, 0};
    ::setrlimit(RLIMIT_CORE, &no_core);
    if (::chdir(cwd.c_str()) != 0) ::_exit(126);
    ::execve(argv[0], argv.data(), envp.data());
    ::_exit(127);
  }

  const auto deadline = std::chrono::steady_clock::now() + options.timeout;
  auto time_left = [&] { return std::chrono::steady_clock::now() < deadline; };
  // Reads what the terminal shows, waiting up to `ms` for it; the count read.
  auto read_for = [&](int ms) -> ssize_t {
    pollfd p = {master, POLLIN, 0};
    if (::poll(&p, 1, ms) <= 0) return 0;
    char buf[4096];
    const ssize_t n = ::read(master, buf, sizeof buf);
    if (n > 0) result.shown.append(buf, static_cast<size_t>(n));
    return n;
  };
  int status = 0;
  // Since the test holds the terminal's own end open, vexlo's exit does not show up as a hangup on
  // master; waitpid has to tell.
  bool ended = false;
  while (result.shown.find(session.wait_for) == std::string::npos && time_left()) read_for(50);
  if (result.shown.find(session.wait_for) != std::string::npos) {
    // The modes are taken before anything is typed, while vexlo is waiting, so a test can see
    // whether echo is off at a prompt.
    termios mode{};
    ::tcgetattr(slave, &mode);
    result.lflag_at_wait = mode.c_lflag;
    if (!session.typed.empty() && ::write(master, session.typed.data(), session.typed.size()) !=
                                      static_cast<ssize_t>(session.typed.size())) {
      ADD_FAILURE() << "type at the terminal: " << std::strerror(errno);
    }
    if (session.signal != 0) ::kill(pid, session.signal);
    while (!ended && time_left()) {
      ended = ::waitpid(pid, &status, WNOHANG) == pid;
      // Reading paces the loop and also keeps the terminal drained, so vexlo cannot block on a
      // full buffer.
      if (!ended) read_for(50);
    }
    // What is still on its way to the screen.
    while (ended && read_for(0) > 0) {
    }
  }
  // Reached as well when the awaited text never appeared, since ended is then still false.
  if (!ended) {
    ::kill(pid, SIGKILL);
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    ADD_FAILURE() << "vexlo on a terminal did not finish within " << options.timeout.count()
                  << " ms; the terminal showed:\n"
                  << result.shown;
  }
  termios mode{};
  ::tcgetattr(slave, &mode);
  // Read once vexlo is gone, this shows whether it restored the modes it had changed.
  result.lflag_after = mode.c_lflag;
  ::close(master);
  ::close(slave);
  if (ended && WIFEXITED(status)) result.exit_code = WEXITSTATUS(status);
  if (ended && WIFSIGNALED(status)) result.signal = WTERMSIG(status);
  return result;
}

Fixture::Fixture(const FixtureOptions& options) {
  auto started = fake_platform::FakePlatform::Start(options.platform);
  if (!started) {
    ADD_FAILURE() << "start the fake platform: " << started.error().message();
    return;
  }
  fake = std::move(*started);
  // Seeds are applied in order, and one that fails is reported without stopping the next.
  for (std::string_view seed : options.seeds) {
    auto seeded = fake->Seed(seed);
    if (!seeded) ADD_FAILURE() << "seed the fake platform: " << seeded.error().message();
  }
  env = {{"VEXLO_CORUMBEL_FRONTEND_ADDRESS", fake->FrontendAddress()},
         {"VEXLO_AUTH_TOKEN", "tok-1"},
         {"VEXLO_ENVIRONMENT_ID", "env-1"}};
  // With TLS the child is pointed at the fake's certificate; without it, vexlo is told to connect
  // in plain text.
  if (options.platform.tls) {
    env["SSL_CERT_FILE"] = fake->CertificatePath().string();
  } else {
    env["VEXLO_PLAINTEXT"] = "true";
  }
}

// Later maps win: env, then extra, then options.env. An empty value replaces the default but
// leaves the variable set, so VEXLO_AUTH_TOKEN="" hides tok-1.
RunResult Fixture::Run(const std::vector<std::string>& args,
                       const std::map<std::string, std::string>& extra, RunOptions options) const {
  std::map<std::string, std::string> all = env;
  for (const auto& [k, v] : extra) all[k] = v;
  for (const auto& [k, v] : options.env) all[k] = v;
  options.env = std::move(all);
  return sb.Run(args, options);
}

TerminalResult Fixture::RunOnTerminal(const std::vector<std::string>& args,
                                      const TerminalSession& session) const {
  return sb.RunOnTerminal(args, session, {.env = env});
}

// Takes the usage from the program itself by dropping the introduction: "Intro\n\nUsage:\n..."
// becomes "Usage:\n...". The fixture's env map is not passed on.
std::string Fixture::Usage(std::vector<std::string> command, const std::string& cwd) const {
  command.push_back("--help");
  const std::string text = sb.Run(command, {.cwd = cwd}).out;
  return text.substr(text.find("\n\n") + 2);
}

std::string Fixture::FailureText(const std::vector<std::string>& command,
                                 const std::string& message, const std::string& cwd) const {
  // The usage already ends in a newline, so the added one leaves a blank line at the end.
  return "Error: " + message + "\n" + Usage(command, cwd) + "\n";
}

// out and err are what the command prints before it fails; the failure texts follow them on their
// streams.
Expected Fixture::Failure(const std::vector<std::string>& command, const std::string& message,
                          const std::string& out, const std::string& err) const {
  return {1, out + ErrorLine(message), err + FailureText(command, message)};
}

void Fixture::Write(const std::string& relative, std::string_view content) const {
  const fs::path p = fs::path(sb.root()) / relative;
  fs::create_directories(p.parent_path());
  // The temporary stream is closed at the end of the statement, so the content is written before a
  // following run reads it.
  std::ofstream(p, std::ios::binary) << content;
}

std::string Fixture::Read(const std::string& relative) const {
  return Sandbox::ReadFile(sb.root() + "/" + relative);
}

void Fixture::Mkdir(const std::string& relative) const {
  fs::create_directories(fs::path(sb.root()) / relative);
}

void Fixture::WriteConfig(const std::string& content) const {
  // The path lies under the HOME that Environment gives the child, where vexlo looks by default.
  sb.WriteHomeFile(".config/vexlo/vexlo.yaml", content);
}

void Fixture::WriteCredentials(const std::string& content) const {
  // Mode 0600 leaves the credentials readable and writable by their owner only.
  sb.WriteHomeFile(".config/vexlo/credentials.yaml", content, 0600);
}

}  // namespace vexlo::tests::e2e
