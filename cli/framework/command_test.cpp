/*
 * Runs complete command lines through Execute on a small command tree and compares the status, the
 * captured stdout and stderr, and the list of commands whose action ran. NewTree builds that tree,
 * with a recording action that appends to a vector owned by the caller, which has to outlive the
 * tree's use. Exec gives one command line a new tree and packs the outcome into a RunResult,
 * because parsing leaves its values inside the flags. Tests that need the tree itself, to replace
 * an action or ask for suggestions, call NewTree directly, while the validators are tried on a
 * lone command.
 */
#include "cli/framework/command.h"

#include <gtest/gtest.h>

namespace vexlo::cli::framework {
namespace {

// A small tree shaped like the program's: a root with persistent flags, a group, commands
// with and without arguments and a required flag.
std::unique_ptr<Command> NewTree(std::vector<std::string>* ran) {
  auto root = std::make_unique<Command>("vexlo", "The swiss army knife");
  // The root and the auth group get an action that prints usage, which is why naming either one
  // alone succeeds and leaves the usage on stderr.
  root->run = PrintUsageAction;
  // Persistent flags on the root are also accepted after a subcommand's name, as in `auth -p3
  // maintenance`, and show up there under "Global Flags".
  root->PersistentFlags().String("environment_id", "", "", "environment to interact with");
  root->PersistentFlags().Int("parallel", "p", 4, "how many parallel workers to use");

  // The pointer is captured by value, so each command's copy of this action appends to the same
  // vector. Arguments go in angle brackets to keep their boundaries visible: path "vexlo onboard"
  // with the argument "box" is recorded as "vexlo onboard <box>".
  auto record = [ran](Command& cmd, const Args& args) -> Status {
    std::string line = cmd.CommandPath();
    for (const auto& a : args) line += " <" + a + ">";
    ran->push_back(line);
    return {};
  };

  auto auth = std::make_unique<Command>("auth", "Authentication commands");
  auth->run = PrintUsageAction;
  auto login = std::make_unique<Command>("login", "Log in");
  login->run = record;
  // login refuses arguments, while maintenance below sets no validator, so the `-- -h` case can
  // hand it one.
  login->args = ExactArgs(0);
  auth->AddCommand(std::move(login));
  auto maintenance = std::make_unique<Command>("maintenance", "Generate a maintenance token");
  maintenance->run = record;
  auth->AddCommand(std::move(maintenance));
  root->AddCommand(std::move(auth));

  auto config = std::make_unique<Command>("config", "Prints the current configuration");
  // Local to config: the expected usages of the root, auth and onboard don't list it.
  config->Flags().String("type", "", "yaml", "configuration type to print");
  config->run = record;
  root->AddCommand(std::move(config));

  // The first word is the command's name; the rest appears in its usage line but not in the
  // command list or the recorded path.
  auto onboard = std::make_unique<Command>("onboard <ASSET NAME>", "create an asset");
  onboard->args = ExactArgs(1);
  onboard->run = record;
  root->AddCommand(std::move(onboard));

  auto tag = std::make_unique<Command>("tag", "Tag something");
  tag->Flags().String("name", "n", "", "tag name");
  // Makes `tag` fail without a name, while `tag -n x` reaches the action.
  tag->MarkFlagRequired("name");
  tag->run = record;
  root->AddCommand(std::move(tag));

  auto fail = std::make_unique<Command>("fail", "Always fails");
  // Keeps the usage text out of stderr when the action fails, so the expected output is the error
  // line alone.
  fail->silence_usage = true;
  fail->run = [](Command&, const Args&) -> Status { return Fail(errors::New("it broke")); };
  root->AddCommand(std::move(fail));

  auto version = std::make_unique<Command>("version", "Prints out version information");
  version->run = record;
  root->AddCommand(std::move(version));

  auto hidden = std::make_unique<Command>("secret", "Not shown");
  // Hidden from listings and suggestions, yet still runnable by its full name: "secre" suggests
  // nothing, "secret" runs.
  hidden->hidden = true;
  hidden->run = record;
  root->AddCommand(std::move(hidden));
  return root;
}

// What one command line left behind. `ran` stays empty for usage, help and errors, since the
// recording action is the sole writer.
struct RunResult {
  bool ok;
  std::string out, err;
  std::vector<std::string> ran;
};

RunResult Exec(const std::vector<std::string>& words) {
  // Declared before the tree because the tree's actions hold its address; destruction in reverse
  // order then removes the tree first.
  std::vector<std::string> ran;
  auto root = NewTree(&ran);
  base::io::CapturedStreams cap;
  auto st = Execute(*root, words, cap.streams());
  return {static_cast<bool>(st), cap.out(), cap.err(), ran};
}

// Commands come out sorted by name although NewTree adds fail after tag, and the help command and
// -h are supplied by the framework. Help texts align to the widest flag prefix: "
// --environment_id string" has 29 characters, so with three blanks they begin after column 32.
const char kRootUsage[] =
    "Usage:\n"
    "  vexlo [flags]\n"
    "  vexlo [command]\n"
    "\n"
    "Available Commands:\n"
    "  auth    Authentication commands\n"
    "  config  Prints the current configuration\n"
    "  fail    Always fails\n"
    "  help    Help about any command\n"
    "  onboard create an asset\n"
    "  tag     Tag something\n"
    "  version Prints out version information\n"
    "\n"
    "Flags:\n"
    "      --environment_id string   environment to interact with\n"
    "  -h, --help                    help for vexlo\n"
    "  -p, --parallel int            how many parallel workers to use (default 4)\n"
    "\n"
    "Use \"vexlo [command] --help\" for more information about a command.\n";

// Local and global flags are aligned separately, so --help is followed by just three blanks here
// despite the longer flag below it.
const char kAuthUsage[] =
    "Usage:\n"
    "  vexlo auth [flags]\n"
    "  vexlo auth [command]\n"
    "\n"
    "Available Commands:\n"
    "  login       Log in\n"
    "  maintenance Generate a maintenance token\n"
    "\n"
    "Flags:\n"
    "  -h, --help   help for auth\n"
    "\n"
    "Global Flags:\n"
    "      --environment_id string   environment to interact with\n"
    "  -p, --parallel int            how many parallel workers to use (default 4)\n"
    "\n"
    "Use \"vexlo auth [command] --help\" for more information about a command.\n";

// A command without children has no command list and no closing hint, so the text ends with the
// flags.
const char kOnboardUsage[] =
    "Usage:\n"
    "  vexlo onboard <ASSET NAME> [flags]\n"
    "\n"
    "Flags:\n"
    "  -h, --help   help for onboard\n"
    "\n"
    "Global Flags:\n"
    "      --environment_id string   environment to interact with\n"
    "  -p, --parallel int            how many parallel workers to use (default 4)\n";

// An expected empty string asserts that the stream stayed silent, and an empty `ran` that no
// recording action was reached.
TEST(Execute, UsageHelpAndErrors) {
  struct Case {
    std::vector<std::string> words;
    bool ok;
    std::string out, err;
    std::vector<std::string> ran;
  };
  // Two character arrays can't be joined with +, so the texts become std::string before the table
  // appends to them.
  const std::string root_usage = kRootUsage, auth_usage = kAuthUsage, onboard_usage = kOnboardUsage;
  // Some rows turn on how words are skipped or matched. In `-p 3 CONF` the 3 is the flag's value,
  // so CONF is the word taken for a command. An empty word is a prefix of each name and therefore
  // suggests all visible commands, in the order they were added. After `--`, the -h is an ordinary
  // argument and asks for no help. Argument and flag errors print the usage plus one more newline,
  // hence the trailing "\n".
  const Case kCases[] = {
      // Bare root and bare group: usage on stderr, success.
      {{}, true, "", root_usage, {}},
      {{"auth"}, true, "", auth_usage, {}},
      // Help on stdout, whatever the arguments.
      {{"--help"}, true, "The swiss army knife\n\n" + root_usage, "", {}},
      {{"-h"}, true, "The swiss army knife\n\n" + root_usage, "", {}},
      {{"auth", "-h", "bogus"}, true, "Authentication commands\n\n" + auth_usage, "", {}},
      {{"onboard", "a", "b", "-h"}, true, "create an asset\n\n" + onboard_usage, "", {}},
      {{"help", "auth"}, true, "Authentication commands\n\n" + auth_usage, "", {}},
      {{"help"}, true, "The swiss army knife\n\n" + root_usage, "", {}},
      // Unknown first word: suggestions, no usage.
      {{"verison"},
       false,
       "",
       "Error: unknown command \"verison\" for \"vexlo\"\n\nDid you mean this?\n\tversion\n\n"
       "Run 'vexlo --help' for usage.\n",
       {}},
      {{"QUERY"},
       false,
       "",
       "Error: unknown command \"QUERY\" for \"vexlo\"\nRun 'vexlo --help' for usage.\n",
       {}},
      {{"-p", "3", "CONF"},
       false,
       "",
       "Error: unknown command \"CONF\" for \"vexlo\"\n\nDid you mean this?\n\tconfig\n\n"
       "Run 'vexlo --help' for usage.\n",
       {}},
      {{"", "version"},
       false,
       "",
       "Error: unknown command \"\" for \"vexlo\"\n\nDid you mean this?\n\tauth\n\tconfig\n"
       "\tonboard\n\ttag\n\tfail\n\tversion\n\nRun 'vexlo --help' for usage.\n",
       {}},
      {{"secre"},
       false,
       "",
       "Error: unknown command \"secre\" for \"vexlo\"\nRun 'vexlo --help' for usage.\n",
       {}},
      // Under a group likewise, with the group's path and commands.
      {{"auth", "mantenance"},
       false,
       "",
       "Error: unknown command \"mantenance\" for \"vexlo auth\"\n\nDid you mean this?\n"
       "\tmaintenance\n\nRun 'vexlo auth --help' for usage.\n",
       {}},
      {{"auth", "", "login"},
       false,
       "",
       "Error: unknown command \"\" for \"vexlo auth\"\n\nDid you mean this?\n\tlogin\n"
       "\tmaintenance\n\nRun 'vexlo auth --help' for usage.\n",
       {}},
      {{"auth", "-p", "2", "bogus"},
       false,
       "",
       "Error: unknown command \"bogus\" for \"vexlo auth\"\nRun 'vexlo auth --help' for usage.\n",
       {}},
      // Argument and flag errors: the message and the usage.
      {{"onboard"}, false, "", "Error: accepts 1 arg(s), received 0\n" + onboard_usage + "\n", {}},
      {{"onboard", "--parallel=x", "a"},
       false,
       "",
       "Error: invalid argument \"x\" for \"-p, --parallel\" flag: not an integer\n" +
           onboard_usage + "\n",
       {}},
      {{"--version"}, false, "", "Error: unknown flag: --version\n" + root_usage + "\n", {}},
      {{"fail"}, false, "", "Error: it broke\n", {}},
      // Commands found among flags; the rest are arguments.
      {{"-p", "2", "onboard", "box"}, true, "", "", {"vexlo onboard <box>"}},
      {{"--environment_id", "e", "config", "x", "--type=json"}, true, "", "", {"vexlo config <x>"}},
      {{"auth", "-p3", "maintenance", "--", "-h"}, true, "", "", {"vexlo auth maintenance <-h>"}},
      {{"secret"}, true, "", "", {"vexlo secret"}},
      {{"tag", "-n", "x"}, true, "", "", {"vexlo tag"}},
  };
  for (const auto& c : kCases) {
    RunResult r = Exec(c.words);
    // Labels a failure with its command line, since all rows share the same four assertions.
    const std::string what = ::testing::PrintToString(c.words);
    EXPECT_EQ(r.ok, c.ok) << what;
    EXPECT_EQ(r.out, c.out) << what;
    EXPECT_EQ(r.err, c.err) << what;
    EXPECT_EQ(r.ran, c.ran) << what;
  }
}

TEST(Execute, RequiredFlag) {
  RunResult r = Exec({"tag"});
  EXPECT_FALSE(r.ok);
  // Pins just the start of stderr: the message, then the beginning of the tag command's own usage.
  EXPECT_TRUE(
      r.err.starts_with("Error: required flag(s) \"name\" not set\nUsage:\n  vexlo tag "
                        "[flags]\n"))
      << r.err;
}

TEST(Execute, FlagValuesReachTheAction) {
  std::vector<std::string> ran;
  auto root = NewTree(&ran);
  std::string type;
  int64_t parallel = 0;
  // The pointer refers into the tree, which keeps ownership, so replacing the action here changes
  // what Execute will run.
  Command* config = root->FindChild("config");
  config->run = [&](Command& cmd, const Args&) -> Status {
    type = *cmd.Flags().GetString("type");
    // parallel is registered on the root, so it is read from the root's persistent flags, while
    // type comes from the command's own set. The expected 7 differs from both the initial 0 and
    // the default 4.
    parallel = *cmd.Root().PersistentFlags().GetInt("parallel");
    return {};
  };
  base::io::CapturedStreams cap;
  ASSERT_TRUE(Execute(*root, {"config", "--type", "json", "-p7"}, cap.streams()));
  EXPECT_EQ(type, "json");
  EXPECT_EQ(parallel, 7);
}

TEST(Suggestions, DistanceAndPrefixInOrderOfAdding) {
  std::vector<std::string> ran;
  auto root = NewTree(&ran);
  struct Case {
    std::string typed;
    std::vector<std::string> want;
  };
  // "vresion" is two edits from version and matches; "xyz" is three from tag and doesn't. "con" is
  // three letters short of config and matches as a prefix. "fa" finds tag by distance and fail by
  // prefix, with tag first because it was added first. "Auth" shows that case is ignored. "help"
  // finds nothing because Execute, which adds that command, hasn't run on this tree.
  const Case kCases[] = {
      {"vresion", {"version"}}, {"Auth", {"auth"}},      {"con", {"config"}}, {"xyz", {}},
      {"tig", {"tag"}},         {"fa", {"tag", "fail"}}, {"help", {}},
  };
  for (const auto& c : kCases) {
    EXPECT_EQ(root->SuggestionsFor(c.typed), c.want) << c.typed;
  }
}

TEST(Validators, Messages) {
  // The name matters for NoArgs, whose message reports the argument as an unknown command for "x".
  Command cmd("x", "");
  struct Case {
    ArgsValidator v;
    Args args;
    std::string message;  // empty: accepted
  };
  const Case kCases[] = {
      {ExactArgs(1), {"a"}, ""},
      {ExactArgs(1), {"a", "b"}, "accepts 1 arg(s), received 2"},
      {RangeArgs(1, 2), {}, "accepts between 1 and 2 arg(s), received 0"},
      {MinimumNArgs(1), {}, "requires at least 1 arg(s), only received 0"},
      {MaximumNArgs(1), {"a", "b"}, "accepts at most 1 arg(s), received 2"},
      {NoArgs(), {"a"}, "unknown command \"a\" for \"x\""},
      {ArbitraryArgs(), {"a", "b", "c"}, ""},
  };
  for (const auto& c : kCases) {
    auto st = c.v(cmd, c.args);
    // Success maps to the empty string, so one comparison covers both acceptance and the exact
    // error text.
    EXPECT_EQ(st ? "" : st.error().message(), c.message);
  }
}

}  // namespace
}  // namespace vexlo::cli::framework
