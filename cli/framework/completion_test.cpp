/*
 * Tests both completion forms on a small tree: the generated script by running it in a real bash,
 * and the request command by its exact output. For the script, each case is appended as shell code
 * that sets COMP_WORDS and COMP_CWORD, calls the completion function and echoes its answer on one
 * line. All these cases share one bash process, so answers are matched by their order.
 */
#include "cli/framework/completion.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>

#include "cli/framework/command.h"

namespace vexlo::cli::framework {
namespace {

std::unique_ptr<Command> NewTree() {
  auto root = std::make_unique<Command>("vexlo", "root");
  root->run = PrintUsageAction;
  // A boolean and a valued flag side by side: the words after them must be treated differently
  // during completion.
  root->PersistentFlags().Bool("insecure", "", false, "skip verification");
  root->PersistentFlags().Int("parallel", "p", 4, "workers");
  auto auth = std::make_unique<Command>("auth", "Authentication commands");
  auth->run = PrintUsageAction;
  // login and logout share the prefix "lo", so one typed word can have two candidates.
  for (const char* name : {"login", "logout", "maintenance"}) {
    auto c = std::make_unique<Command>(name, std::string("do ") + name);
    c->run = [](Command&, const Args&) -> Status { return {}; };
    auth->AddCommand(std::move(c));
  }
  root->AddCommand(std::move(auth));
  auto config = std::make_unique<Command>("config", "Prints the current configuration");
  config->Flags().String("type", "", "yaml", "configuration type");
  config->run = [](Command&, const Args&) -> Status { return {}; };
  root->AddCommand(std::move(config));
  auto secret = std::make_unique<Command>("secret", "hidden");
  secret->hidden = true;
  secret->run = [](Command&, const Args&) -> Status { return {}; };
  root->AddCommand(std::move(secret));
  return root;
}

std::string RunShell(const std::string& script) {
  const std::string path = ::testing::TempDir() + "/completion_test.sh";
  // The temporary stream is destroyed at the end of this statement, which flushes and closes the
  // file before bash opens it.
  std::ofstream(path) << script;
  std::string out;
  // The two options keep the user's startup files from changing the result. The pipe carries
  // stdout alone.
  FILE* p = popen(("bash --norc --noprofile " + path).c_str(), "r");
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  pclose(p);
  std::remove(path.c_str());
  return out;
}

// Sources the generated script and asks its completion function for each partial line.
TEST(BashCompletion, CompletesCommandsAndFlags) {
  auto root = NewTree();
  base::io::CapturedStreams cap;
  ASSERT_TRUE(Execute(*root, {"--help"}, cap.streams()));  // adds the help command
  struct Case {
    std::vector<std::string> words;  // the last one is being completed
    std::string want;
  };
  // `--help` is expected because of the Execute call above. "--" excludes -p, since compgen
  // matches by prefix. A value position and a hidden command both give an empty line.
  const Case kCases[] = {
      {{"vexlo", ""}, "auth config help"},
      {{"vexlo", "c"}, "config"},
      {{"vexlo", "auth", "lo"}, "login logout"},
      {{"vexlo", "-p", "3", "auth", "m"}, "maintenance"},
      {{"vexlo", "auth", "--"}, "--help --insecure --parallel"},
      {{"vexlo", "config", "--t"}, "--type"},
      {{"vexlo", "config", "--type", ""}, ""},
      {{"vexlo", "se"}, ""},
  };
  std::string script = BashCompletion(*root);
  for (const auto& c : kCases) {
    std::string words;
    // The quotes keep an empty word as an array element, so the index of the last word stays
    // correct.
    for (const auto& w : c.words) words += " '" + w + "'";
    // COMP_CWORD is zero-based, hence the size less one. `[*]` joins the candidates with blanks
    // into a single line.
    script += "COMP_WORDS=(" + words + " ); COMP_CWORD=" + std::to_string(c.words.size() - 1) +
              "; _vexlo; echo \"${COMPREPLY[*]}\"\n";
  }
  std::string want;
  for (const auto& c : kCases) want += c.want + "\n";
  EXPECT_EQ(RunShell(script), want);
}

TEST(CompletionRequest, ListsCandidates) {
  struct Case {
    std::vector<std::string> words;
    std::string out;
  };
  // NewTree adds no `__complete`, so these cases also rely on Execute to provide it. The `-p 2`
  // row checks that flags meant for the completed line aren't consumed by the request command
  // itself.
  const Case kCases[] = {
      {{"__complete", "a"}, "auth\tAuthentication commands\n:4\n"},
      {{"__complete", "auth", "log"}, "login\tdo login\nlogout\tdo logout\n:4\n"},
      {{"__complete", "config", "--t"}, "--type\tconfiguration type\n:4\n"},
      {{"__complete", "config", "--type", ""}, ":0\n"},
      {{"__complete", "-p", "2", "auth", "ma"}, "maintenance\tdo maintenance\n:4\n"},
  };
  for (const auto& c : kCases) {
    // A new tree per case keeps one request from affecting the next.
    auto root = NewTree();
    base::io::CapturedStreams cap;
    ASSERT_TRUE(Execute(*root, c.words, cap.streams()));
    EXPECT_EQ(cap.out(), c.out) << ::testing::PrintToString(c.words);
  }
}

}  // namespace
}  // namespace vexlo::cli::framework
