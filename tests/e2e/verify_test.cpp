// The `verify` commands end to end: `compatibility` over this machine's processes with a
// stand-in `netsh` program on PATH, and `connectivity` against the fake platform.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "base/net/testing/connect_proxy.h"
#include "tests/e2e/harness.h"
#include "tests/fake_platform/fake_platform.h"
#include "tests/util.h"

namespace vexlo::tests::e2e {
namespace {

namespace fp = ::vexlo::tests::fake_platform;

std::string HostName() {
  char buf[256] = {};
  ::gethostname(buf, sizeof buf - 1);
  return buf;
}

// ---- compatibility ----

// What a stand-in tool does: print `out` and exit with `status`. Absent: not on PATH.
struct Tool {
  std::string out;
  int status = 0;
};

constexpr std::string_view kNetshAllOn =
    "\r\nDomain Profile Settings:\r\n"
    "----------------------------------------------------------------------\r\n"
    "State                                 ON\r\n\r\n"
    "Private Profile Settings:\r\n"
    "----------------------------------------------------------------------\r\n"
    "State                                 ON\r\n\r\n"
    "Public Profile Settings:\r\n"
    "----------------------------------------------------------------------\r\n"
    "State                                 ON\r\nOk.\r\n\r\n";

// The report from "Host firewall:" on, up to its closing lines, with the three profiles of
// kNetshAllOn and no proxies.
constexpr std::string_view kAllOnRest =
    "Host firewall:\n"
    "  Domain Profile: ON\n"
    "  Private Profile: ON\n"
    "  Public Profile: ON\n"
    "\n"
    "Proxy configuration (environment):\n"
    "  (none set)\n"
    "\n";

constexpr std::string_view kReportEnd =
    "This report was generated locally and has not left your machine.\n"
    "Share it with Dravenlok support only if you choose to.\n";

// A program started from a copy of /bin/sleep under another name, killed when this goes.
class Sleeper {
 public:
  explicit Sleeper(const std::string& path) {
    std::filesystem::copy_file("/bin/sleep", path);
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return;
    const char* argv[] = {path.c_str(), "600", nullptr};
    pid_ = ::fork();
    if (pid_ == 0) {
      ::close(fds[0]);
      ::execv(path.c_str(), const_cast<char* const*>(argv));
      ::_exit(127);
    }
    ::close(fds[1]);
    // The write end closes at the exec: from then on the process runs the copy.
    char c;
    while (::read(fds[0], &c, 1) < 0 && errno == EINTR) {
    }
    ::close(fds[0]);
  }
  ~Sleeper() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
  pid_t pid() const { return pid_; }

 private:
  pid_t pid_ = -1;
};

class Compatibility : public ::testing::Test {
 protected:
  // Puts the stand-in in a directory of its own, first on PATH; it records its arguments,
  // one a line, in <root>/<tool>.args.
  void Install(const std::string& name, const std::optional<Tool>& tool) {
    const std::string bin = sb_.root() + "/bin";
    std::filesystem::create_directories(bin);
    const std::string path = bin + "/" + name;
    std::filesystem::remove(path);
    if (!tool) return;
    std::ofstream(bin + "/" + name + ".out") << tool->out;
    std::ofstream(path) << "#!/bin/sh\nprintf '%s\\n' \"$@\" > '" << sb_.root() << "/" << name
                        << ".args'\ncat '" << path << ".out'\nexit " << tool->status << "\n";
    ::chmod(path.c_str(), 0755);
  }

  RunOptions Options(const std::map<std::string, std::string>& env = {}) const {
    RunOptions o;
    o.env = {{"PATH", sb_.root() + "/bin:/usr/bin:/bin"}, {"TZ", "UTC"}};
    for (auto& [k, v] : env) o.env[k] = v;
    return o;
  }

  RunResult Run(const std::vector<std::string>& args, std::map<std::string, std::string> env = {}) {
    return sb_.Run(args, Options(env));
  }

  // The report's first lines, as they must read on this machine.
  static std::string Header() {
    return "== Dravenlok Compatibility Report ==\n"
           "Generated:  <now>\n"
           "Host:       " +
           HostName() +
           "\n"
           "Platform:   linux/amd64\n"
           "\n";
  }

  // The output with the time of the report replaced by <now>, after checking its form.
  static std::string Normalized(const std::string& out) {
    static const std::regex kGenerated("Generated:  \\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\dZ\n");
    return std::regex_replace(out, kGenerated, "Generated:  <now>\n");
  }

  // The report split at its products: the lines before them (the header), what it found,
  // and the lines from "Host firewall:" on. The products are those of the machine the test
  // runs on.
  struct Parts {
    std::string header, products, rest;
  };
  static Parts Split(const std::string& out) {
    const std::string text = Normalized(out);
    const size_t header_end = std::min(text.size(), Header().size());
    const size_t rest = std::min(text.find("Host firewall:\n"), text.size());
    return {text.substr(0, header_end),
            text.substr(header_end, rest > header_end ? rest - header_end : 0), text.substr(rest)};
  }

  Sandbox sb_;
};

TEST_F(Compatibility, Reports) {
  struct Case {
    std::string name;
    std::optional<Tool> netsh;
    std::map<std::string, std::string> env;
    std::string rest;  // from "Host firewall:" on
  } cases[] = {
      {"three profiles on, no proxies",
       Tool{std::string(kNetshAllOn)},
       {},
       std::string(kAllOnRest)},
      {"a profile off, proxies",
       Tool{"Public Profile Settings:\r\n"
            "----------------------------------------------------------------------\r\n"
            "State                                 OFF\r\n"},
       {{"HTTPS_PROXY", "http://proxy.corp:3128"},
        {"https_proxy", "http://proxy.corp:3128"},
        {"no_proxy", "localhost"}},
       "Host firewall:\n"
       "  Public Profile: OFF\n"
       "\n"
       "Proxy configuration (environment):\n"
       "  HTTPS_PROXY=http://proxy.corp:3128\n"
       "  no_proxy=localhost\n"
       "\n"},
      {"no netsh",
       std::nullopt,
       {},
       "Host firewall:\n"
       "  (unable to determine)\n"
       "\n"
       "Proxy configuration (environment):\n"
       "  (none set)\n"
       "\n"},
      {"a netsh that fails",
       Tool{std::string(kNetshAllOn), 1},
       {},
       "Host firewall:\n"
       "  (unable to determine)\n"
       "\n"
       "Proxy configuration (environment):\n"
       "  (none set)\n"
       "\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Install("netsh", c.netsh);
    RunResult r = Run({"verify", "compatibility", "ignored", "args"}, c.env);
    EXPECT_EQ(r.exit_code, 0);
    const Parts parts = Split(r.out);
    EXPECT_EQ(parts.header, Header());
    EXPECT_FALSE(parts.products.empty()) << r.out;
    EXPECT_EQ(parts.rest, c.rest + std::string(kReportEnd));
    // The processes are read from the system: nothing warns.
    EXPECT_EQ(r.err, "");
  }
  // The tool was run with its arguments as they are, each one a word.
  EXPECT_EQ(Sandbox::ReadFile(sb_.root() + "/netsh.args"),
            "advfirewall\nshow\nallprofiles\nstate\n");
}

// A call that sets up the tool's spawn and fails is the spawn's failure: the tool does not
// run (it would write its arguments), and the report says the firewall is unknown.
TEST_F(Compatibility, ASpawnWhoseSetUpFailsRunsNoTool) {
  Install("netsh", Tool{std::string(kNetshAllOn)});
  for (const char* call :
       {"posix_spawn_file_actions_init", "posix_spawn_file_actions_addopen",
        "posix_spawn_file_actions_adddup2", "posix_spawnattr_init", "posix_spawnattr_setsigdefault",
        "posix_spawnattr_setsigmask", "posix_spawnattr_setflags"}) {
    SCOPED_TRACE(call);
    std::filesystem::remove(sb_.root() + "/netsh.args");
    const RunResult r = Run({"verify", "compatibility"},
                            {{"LD_PRELOAD", VEXLO_SPAWN_SHIM}, {"VEXLO_TEST_SPAWN_FAIL", call}});
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(Split(r.out).rest,
              "Host firewall:\n"
              "  (unable to determine)\n"
              "\n"
              "Proxy configuration (environment):\n"
              "  (none set)\n"
              "\n" +
                  std::string(kReportEnd));
    EXPECT_EQ(r.err, "");
    EXPECT_FALSE(std::filesystem::exists(sb_.root() + "/netsh.args"));
  }
}

// Only a batch raises vexlo's soft descriptor limit: the program verify runs gets the soft
// limit vexlo started with, which select()-based programs need, and vexlo keeps it too.
TEST_F(Compatibility, ToolGetsTheDescriptorLimitVexloStartedWith) {
  if (::access("/usr/bin/prlimit", X_OK) != 0) GTEST_SKIP() << "no prlimit";
  Install("netsh", Tool{std::string(kNetshAllOn)});
  // The stand-in notes its own soft limit and the limits of vexlo, its parent.
  const std::string bin = sb_.root() + "/bin";
  std::ofstream(bin + "/netsh") << "#!/bin/sh\nulimit -Sn > '" << sb_.root()
                                << "/netsh.soft'\ngrep 'open files' /proc/$PPID/limits > '"
                                << sb_.root() << "/vexlo.limits'\ncat '" << bin << "/netsh.out'\n";
  RunResult r = sb_.RunProgram(
      {"/usr/bin/prlimit", "--nofile=256:4096", VexloPath(), "verify", "compatibility"}, Options());
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(Split(r.out).rest, std::string(kAllOnRest) + std::string(kReportEnd));
  EXPECT_EQ(Sandbox::ReadFile(sb_.root() + "/netsh.soft"), "256\n");
  EXPECT_TRUE(std::regex_match(Sandbox::ReadFile(sb_.root() + "/vexlo.limits"),
                               std::regex("Max open files +256 +4096 +files *\n")))
      << Sandbox::ReadFile(sb_.root() + "/vexlo.limits");
}

// A program named after a process of the Linux list is found running, with its process id.
TEST_F(Compatibility, FindsARunningAgentWithItsProcessId) {
  std::filesystem::create_directories(sb_.root() + "/agent");
  Sleeper agent(sb_.root() + "/agent/falcon-sensor");
  ASSERT_GT(agent.pid(), 0);
  RunResult r = Run({"verify", "compatibility"});
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.err, "");
  const Parts parts = Split(r.out);
  EXPECT_EQ(parts.header, Header());
  EXPECT_EQ(parts.rest,
            "Host firewall:\n  (unable to determine)\n\n"
            "Proxy configuration (environment):\n  (none set)\n\n" +
                std::string(kReportEnd));
  // Another run of this test elsewhere on the machine may have an agent of its own running.
  static const std::regex kFalcon(
      "(?:^|\n)EDR / AV:\n  CrowdStrike Falcon\n    running   pid\\(s\\): ([0-9, ]+)\n");
  std::smatch m;
  ASSERT_TRUE(std::regex_search(parts.products, m, kFalcon)) << parts.products;
  const std::string pids = ", " + m[1].str() + ",";
  EXPECT_NE(pids.find(", " + std::to_string(agent.pid()) + ","), std::string::npos) << m[1];
}

TEST_F(Compatibility, ReportFile) {
  Install("netsh", Tool{std::string(kNetshAllOn)});
  const std::string expected_rest = std::string(kAllOnRest) + std::string(kReportEnd);

  // A relative path is written in the working directory; a file:/// path only at close.
  for (const std::string& path :
       {std::string("report.txt"), "file://" + sb_.root() + "/out/r.txt"}) {
    SCOPED_TRACE(path);
    RunResult r = Run({"verify", "compatibility", "--output", path});
    EXPECT_EQ(r.exit_code, 0);
    const std::string suffix = "\nReport written to " + path + "\n";
    ASSERT_TRUE(r.out.ends_with(suffix)) << r.out;
    const std::string report = r.out.substr(0, r.out.size() - suffix.size());
    EXPECT_EQ(Split(report).header, Header());
    EXPECT_EQ(Split(report).rest, expected_rest);
    EXPECT_EQ(r.err, "");
    const std::string file = path.starts_with("file://") ? path.substr(7) : sb_.root() + "/" + path;
    // The file holds the very report that was printed.
    EXPECT_EQ(Sandbox::ReadFile(file), report);
  }

  // A directory that does not exist: the report is printed, then the command fails, with no
  // usage text.
  const std::string missing = sb_.root() + "/no/such/dir/r.txt";
  RunResult r = Run({"verify", "compatibility", "--output", missing});
  const std::string message =
      "create \"" + missing + "\": open " + missing + ": no such file or directory";
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(Split(r.out).header, Header());
  EXPECT_EQ(Split(r.out).rest, expected_rest + "Error running vexlo: " + message + "\n");
  EXPECT_EQ(r.err, "Error: " + message + "\n");
}

// Reads a FIFO from before any writer opens it until the writers have come and gone.
class FifoReader {
 public:
  explicit FifoReader(const std::string& path)
      : fd_(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC)), thread_([this] { Read(); }) {}
  ~FifoReader() { Wait(); }

  // What was read. A writer of our own comes and goes first, so that the reader ends also
  // when no other writer came.
  std::string Wait() {
    if (!thread_.joinable()) return got_;
    const int w = ::open(("/proc/self/fd/" + std::to_string(fd_)).c_str(), O_WRONLY | O_CLOEXEC);
    if (w >= 0) ::close(w);
    thread_.join();
    ::close(fd_);
    return got_;
  }

 private:
  void Read() {
    // Until a writer has come, a poll waits and a read finds nothing; once the last one has
    // gone, a read gives 0.
    pollfd p{fd_, POLLIN, 0};
    char buf[4096];
    while (fd_ >= 0) {
      if (::poll(&p, 1, -1) < 0 && errno != EINTR) return;
      const ssize_t n = ::read(fd_, buf, sizeof buf);
      if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) return;
      if (n > 0) got_.append(buf, static_cast<size_t>(n));
    }
  }

  const int fd_;
  std::string got_;
  std::thread thread_;
};

// The entries of a directory, by name.
std::vector<std::string> Entries(const std::string& dir) {
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(dir))
    names.push_back(e.path().filename().string());
  return names;
}

// `--output file://PATH` writes into what PATH names, at the close: a symbolic link's target
// (the link stays), a FIFO's reader, a file the user may write in a directory the user may not
// write. Its temporary copy is gone afterwards.
TEST_F(Compatibility, LocalBlobReportIsWrittenIntoWhatThePathNames) {
  Install("netsh", Tool{std::string(kNetshAllOn)});
  const std::string root = sb_.root();
  // The privilege that lets root write any directory, dropped for the run.
  std::vector<std::string> without_dac_override;
  if (::geteuid() == 0) {
    if (::access("/usr/bin/setpriv", X_OK) != 0) GTEST_SKIP() << "root without setpriv";
    without_dac_override = {"/usr/bin/setpriv", "--bounding-set=-dac_override,-dac_read_search",
                            "--inh-caps=-dac_override,-dac_read_search"};
  }
  struct Case {
    std::string name;
    std::string path;
    // Makes what the path names; gives what it got once vexlo has run.
    std::function<std::function<std::string()>()> arrange;
    std::vector<std::string> wrapper = {};
  } cases[] = {
      {"symbolic link", root + "/link.txt",
       [&]() -> std::function<std::string()> {
         std::ofstream(root + "/target.txt") << "an old content";
         std::filesystem::create_symlink("target.txt", root + "/link.txt");
         return [&] {
           EXPECT_TRUE(std::filesystem::is_symlink(root + "/link.txt"));
           return Sandbox::ReadFile(root + "/target.txt");
         };
       }},
      {"fifo", root + "/fifo",
       [&]() -> std::function<std::string()> {
         EXPECT_EQ(::mkfifo((root + "/fifo").c_str(), 0600), 0);
         auto reader = std::make_shared<FifoReader>(root + "/fifo");
         return [&, reader] {
           EXPECT_TRUE(std::filesystem::is_fifo(root + "/fifo"));
           return reader->Wait();
         };
       }},
      {"directory the user may not write", root + "/ro/report.txt",
       [&]() -> std::function<std::string()> {
         std::filesystem::create_directories(root + "/ro");
         std::ofstream(root + "/ro/report.txt") << "old";
         ::chmod((root + "/ro").c_str(), 0555);
         return [&] {
           ::chmod((root + "/ro").c_str(), 0755);
           EXPECT_EQ(Entries(root + "/ro"), std::vector<std::string>{"report.txt"});
           return Sandbox::ReadFile(root + "/ro/report.txt");
         };
       },
       without_dac_override},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto got = c.arrange();
    std::vector<std::string> argv = c.wrapper;
    for (const std::string& a : {VexloPath(), std::string("verify"), std::string("compatibility"),
                                 std::string("--output"), "file://" + c.path}) {
      argv.push_back(a);
    }
    RunResult r = sb_.RunProgram(argv, Options());
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.err, "");
    const std::string suffix = "\nReport written to file://" + c.path + "\n";
    ASSERT_TRUE(r.out.ends_with(suffix)) << r.out;
    const std::string report = r.out.substr(0, r.out.size() - suffix.size());
    EXPECT_EQ(Split(report).rest, std::string(kAllOnRest) + std::string(kReportEnd));
    EXPECT_EQ(got(), report);
    EXPECT_EQ(Entries(sb_.tmp()), std::vector<std::string>{});
  }
}

// A report that cannot be put in place, or whose temporary file cannot have its watcher,
// leaves no copy in TMPDIR.
TEST_F(Compatibility, AFailedLocalBlobReportLeavesNothingBehind) {
  Install("netsh", Tool{std::string(kNetshAllOn)});
  std::ofstream(sb_.root() + "/plain") << "a file, not a directory";
  const std::string in_a_file = sb_.root() + "/plain/r.txt";
  const std::string report = sb_.root() + "/r.txt";
  struct Case {
    std::string name;
    std::string dst;
    std::vector<std::string> wrapper;
    std::string message;
  } cases[] = {
      {"the destination's parent is a file",
       in_a_file,
       {},
       "close \"file://" + in_a_file +
           "\": <id> creating any parent dirs needed "
           "for \"" +
           in_a_file + "\": mkdir " + sb_.root() + "/plain: not a directory"},
      // Every new thread is refused (thread_shim.c).
      {"no thread for the watcher",
       report,
       {"/usr/bin/env", std::string("LD_PRELOAD=") + VEXLO_THREAD_SHIM,
        "VEXLO_TEST_THREADS=refuse"},
       "create \"file://" + report +
           "\": <id> starting temp file watcher: Resource temporarily unavailable"},
  };
  // The request id of the error, a random UUID, as <id>.
  static const std::regex kRequestId("<[0-9a-f-]{36}> ");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> argv = c.wrapper;
    argv.insert(argv.end(),
                {VexloPath(), "verify", "compatibility", "--output", "file://" + c.dst});
    RunResult r = sb_.RunProgram(argv, Options());
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(Split(std::regex_replace(r.out, kRequestId, "<id> ")).rest,
              std::string(kAllOnRest) + std::string(kReportEnd) +
                  "Error running vexlo: " + c.message + "\n");
    EXPECT_EQ(std::regex_replace(r.err, kRequestId, "<id> "), "Error: " + c.message + "\n");
    EXPECT_EQ(Entries(sb_.tmp()), std::vector<std::string>{});
    EXPECT_FALSE(std::filesystem::exists(c.dst));
  }
}

// SIGINT, SIGTERM or SIGHUP while the report is being put in place ends vexlo by that signal
// and leaves nothing in TMPDIR. The destination is a FIFO whose buffer is full, so vexlo is
// held in its write into it; a shell starts vexlo (with SIGINT at its default action, which a
// shell's background job does not get), waits until vexlo holds the FIFO open, sends the
// signal and reports how vexlo ended and what TMPDIR holds.
TEST_F(Compatibility, ASignalWhileTheReportIsPutInPlaceLeavesNothingBehind) {
  const std::string fifo = sb_.root() + "/fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const int held = ::open(fifo.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(held, 0);
  const std::string fill(4096, 'x');
  while (::write(held, fill.data(), fill.size()) > 0) {
  }
  ASSERT_EQ(errno, EAGAIN);
  const std::string script = R"sh(
env --default-signal=INT "$0" verify compatibility --output "file://$2" >/dev/null &
pid=$!
until readlink /proc/"$pid"/fd/* 2>/dev/null | grep -qxF "$2"; do
  kill -0 "$pid" || break
  sleep 0.01
done
kill -s "$1" "$pid"
wait "$pid" 2>/dev/null  # not the shell's own notice of how the job ended
echo "status $?"
ls -A "$TMPDIR"
)sh";
  // Each named by its signal, with the shell's status of a process that the signal ended.
  const RunCase<> kCases[] = {
      {"INT", {}, {0, "status 130\n", ""}},
      {"TERM", {}, {0, "status 143\n", ""}},
      {"HUP", {}, {0, "status 129\n", ""}},
  };
  ExpectRuns(kCases, [&](const RunCase<>& c) {
    return sb_.RunProgram({"/bin/sh", "-c", script, VexloPath(), c.name, fifo}, Options());
  });
  ::close(held);
}

// The report is made to be passed on: the proxy variables show their name, scheme, host and
// port as set, their user-info as REDACTED, on standard output and in the report file.
TEST_F(Compatibility, ProxyPasswordsAreRedacted) {
  Install("netsh", Tool{std::string(kNetshAllOn)});
  const std::string proxies =
      "\nProxy configuration (environment):\n"
      "  HTTP_PROXY=http://REDACTED@proxy.corp:8080\n"
      "  HTTPS_PROXY=HTTP://rnuser:REDACTED@proxy.corp:3128\n"
      "  NO_PROXY=localhost,.corp\n"
      "  all_proxy=socks5h://rnuser:REDACTED@[fd00::1]:1080\n"
      "\n";
  RunResult r = Run({"verify", "compatibility", "--output", "report.txt"},
                    {{"HTTPS_PROXY", "HTTP://rnuser:pw-secret1@proxy.corp:3128"},
                     {"https_proxy", "HTTP://rnuser:pw-secret1@proxy.corp:3128"},
                     {"HTTP_PROXY", "http://tok-secret2@proxy.corp:8080"},
                     {"NO_PROXY", "localhost,.corp"},
                     {"all_proxy", "socks5h://rnuser:p@ss-secret3@[fd00::1]:1080"}});
  const std::string written = Sandbox::ReadFile(sb_.root() + "/report.txt");
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_NE(written.find(proxies + std::string(kReportEnd)), std::string::npos) << written;
  EXPECT_EQ(r.out, written + "\nReport written to report.txt\n");
  EXPECT_EQ(written.find("secret"), std::string::npos);
}

// ---- connectivity ----

// Durations become <T>, and the table's padding (which depends on them) two blanks.
std::string Normalized(const std::string& out) {
  static const std::regex kDuration("\\b(\\d+h)?(\\d+m)?\\d+(\\.\\d+)?(ms|s)\\b");
  static const std::regex kPadding(" {2,}");
  return std::regex_replace(std::regex_replace(out, kDuration, "<T>"), kPadding, "  ");
}

constexpr std::string_view kSkipped =
    "\n(Skipping upload probe. Pass --asset_id to include a real object upload.)\n";

// Basic proxy authentication as "user" with the password "p@ss:w/rd%x-s3cr3t", which a proxy
// variable gives percent-encoded: "user:p%40ss:w%2Frd%25x-s3cr3t@".
constexpr char kBasic[] = "Basic dXNlcjpwQHNzOncvcmQleC1zM2NyM3Q=";

// The fake platform over TLS, with a certificate that the system's roots (SSL_CERT_FILE)
// include; the web application is reached at the front-end address itself.
struct TlsFixture : Fixture {
  explicit TlsFixture(fp::Options o)
      : Fixture({.seeds = {"assets: [{identifier: {id: asset-1}, token: {id: up-1}, name: pc, "
                           "environmentId: {id: env-1}}]\n"},
                 .platform = WithTls(std::move(o))}) {
    webapp = fake->FrontendAddress();
    intake = fake->HttpIntakeUrl();
    grpc_intake = fake->GrpcIntakeAddress();
    env.erase("VEXLO_AUTH_TOKEN");
    env.erase("VEXLO_ENVIRONMENT_ID");
    env["VEXLO_INTAKE_SERVER_ADDRESS"] = intake;
    env["VEXLO_GRPC_INTAKE_SERVER_ADDRESS"] = grpc_intake;
  }

  static fp::Options WithTls(fp::Options o) {
    o.tls = true;
    return o;
  }

  std::string Lines(std::string_view first_verdict, std::string_view third_verdict) const {
    return "Running 4 connectivity probe(s)...\n\n"
           "  [1/4] HTTPS https://" +
           webapp + " ... " + std::string(first_verdict) +
           "\n"
           "  [2/4] gRPC  " +
           webapp +
           " ... OK (<T>)\n"
           "  [3/4] HTTPS " +
           intake + " ... " + std::string(third_verdict) +
           "\n"
           "  [4/4] gRPC  " +
           grpc_intake +
           " ... OK (<T>)\n"
           "\n";
  }

  std::string webapp, intake, grpc_intake;
};

TEST(Connectivity, Probes) {
  TlsFixture google(fp::Options{.tls_organization = "Google Trust Services LLC"});
  // An organisation name long enough to make the table cut the message.
  TlsFixture mitm(fp::Options{.tls_organization = "Corp Inspection Certificate Authority"});
  TlsFixture no_via(
      fp::Options{.tls_organization = "Google Trust Services LLC", .via = "1.1 squid"});
  const std::string issuer_error =
      "TLS cert not issued by Google Trust Services (issuer=\"CN=localhost,O=Corp Inspection "
      "Certificate Authority\"); "
      "possible MITM proxy";
  const std::string via_error =
      "response missing `Via: ... google` header (got \"1.1 squid\"); possible MITM proxy";

  // A run against `platform` whose HTTPS probes give the verdicts `first` and `third` and which
  // prints `table` and ends with `exit_code`, failing with `error` when that is not empty.
  auto probes = [](const std::string& name, const TlsFixture* platform,
                   const std::map<std::string, std::string>& env, const std::string& first,
                   const std::string& third, const std::string& table, int exit_code,
                   const std::string& error) -> RunCase<const TlsFixture*> {
    std::string out = platform->Lines(first, third) + table + std::string(kSkipped);
    std::string err;
    if (!error.empty()) {
      out += "Error running vexlo: " + error + "\n";
      err = "Error: " + error + "\n";
    }
    return {name,
            {"verify", "connectivity", "extra"},
            {exit_code, Normalized(out), err},
            {.env = env},
            platform};
  };
  const RunCase<const TlsFixture*> kCases[] = {
      probes("all pass", &google, {}, "OK (<T>)", "OK (<T>)",
             "RESULT  KIND  ENDPOINT  LATENCY  DETAIL\n"
             "PASS  HTTPS  https://" +
                 google.webapp +
                 "  <T>  \n"
                 "PASS  gRPC  " +
                 google.webapp +
                 "  <T>  \n"
                 "PASS  HTTPS  " +
                 google.intake +
                 "  <T>  \n"
                 "PASS  gRPC  " +
                 google.grpc_intake + "  <T>  \n",
             0, ""),
      probes("a certificate of another issuer", &mitm, {}, "FAIL (<T>): " + issuer_error,
             "FAIL (<T>): " + issuer_error,
             "RESULT  KIND  ENDPOINT  LATENCY  DETAIL\n"
             "FAIL  HTTPS  https://" +
                 mitm.webapp + "  <T>  " + issuer_error.substr(0, 120) +
                 "...\n"
                 "PASS  gRPC  " +
                 mitm.webapp +
                 "  <T>  \n"
                 "FAIL  HTTPS  " +
                 mitm.intake + "  <T>  " + issuer_error.substr(0, 120) +
                 "...\n"
                 "PASS  gRPC  " +
                 mitm.grpc_intake + "  <T>  \n",
             1, "2 required probe(s) failed"),
      probes("insecure skips the issuer check", &mitm, {{"VEXLO_INSECURE", "true"}}, "OK (<T>)",
             "OK (<T>)",
             "RESULT  KIND  ENDPOINT  LATENCY  DETAIL\n"
             "PASS  HTTPS  https://" +
                 mitm.webapp +
                 "  <T>  \n"
                 "PASS  gRPC  " +
                 mitm.webapp +
                 "  <T>  \n"
                 "PASS  HTTPS  " +
                 mitm.intake +
                 "  <T>  \n"
                 "PASS  gRPC  " +
                 mitm.grpc_intake + "  <T>  \n",
             0, ""),
      probes("a proxy's Via header", &no_via, {}, "FAIL (<T>): " + via_error,
             "FAIL (<T>): " + via_error,
             "RESULT  KIND  ENDPOINT  LATENCY  DETAIL\n"
             "FAIL  HTTPS  https://" +
                 no_via.webapp + "  <T>  " + via_error +
                 "\n"
                 "PASS  gRPC  " +
                 no_via.webapp +
                 "  <T>  \n"
                 "FAIL  HTTPS  " +
                 no_via.intake + "  <T>  " + via_error +
                 "\n"
                 "PASS  gRPC  " +
                 no_via.grpc_intake + "  <T>  \n",
             1, "2 required probe(s) failed"),
  };
  ExpectRuns(kCases, [](const RunCase<const TlsFixture*>& c) {
    RunResult r = c.extra->Run(c.args, c.options.env);
    return RunResult{r.exit_code, Normalized(r.out), r.err};
  });
  // The HTTPS probes asked for the front page, and nothing was called over gRPC.
  auto requests = google.fake->Requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].method, fp::kWebPageStep);
  EXPECT_EQ(requests[0].Metadata("User-Agent"), "vexlo-connectivity-verify");
  EXPECT_TRUE(requests[0].tls);
  EXPECT_EQ(requests[1].listener, fp::kHttpIntake);
  EXPECT_EQ(requests[1].http_method, "GET");
}

TEST(Connectivity, UploadProbe) {
  // The upload goes over TLS to the intake that probe 3 reached: every HTTPS client of the
  // program trusts the roots that SSL_CERT_FILE names.
  TlsFixture p(fp::Options{.tls_organization = "Google Trust Services"});
  ASSERT_TRUE(p.intake.starts_with("https://"));
  static const std::regex kUploading(
      "  uploading 1048576 random bytes \\(sha256=([0-9a-f]{64})\\) to asset \"up-1\"\n");

  // Success: one file of 1 MiB with the announced digest and a name of its own.
  RunResult ok = p.Run({"verify", "connectivity", "--asset_id", "up-1"});
  EXPECT_EQ(ok.exit_code, 0) << ok.err;
  std::smatch m;
  ASSERT_TRUE(std::regex_search(ok.out, m, kUploading)) << ok.out;
  const std::string sha256 = m[1];
  const std::string table =
      "RESULT  KIND  ENDPOINT  LATENCY  DETAIL\n"
      "PASS  HTTPS  https://" +
      p.webapp +
      "  <T>  \n"
      "PASS  gRPC  " +
      p.webapp +
      "  <T>  \n"
      "PASS  HTTPS  " +
      p.intake +
      "  <T>  \n"
      "PASS  gRPC  " +
      p.grpc_intake + "  <T>  \n";
  EXPECT_EQ(Normalized(ok.out),
            Normalized(p.Lines("OK (<T>)", "OK (<T>)") + table +
                       "\nasset_id=\"up-1\" provided; running end-to-end upload probe...\n"
                       "  uploading 1048576 random bytes (sha256=" +
                       sha256 +
                       ") to asset \"up-1\"\n"
                       "  upload OK\n"));
  EXPECT_EQ(ok.err, "");
  const fp::State state = p.fake->Snapshot();
  ASSERT_EQ(state.uploads.size(), 1u);
  EXPECT_EQ(state.uploads[0].announced.asset_token, "up-1");
  EXPECT_EQ(state.uploads[0].announced.sha256, sha256);
  EXPECT_EQ(state.uploads[0].announced.size, 1048576u);
  EXPECT_TRUE(std::regex_match(state.uploads[0].announced.file_path,
                               std::regex("vexlo-connectivity-verify-\\d+\\.bin")))
      << state.uploads[0].announced.file_path;
  EXPECT_EQ(state.uploads[0].announced.format, "RAW");
  // The upload request carries no call metadata.
  for (const auto& req : p.fake->Requests(fp::kUploadStep))
    EXPECT_EQ(req.Metadata("authorization"), "");

  // A failed upload fails the command with the upload's error, even with a required probe
  // failing too.
  p.fake->AddFault(fp::kSignedUploadStep, fp::Fault{.http_status = 403, .http_body = "denied"});
  p.fake->AddFault(fp::kWebPageStep, fp::Fault{.delivery = {.drop_connection = true}});
  RunResult bad = p.Run({"verify", "connectivity", "--asset_id", "up-1"});
  EXPECT_EQ(bad.exit_code, 1);
  const std::string out = Normalized(bad.out);
  EXPECT_NE(out.find("  [1/4] HTTPS https://" + p.webapp + " ... FAIL (<T>): Get \"https://" +
                     p.webapp + "\": "),
            std::string::npos)
      << out;
  static const std::regex kFailed(
      "\n  upload FAIL: <[-0-9a-f]{36}> uploading file \"vexlo-connectivity-verify-\\d+\\.bin\" to "
      "signed URL \"[^\"]+\" failed \\(status 403\\): denied\n"
      "Error running vexlo: upload probe failed: <[-0-9a-f]{36}> uploading file "
      "\"vexlo-connectivity-verify-\\d+\\.bin\" to signed URL \"[^\"]+\" failed \\(status 403\\): "
      "denied\n$");
  EXPECT_TRUE(std::regex_search(out, kFailed)) << out;
  EXPECT_NE(bad.err.find("\nError: upload probe failed: <"), std::string::npos) << bad.err;
}

// Probe 3 reached through an HTTP proxy (HTTPS_PROXY): only the intake's own answer counts.
// A proxy that refuses the tunnel, even with a Via header naming google, or that accepts it
// and then drops it, fails the probe with the transport error. The proxy is read as every
// other client reads it: credentials percent-decoded and sent as basic proxy authentication,
// the scheme in any letter case; one that cannot be used fails the probe before any request,
// and its password shows neither in the probe's line nor in the summary.
TEST(Connectivity, HttpsProbeThroughAProxy) {
  TlsFixture p(fp::Options{.tls_organization = "Google Trust Services",
                           .tls_dns_names = {"intake.vexlo-test"}});
  const std::string port = p.intake.substr(p.intake.rfind(':') + 1);
  const std::string intake = "https://intake.vexlo-test:" + port;
  const int intake_port = std::stoi(port);
  base::net::testing::ConnectProxy tunnel({.target_port = intake_port});
  base::net::testing::ConnectProxy refusing(
      {.answer = "HTTP/1.1 403 Forbidden\r\nVia: 1.1 google\r\nContent-Length: 0\r\n\r\n",
       .tunnel = false});
  base::net::testing::ConnectProxy dropping({.tunnel = false});
  base::net::testing::ConnectProxy guarded({.target_port = intake_port, .authorization = kBasic});
  const std::string at = "127.0.0.1:" + std::to_string(guarded.port());
  const std::string unusable = "proxy HTTPS_PROXY=\"http://user:REDACTED@" + at +
                               "\" cannot be used: its user name or password holds an "
                               "unencoded \"@\" (write it as %40)";

  struct Case {
    std::string name;
    base::net::testing::ConnectProxy* proxy;
    std::string third;  // the verdict of probe 3
    int exit_code;
    std::string url = {};            // of the proxy; empty: its own
    std::string authorization = {};  // that the tunnel's request carried
    bool tunnelled = true;
    std::string row = {};  // probe 3's row in the summary; empty: not looked at
  } cases[] = {
      {"a tunnel to the intake", &tunnel, "OK (<T>)", 0},
      {"a refused tunnel", &refusing,
       "FAIL (<T>): Get \"" + intake + "\": CONNECT tunnel failed, response 403", 1},
      {"a tunnel dropped after its 200", &dropping,
       "FAIL (<T>): Get \"" + intake +
           "\": OpenSSL SSL_connect: SSL_ERROR_SYSCALL in connection "
           "to intake.vexlo-test:" +
           port + " ",
       1},
      {"percent-encoded credentials", &guarded, "OK (<T>)", 0,
       "http://user:p%40ss:w%2Frd%25x-s3cr3t@" + at, kBasic},
      {"an upper-case scheme", &guarded, "OK (<T>)", 0,
       "HTTP://user:p%40ss:w%2Frd%25x-s3cr3t@" + at, kBasic, true,
       "PASS  HTTPS  " + intake + "  <T>  \n"},
      {"a raw @ in the password", &guarded, "FAIL (<T>): Get \"" + intake + "\": " + unusable, 1,
       "http://user:p@ss-s3cr3t@" + at, "", false,
       "FAIL  HTTPS  " + intake + "  <T>  " +
           ("Get \"" + intake + "\": " + unusable).substr(0, 120) + "...\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const size_t tunnels = c.proxy->tunnels().size();
    RunResult r = p.Run({"verify", "connectivity"},
                        {{"VEXLO_INTAKE_SERVER_ADDRESS", intake},
                         {"HTTPS_PROXY", c.url.empty() ? c.proxy->Url() : c.url}});
    const std::string lines =
        "Running 4 connectivity probe(s)...\n\n"
        "  [1/4] HTTPS https://" +
        p.webapp +
        " ... OK (<T>)\n"
        "  [2/4] gRPC  " +
        p.webapp +
        " ... OK (<T>)\n"
        "  [3/4] HTTPS " +
        intake + " ... " + c.third +
        "\n"
        "  [4/4] gRPC  " +
        p.grpc_intake + " ... OK (<T>)\n";
    EXPECT_EQ(r.exit_code, c.exit_code);
    EXPECT_TRUE(Normalized(r.out).starts_with(Normalized(lines))) << r.out;
    if (!c.row.empty()) {
      EXPECT_NE(Normalized(r.out).find(Normalized(c.row)), std::string::npos) << r.out;
    }
    EXPECT_EQ(r.err, c.exit_code == 0 ? "" : "Error: 1 required probe(s) failed\n");
    EXPECT_EQ(r.out.find("s3cr3t"), std::string::npos);
    // The loopback endpoints were reached directly; only the intake went through the proxy.
    const std::vector<base::net::testing::ConnectProxy::Request> seen = c.proxy->tunnels();
    ASSERT_EQ(seen.size(), tunnels + (c.tunnelled ? 1 : 0));
    if (c.tunnelled) {
      EXPECT_EQ(seen.back().line, "CONNECT intake.vexlo-test:" + port + " HTTP/1.1");
      EXPECT_EQ(seen.back().authorization, c.authorization);
    }
  }
}

// Every HTTPS client reads the roots the same way: SSL_CERT_DIR serves as SSL_CERT_FILE does,
// for the probes and for the upload.
TEST(Connectivity, RootsFromACertificateDirectory) {
  TlsFixture p(fp::Options{.tls_organization = "Google Trust Services"});
  const std::string dir = p.sb.root() + "/certs";
  std::filesystem::create_directories(dir);
  std::filesystem::copy_file(p.fake->CertificatePath(), dir + "/fake.pem");
  RunResult r = p.Run({"verify", "connectivity", "--asset_id", "up-1"},
                      {{"SSL_CERT_FILE", ""}, {"SSL_CERT_DIR", dir}});
  EXPECT_EQ(r.exit_code, 0) << r.out;
  EXPECT_TRUE(Normalized(r.out).starts_with(Normalized(p.Lines("OK (<T>)", "OK (<T>)")))) << r.out;
  EXPECT_TRUE(r.out.ends_with("  upload OK\n")) << r.out;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(p.fake->Snapshot().uploads.size(), 1u);
}

// An empty gRPC address says so, whatever the transport.
TEST(Connectivity, EmptyGrpcAddress) {
  TlsFixture p(fp::Options{.tls_organization = "Google Trust Services"});
  for (const std::string plaintext : {"true", "false"}) {
    SCOPED_TRACE("plaintext " + plaintext);
    RunResult r = p.Run({"verify", "connectivity", "--grpc_intake_server_address="},
                        {{"VEXLO_PLAINTEXT", plaintext}});
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_NE(r.out.find("  [4/4] gRPC   ... WARN ("), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("): creating gRPC client for : the address is empty\n"), std::string::npos)
        << r.out;
  }
}

TEST(Connectivity, Help) {
  Sandbox sb;
  RunResult group = sb.Run({"verify"});
  EXPECT_EQ(group.exit_code, 0);
  EXPECT_EQ(group.out, "");
  EXPECT_NE(group.err.find(
                "Available Commands:\n"
                "  compatibility Detect locally-installed security tooling that may conflict with "
                "Dravenlok.\n"
                "  connectivity  Verify network connectivity to Dravenlok public endpoints.\n"),
            std::string::npos)
      << group.err;

  RunResult help = sb.Run({"verify", "connectivity", "--help"});
  EXPECT_EQ(help.exit_code, 0);
  EXPECT_TRUE(help.out.starts_with(
      "Probes each public Dravenlok endpoint from this machine to detect proxies, TLS "
      "interception, or firewall blocks."))
      << help.out;
  EXPECT_NE(help.out.find("--asset_id string"), std::string::npos) << help.out;
}

}  // namespace
}  // namespace vexlo::tests::e2e
