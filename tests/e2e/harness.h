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
// A process that ends by a signal, or outlives its time-out (it is then killed), fails the
// current test.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace vexlo::tests::e2e {

struct RunOptions {
  // Extra environment variables (they may override HOME, TMPDIR and PATH).
  std::map<std::string, std::string> env = {};
  // Standard input; none: /dev/null.
  std::optional<std::string> stdin_text = std::nullopt;
  std::chrono::milliseconds timeout = std::chrono::seconds(60);
  // Working directory; empty: the sandbox's root.
  std::string cwd = {};
};

struct RunResult {
  int exit_code = -1;  // the exit status; -1 when the process did not exit normally
  std::string out;
  std::string err;
};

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
  void WriteHomeFile(const std::string& relative, const std::string& content, mode_t mode = 0644);
  // The content of a file; empty when it cannot be read.
  static std::string ReadFile(const std::string& path);

  // Runs vexlo with `args` (the program name is added).
  RunResult Run(const std::vector<std::string>& args, const RunOptions& options = {}) const;
  // Runs any program (argv[0] is the path) in the same sandboxed environment.
  RunResult RunProgram(const std::vector<std::string>& argv, const RunOptions& options = {}) const;

 private:
  std::string root_, home_, tmp_;
};

}  // namespace vexlo::tests::e2e
