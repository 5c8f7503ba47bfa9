// The root command as the user meets it: usage, help, unknown commands, flag errors,
// version and completion.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "tests/e2e/global_flags.h"
#include "tests/e2e/harness.h"

namespace vexlo::tests::e2e {
namespace {

// The root's own flags: the global flags and its help flag, in the order of their long names,
// the help flag's text in the column of the others'.
std::string RootFlags() {
  std::istringstream lines(kGlobalFlags.substr(kGlobalFlags.find('\n') + 1));
  std::vector<std::string> flags;
  for (std::string line; std::getline(lines, line);) flags.push_back(line + "\n");
  static const std::regex kNameColumn("^ *(-\\w, )?--\\w+( \\w+)? +");
  std::smatch m;
  std::string help = "  -h, --help";
  if (!flags.empty() && std::regex_search(flags.front(), m, kNameColumn)) {
    help.resize(static_cast<size_t>(m.length(0)), ' ');
  }
  const auto after = std::ranges::find_if(
      flags, [](const std::string& f) { return f.substr(f.find("--")) > "--help"; });
  flags.insert(after, help + "help for vexlo\n");
  std::string out;
  for (const std::string& f : flags) out += f;
  return out;
}

// The usage of the root command, with its list of commands in place of $COMMANDS: that
// list grows with the command groups and is checked on its own (RootCommandList).
const std::string kRootUsage =
    "Usage:\n"
    "  vexlo [flags]\n"
    "  vexlo [command]\n"
    "\n"
    "Available Commands:\n"
    "$COMMANDS"
    "\n"
    "Flags:\n" +
    RootFlags() +
    "\n"
    "Use \"vexlo [command] --help\" for more information about a command.\n";

const std::string kConfigUsage =
    "Usage:\n"
    "  vexlo config [flags]\n"
    "\n"
    "Flags:\n"
    "  -h, --help          help for config\n"
    "      --type string   configuration type to print: json, toml, yaml, yml, properties, "
    "props, prop, hcl, tfvars, dotenv, env or ini (default \"yaml\")\n"
    "\n" +
    kGlobalFlags;

const std::string kVersionUsage =
    "Usage:\n"
    "  vexlo version [flags]\n"
    "\n"
    "Flags:\n"
    "  -h, --help   help for version\n"
    "\n" +
    kGlobalFlags;

std::string Unknown(const std::string& word, const std::string& suggestions,
                    const std::string& path = "vexlo") {
  std::string msg = "unknown command \"" + word + "\" for \"" + path + "\"";
  if (!suggestions.empty()) msg += "\n\nDid you mean this?\n" + suggestions;
  return msg;
}

// What a word that names no command of `path` gives: the error with its suggestions and the
// hint to ask for help, on standard error without the usage, and the entry point's line.
Expected UnknownCommand(const std::string& word, const std::string& suggestions,
                        const std::string& path = "vexlo") {
  const std::string message = Unknown(word, suggestions, path);
  return {1, ErrorLine(message), "Error: " + message + "\nRun '" + path + " --help' for usage.\n"};
}

// The usage texts show the default worker count, which is the machine's: compare them with
// that count written as 8, and with the root's command list written as $COMMANDS.
std::string Normalized(std::string text) {
  text = WithWorkersAs8(text);
  const std::string head = "Usage:\n  vexlo [flags]\n  vexlo [command]\n\nAvailable Commands:\n";
  if (size_t at = text.find(head); at != std::string::npos) {
    const size_t start = at + head.size();
    const size_t end = text.find("\n\n", start);
    if (end != std::string::npos) text.replace(start, end + 1 - start, "$COMMANDS");
  }
  return text;
}

// The commands the root lists: sorted, padded to the longest name, `help` among them.
TEST(Root, RootCommandList) {
  Sandbox sb;
  const std::string usage = sb.Run({}).err;
  const std::string head = "Available Commands:\n";
  const size_t start = usage.find(head) + head.size();
  std::string block = usage.substr(start, usage.find("\n\n", start) + 1 - start);
  std::vector<std::string> lines;
  for (size_t at = 0; at < block.size();) {
    const size_t nl = block.find('\n', at);
    lines.push_back(block.substr(at, nl - at));
    at = nl + 1;
  }
  size_t width = 0;
  std::vector<std::string> names;
  for (const auto& l : lines) {
    ASSERT_TRUE(l.starts_with("  ")) << l;
    names.push_back(l.substr(2, l.find(' ', 2) - 2));
    width = std::max(width, names.back().size());
  }
  EXPECT_TRUE(std::is_sorted(names.begin(), names.end()));
  for (size_t i = 0; i < lines.size(); ++i) {
    EXPECT_EQ(lines[i].find_first_not_of(' ', 2 + names[i].size()), 2 + width + 1) << lines[i];
  }
  for (const std::string want :
       {"  completion Generates bash completion scripts",
        "  config     Prints the current configuration", "  help       Help about any command",
        "  version    Prints out version information"}) {
    EXPECT_NE(std::find(lines.begin(), lines.end(), want), lines.end()) << want;
  }
  EXPECT_EQ(std::find(names.begin(), names.end(), "__complete"), names.end());
}

// The root's commands in the order they were added, as suggestions.
const std::string kEveryCommand =
    "\tauth\n\tconfig\n\tcorumbel\n\tobjects\n\tonboard\n\tquery\n\ttags\n\tverify\n\tyara\n"
    "\tcompletion\n\tversion\n";

TEST(Root, UsageHelpAndErrors) {
  const std::string help = "The swiss army knife of Dravenlok\n\n" + kRootUsage;
  const RunCase<> kCases[] = {
      // No words: the usage on standard error, success.
      {{}, {}, {0, "", kRootUsage}},
      // Help on standard output.
      {{}, {"--help"}, {0, help, ""}},
      {{}, {"-h"}, {0, help, ""}},
      {{}, {"help"}, {0, help, ""}},
      {{},
       {"config", "-h", "extra", "words"},
       {0, "Prints the current configuration\n\n" + kConfigUsage, ""}},
      {{}, {"help", "version"}, {0, "Prints out version information\n\n" + kVersionUsage, ""}},
      // An unknown first word: the error, the hint, no usage; the entry point's line.
      {{}, {"verison"}, UnknownCommand("verison", "\tversion\n")},
      {{}, {"CONFIG"}, UnknownCommand("CONFIG", "\tconfig\n")},
      {{}, {"confgi"}, UnknownCommand("confgi", "\tconfig\n")},
      {{}, {"-p", "2", "bogus", "config"}, UnknownCommand("bogus", "")},
      // An empty word names no command; every command begins with it.
      {{}, {""}, UnknownCommand("", kEveryCommand)},
      {{}, {"", "version"}, UnknownCommand("", kEveryCommand)},
      // Flag errors: the message and the command's usage.
      {{},
       {"--version"},
       {1, "Error running vexlo: unknown flag: --version\n",
        "Error: unknown flag: --version\n" + kRootUsage + "\n"}},
      {{},
       {"config", "--type"},
       {1, "Error running vexlo: flag needs an argument: --type\n",
        "Error: flag needs an argument: --type\n" + kConfigUsage + "\n"}},
      {{},
       {"-p=abc", "version"},
       {1,
        "Error running vexlo: invalid argument \"abc\" for \"-p, --parallel\" flag: not an "
        "integer\n",
        "Error: invalid argument \"abc\" for \"-p, --parallel\" flag: not an integer\n" +
            kVersionUsage + "\n"}},
      {{},
       {"version", "-x"},
       {1, "Error running vexlo: unknown shorthand flag: 'x' in -x\n",
        "Error: unknown shorthand flag: 'x' in -x\n" + kVersionUsage + "\n"}},
  };
  Sandbox sb;
  ExpectRuns(kCases, [&](const RunCase<>& c) {
    RunResult r = sb.Run(c.args);
    return RunResult{r.exit_code, Normalized(r.out), Normalized(r.err)};
  });
}

// A group run bare prints its usage; a word that names none of its commands fails as an
// unknown word under the root does, with the group's path and commands.
TEST(Root, Groups) {
  Sandbox sb;
  RunResult bare = sb.Run({"query"});
  EXPECT_EQ(bare.exit_code, 0);
  EXPECT_EQ(bare.out, "");
  EXPECT_TRUE(
      bare.err.starts_with("Usage:\n  vexlo query [flags]\n  vexlo query [command]\n\n"
                           "Available Commands:\n"))
      << bare.err;
  EXPECT_EQ(bare.err.find("\n  help "), std::string::npos) << "only the root lists help";
  EXPECT_TRUE(
      bare.err.ends_with("Use \"vexlo query [command] --help\" for more information "
                         "about a command.\n"))
      << bare.err;

  const RunCase<> kCases[] = {
      {{}, {"query", "asets"}, UnknownCommand("asets", "\tassets\n", "vexlo query")},
      {{}, {"query", "bogus"}, UnknownCommand("bogus", "", "vexlo query")},
      // Flags may stand before the word; every suggestion is a command of the group.
      {{},
       {"-p", "2", "tags", "--environment_id", "e", "lst"},
       UnknownCommand("lst", "\tlist\n", "vexlo tags")},
      {{}, {"objects", "filter", "nosuch"}, UnknownCommand("nosuch", "", "vexlo objects filter")},
      {{},
       {"objects", "", "download"},
       UnknownCommand("", "\tdownload\n\tupload\n\tdetonate\n\tfilter\n", "vexlo objects")},
      {{},
       {"objects", "filter", "creat", "x", "y"},
       UnknownCommand("creat", "\tcreate\n", "vexlo objects filter")},
  };
  ExpectRuns(kCases, [&](const RunCase<>& c) { return sb.Run(c.args); });

  // Help needs no settings; too many arguments fail with the usage.
  RunResult help = sb.Run({"query", "assets", "--help"});
  EXPECT_EQ(help.exit_code, 0);
  EXPECT_NE(help.out.find("\nUsage:\n  vexlo query assets"), std::string::npos) << help.out;
  EXPECT_EQ(help.err, "");
  RunResult many = sb.Run({"query", "assets", "a", "b"});
  EXPECT_EQ(many.exit_code, 1);
  EXPECT_EQ(many.out, "Error running vexlo: accepts between 0 and 1 arg(s), received 2\n");
  EXPECT_TRUE(
      many.err.starts_with("Error: accepts between 0 and 1 arg(s), received 2\nUsage:\n"
                           "  vexlo query assets"))
      << many.err;
  EXPECT_TRUE(WithWorkersAs8(many.err).ends_with("\n" + kGlobalFlags + "\n")) << many.err;
}

TEST(Root, Version) {
  Sandbox sb;
  const std::regex kText(
      "vexlo is a command line tool for interacting with https://dravenlok\\.com\\.\n\n"
      "Version: 0\\.0\\.11 \\([0-9a-f]{7}\\)\n");
  RunResult plain = sb.Run({"version"});
  EXPECT_EQ(plain.exit_code, 0);
  EXPECT_TRUE(std::regex_match(plain.out, kText)) << plain.out;
  EXPECT_EQ(plain.err, "");
  // Any argument moves the same text to standard error.
  RunResult with_arg = sb.Run({"version", "please"});
  EXPECT_EQ(with_arg.exit_code, 0);
  EXPECT_EQ(with_arg.out, "");
  EXPECT_EQ(with_arg.err, plain.out);
}

TEST(Root, CompletionScriptCompletesTheTree) {
  Sandbox sb;
  RunResult script = sb.Run({"completion", "ignored"});
  ASSERT_EQ(script.exit_code, 0);
  ASSERT_EQ(script.err, "");
  sb.WriteHomeFile("completion.bash", script.out);
  struct Case {
    std::string words;  // COMP_WORDS; the last is being completed
    std::string want;
  };
  const Case kCases[] = {
      {"vexlo comp", "completion"},          {"vexlo conf", "config"},
      {"vexlo config --t", "--type"},        {"vexlo -p 2 con", "config"},
      {"vexlo version --pl", "--plaintext"},
  };
  std::string shell = ". " + sb.home() + "/completion.bash\n";
  for (const auto& c : kCases) {
    shell += "COMP_WORDS=(" + c.words +
             "); COMP_CWORD=$(( ${#COMP_WORDS[@]} - 1 )); _vexlo; "
             "echo \"${COMPREPLY[*]}\"\n";
  }
  RunResult r = sb.RunProgram({"/bin/bash", "--norc", "--noprofile", "-c", shell});
  std::string want;
  for (const auto& c : kCases) want += c.want + "\n";
  EXPECT_EQ(r.out, want);
  EXPECT_EQ(r.err, "");

  RunResult help = sb.Run({"completion", "--help"});
  EXPECT_EQ(help.exit_code, 0);
  EXPECT_TRUE(help.out.starts_with(
      "If you're installing from the .deb you do not need to do this, autocomplete\nshould just "
      "work."))
      << help.out;
  EXPECT_NE(help.out.find("\n\nTo load completion run\n\n. <(vexlo completion)\n\nTo configure "
                          "your bash shell to load completions for each session add to your "
                          "bashrc\n\n# ~/.bashrc or ~/.profile\n. <(vexlo completion)\n\nUsage:\n"
                          "  vexlo completion [flags]\n"),
            std::string::npos)
      << help.out;
}

// The target directory of both download commands completes directory names alone, in a
// directory holding files and directories.
TEST(Root, CompletionOffersDirectoriesForTheTargetDirectory) {
  Sandbox sb;
  RunResult script = sb.Run({"completion"});
  ASSERT_EQ(script.exit_code, 0);
  sb.WriteHomeFile("completion.bash", script.out);
  const std::string dir = sb.root() + "/work";
  for (const char* d : {"sub1", "sub2", "sub1/inner"}) {
    std::filesystem::create_directories(dir + "/" + d);
  }
  for (const char* f : {"alpha.txt", "beta.list", "sub3"}) std::ofstream(dir + "/" + f) << "x";
  struct Case {
    std::vector<std::string> words;  // COMP_WORDS; the last is being completed
    std::string want;                // COMPREPLY, sorted
  };
  const Case kCases[] = {
      {{"vexlo", "objects", "download", "-t", ""}, "sub1 sub2"},
      {{"vexlo", "objects", "download", "--target_directory", "s"}, "sub1 sub2"},
      {{"vexlo", "objects", "download", "-p", "2", "-t", "sub1/"}, "sub1/inner"},
      {{"vexlo", "objects", "download", "--target_directory", "=", ""}, "sub1 sub2"},
      {{"vexlo", "objects", "download", "--target_directory", "="}, "sub1 sub2"},
      {{"vexlo", "yara", "download", "-t", "su"}, "sub1 sub2"},
      {{"vexlo", "yara", "download", "-f", "--target_directory", "a"}, ""},
      // Other values are left to the shell's own file-name completion.
      {{"vexlo", "objects", "download", "-f", ""}, ""},
      {{"vexlo", "objects", "download", "-t", "sub1", ""}, ""},
  };
  std::string shell = ". " + sb.home() + "/completion.bash\n";
  for (const auto& c : kCases) {
    std::string words;
    for (const auto& w : c.words) words += " '" + w + "'";
    shell += "COMP_WORDS=(" + words + " ); COMP_CWORD=" + std::to_string(c.words.size() - 1) +
             "; _vexlo; printf '%s\\n' \"${COMPREPLY[@]}\" | sort | paste -sd ' '\n";
  }
  RunResult r = sb.RunProgram({"/bin/bash", "--norc", "--noprofile", "-c", shell}, {.cwd = dir});
  std::string want;
  for (const auto& c : kCases) want += c.want + "\n";
  EXPECT_EQ(r.out, want);
  EXPECT_EQ(r.err, "");

  // Asked of the program itself, the value of the flag is a directory name (16).
  for (const char* group : {"objects", "yara"}) {
    RunResult req = sb.Run({"__complete", group, "download", "-t", "s"}, {.cwd = dir});
    EXPECT_EQ(req.out, ":16\n") << group;
  }
  RunResult req = sb.Run({"__complete", "objects", "download", "--file", ""}, {.cwd = dir});
  EXPECT_EQ(req.out, ":0\n");
}

TEST(Root, CompletionRequest) {
  Sandbox sb;
  RunResult r = sb.Run({"__complete", "con"});
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.out, "config\tPrints the current configuration\n:4\n");
  r = sb.Run({"__complete", "config", "--ty"});
  EXPECT_EQ(r.out,
            "--type\tconfiguration type to print: json, toml, yaml, yml, properties, props, prop, "
            "hcl, tfvars, dotenv, env or ini\n:4\n");
}

}  // namespace
}  // namespace vexlo::tests::e2e
