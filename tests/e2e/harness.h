// End-to-end harness: runs the built vexlo binary the way a user's shell would, in a
// sandbox of its own — a fresh HOME and TMPDIR under a temporary directory, a clean
// environment (PATH, HOME and TMPDIR only, plus what a test gives: no VEXLO_ variables, no
// proxies), standard input from a given text or /dev/null, and a time-out. The result holds
// the exit status and the exact bytes of standard output and standard error.
//
//   Sandbox sb;
//   sb.WriteHomeFile(".config/vexlo/vexlo.yaml", "environment_id: e1\n");
//   RunResult r = sb.Run({"config", "--type", "json"}, {.env = {{"VEXLO_PARALLEL", "4"}}});
//   EXPECT_EQ(r.exit_code, 0);
//
// A process that ends by a signal (but the one a run sends it, RunOptions::signal), or
// outlives its time-out (it is then killed), fails the current test.
//
// Tests reach only this machine: 127.0.0.1, [::1] and localhost. A case that needs a foreign
// host name resolves it itself (base/net/testing/name_server.h) or goes through a test proxy.
//
// Most tests want more: the fake platform running and seeded, and a vexlo that talks to it.
// A Fixture holds both and the environment that points vexlo at the platform:
//
//   Fixture f({.seeds = {kSeed}});
//   f.Write("rules.yar", "rule a { condition: true }");
//   RunResult r = f.Run({"yara", "upload", "rules.yar"}, {{"VEXLO_PARALLEL", "4"}});
//   EXPECT_EQ(r.err,
//             f.FailureText({"yara", "upload"}, R"(failed to upload paths: "rules.yar")"));
//   EXPECT_EQ(f.fake->Requests(fake_platform::kCreateRule).size(), 1u);
//
// A test of many runs writes them as a table of RunCase, each with the status and the texts
// it must give, and checks them all with ExpectRuns:
//
//   const RunCase<> kCases[] = {
//       {"no token", {"query", "ips"}, f.Failure({"query", "ips"}, kNoToken),
//        {.env = {{"VEXLO_AUTH_TOKEN", ""}}}},
//       {"as JSON", {"query", "ips", "--json"}, {0, R"([{"IP":"10.0.0.1"}])", ""}},
//   };
//   ExpectRuns(kCases, [&](const RunCase<>& c) { return f.Run(c.args, {}, c.options); });
#pragma once

#include <gtest/gtest.h>
#include <sys/types.h>

#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tests/fake_platform/fake_platform.h"

namespace vexlo::tests::e2e {

struct RunOptions {
  // Extra environment variables (they may override HOME, TMPDIR and PATH).
  std::map<std::string, std::string> env = {};
  // Standard input; none: /dev/null.
  std::optional<std::string> stdin_text = std::nullopt;
  std::chrono::milliseconds timeout = std::chrono::seconds(60);
  // Working directory; empty: the sandbox's root.
  std::string cwd = {};
  // Standard output: captured when empty, else this file opened for writing ("/dev/full").
  std::string stdout_file = {};
  // Standard output is a pipe whose reader is gone before the program starts.
  bool stdout_closed = false;
  // A signal sent to the program once `signal_after` has passed since it started (0: none).
  // The program gets it at its default action and unblocked, as a shell's foreground job does,
  // and may end by it (RunResult::signal).
  int signal = 0;
  std::chrono::microseconds signal_after{0};
  // Standard output and standard error both on this descriptor, which stays the caller's
  // (neither is captured then); -1: as above.
  int output_fd = -1;
};

struct RunResult {
  int exit_code = -1;  // the exit status; -1 when the process did not exit normally
  std::string out;
  std::string err;
  int signal = 0;  // the signal that ended the process: only ever RunOptions::signal, once sent
  // The largest resident set of the process (of the test program's copy that it began as,
  // too), in KiB.
  long max_rss_kib = 0;
};

// A run at a keyboard: standard input, output and error are one pseudo-terminal, which is
// vexlo's controlling terminal. Once the terminal shows `wait_for`, its local modes are noted,
// and then `typed` is typed (a carriage return is the Enter key) or `signal` is sent to vexlo.
struct TerminalSession {
  std::string wait_for;
  std::string typed = {};
  int signal = 0;
};

struct TerminalResult {
  int exit_code = -1;  // the exit status; -1 when the process did not exit normally
  int signal = 0;      // the signal that ended it, if one did
  std::string shown;   // everything the terminal showed (its line ends are "\r\n")
  // The terminal's local modes (termios c_lflag) when `wait_for` was shown, and after the end.
  unsigned lflag_at_wait = 0;
  unsigned lflag_after = 0;
};

// What a run must give: its exit status, and its standard output and error to the byte. A
// stream left unset is not compared (one that goes to a file, say).
struct Expected {
  int code = 0;
  std::optional<std::string> out = std::nullopt;
  std::optional<std::string> err = std::nullopt;
};

// Checks `r` against `want`, naming `what` in every failure (EXPECT_*, so every field is seen).
void ExpectRun(const RunResult& r, const Expected& want, const std::string& what = {});

// The lines of `text`, sorted: the batch commands print each item's line when it is done, in
// no set order.
std::vector<std::string> SortedLines(const std::string& text);

// The line the entry point adds to standard output when a command fails with `message`.
std::string ErrorLine(const std::string& message);

// What a command gives that fails with `message` and prints its error without the usage.
Expected FailureWithoutUsage(const std::string& message);

// A case of a table of runs: its name (empty: its words name it), the words after "vexlo",
// what the run must give, the options of the run (extra environment, standard input, working
// directory, ...) and whatever else the table's cases differ in.
struct NoExtra {};
template <typename Extra = NoExtra>
struct RunCase {
  std::string name;
  std::vector<std::string> args;
  Expected want;
  RunOptions options = {};
  Extra extra = {};
};

// The name of a case in failure messages: `name`, else "vexlo" and the words of `args`.
std::string CaseName(const std::string& name, const std::vector<std::string>& args);

// Runs every case of `cases` with `run` and checks what it gives against the case's `want`.
// `run` gives the result to compare (a test may put texts that change from run to run in a
// stable form there) and may check more of the case itself: every failure, of its checks too,
// names the case.
template <typename Cases, typename Run>
void ExpectRuns(const Cases& cases, const Run& run) {
  for (const auto& c : cases) {
    SCOPED_TRACE(CaseName(c.name, c.args));
    ExpectRun(run(c), c.want);
  }
}

// The path of the vexlo binary under test.
std::string VexloPath();

class Sandbox {
 public:
  Sandbox();
  ~Sandbox();
  Sandbox(const Sandbox&) = delete;
  Sandbox& operator=(const Sandbox&) = delete;

  const std::string& root() const { return root_; }
  const std::string& home() const { return home_; }
  const std::string& tmp() const { return tmp_; }
  // <home>/.config/vexlo
  std::string ConfigDir() const { return home_ + "/.config/vexlo"; }

  // Writes a file under the home directory (parents created) with the given mode.
  void WriteHomeFile(const std::string& relative, const std::string& content,
                     mode_t mode = 0644) const;
  // The content of a file; empty when it cannot be read.
  static std::string ReadFile(const std::string& path);

  // Runs vexlo with `args` (the program name is added).
  RunResult Run(const std::vector<std::string>& args, const RunOptions& options = {}) const;
  // Runs any program (argv[0] is the path) in the same sandboxed environment.
  RunResult RunProgram(const std::vector<std::string>& argv, const RunOptions& options = {}) const;
  // Runs vexlo with `args` on a terminal of its own (`options` gives the environment, the
  // working directory and the time-out). Waiting for `wait_for` longer than the time-out fails
  // the current test.
  TerminalResult RunOnTerminal(const std::vector<std::string>& args, const TerminalSession& session,
                               const RunOptions& options = {}) const;

 private:
  // The environment of a run: PATH, HOME, TMPDIR, the sanitizers' options and `extra`.
  std::vector<std::string> Environment(const std::map<std::string, std::string>& extra) const;

  std::string root_, home_, tmp_;
};

struct FixtureOptions {
  // YAML seeds given to the platform in order once it runs.
  std::vector<std::string_view> seeds = {};
  fake_platform::Options platform = {};
};

// The fake platform, started and seeded, and a sandbox whose vexlo talks to it. Start-up and
// seed failures fail the current test.
class Fixture {
 public:
  explicit Fixture(const FixtureOptions& options = {});
  Fixture(const Fixture&) = delete;
  Fixture& operator=(const Fixture&) = delete;

  // Runs vexlo with `args` in the sandbox's root (or `options.cwd`): the environment is `env`
  // with `extra` laid over it and then `options.env`.
  RunResult Run(const std::vector<std::string>& args,
                const std::map<std::string, std::string>& extra = {},
                RunOptions options = {}) const;

  // Runs vexlo on a terminal (Sandbox::RunOnTerminal) with the environment as for Run.
  TerminalResult RunOnTerminal(const std::vector<std::string>& args,
                               const TerminalSession& session) const;

  // The usage part of a command's help, as run in `cwd` (empty: the sandbox's root).
  std::string Usage(std::vector<std::string> command, const std::string& cwd = {}) const;
  // What the framework prints on the error stream when `command` fails with `message`: the
  // error line and the usage.
  std::string FailureText(const std::vector<std::string>& command, const std::string& message,
                          const std::string& cwd = {}) const;
  // What a run of `command` gives that prints `out` and `err` and then fails with `message`:
  // status 1, the entry point's error line after `out`, FailureText after `err`.
  Expected Failure(const std::vector<std::string>& command, const std::string& message,
                   const std::string& out = {}, const std::string& err = {}) const;

  // Files under the sandbox's root, the working directory of every run; parents are created.
  void Write(const std::string& relative, std::string_view content) const;
  std::string Read(const std::string& relative) const;
  void Mkdir(const std::string& relative) const;
  // Writes the configuration file (<home>/.config/vexlo/vexlo.yaml), and the credentials file
  // with mode 0600.
  void WriteConfig(const std::string& content) const;
  void WriteCredentials(const std::string& content) const;

  std::unique_ptr<fake_platform::FakePlatform> fake;
  Sandbox sb;
  // The environment of every run. At start: the platform's front end (in plain text, or over
  // TLS trusting the platform's certificate when the platform has TLS), the token tok-1 and
  // the environment env-1.
  std::map<std::string, std::string> env;
};

}  // namespace vexlo::tests::e2e
