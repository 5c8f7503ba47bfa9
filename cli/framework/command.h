// Our command framework: a tree of commands, each with a use line, help texts, an action, an
// argument validator and flags (its own and persistent ones that its sub-commands inherit).
// Execute() finds the command a command line names, parses its flags, prints help, usage and
// errors the way the user sees them, and runs the action. A command's action comes from Bind
// (bind.h), which hands its flags and arguments to the command's run function through an
// options struct; a group's action prints its usage.
//
//   struct ConfigOptions {
//     std::string type = "yaml";
//   };
//   Status RunConfig(const ConfigOptions& opts, base::io::Streams& streams);
//
//   auto root = std::make_unique<Command>("vexlo", "The swiss army knife of Dravenlok");
//   root->run = PrintUsageAction;
//   auto config = std::make_unique<Command>("config", "Prints the current configuration");
//   config->args = NoArgs();
//   auto& opts = Bind<ConfigOptions>(*config, {}, RunConfig);
//   config->Flags().StringVar(&opts.type, "type", "", opts.type, "configuration type to print");
//   root->AddCommand(std::move(config));
//   if (!Execute(*root, args, streams)) return 1;
//
// Everything a command prints goes through the root's Streams; standard output is flushed
// before standard error is written, so merged output keeps its order.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/errors/errors.h"
#include "base/io/streams.h"
#include "cli/framework/flags.h"

namespace vexlo::cli::framework {

class Command;

using Args = std::vector<std::string>;
// A command's action: the command itself (for its flags, streams and usage) and its
// arguments, the words left after the command names and the flags.
using Action = std::function<Status(Command& cmd, const Args& args)>;
using ArgsValidator = std::function<Status(const Command& cmd, const Args& args)>;

// Argument-count validators.
ArgsValidator ExactArgs(int n);             // "accepts %d arg(s), received %d"
ArgsValidator RangeArgs(int min, int max);  // "accepts between %d and %d arg(s), received %d"
ArgsValidator MinimumNArgs(int n);          // "requires at least %d arg(s), only received %d"
ArgsValidator MaximumNArgs(int n);          // "accepts at most %d arg(s), received %d"
ArgsValidator NoArgs();                     // "unknown command %q for %q"
ArgsValidator ArbitraryArgs();

// The action of a group: print the command's usage on standard error and succeed.
Status PrintUsageAction(Command& cmd, const Args& args);

class Command {
 public:
  // `use` is the use line: the command's name first, then whatever describes its arguments
  // ("onboard <ASSET NAME>"). Every command gets a "-h, --help" flag.
  Command(std::string use, std::string short_text, std::string long_text = "");
  Command(const Command&) = delete;
  Command& operator=(const Command&) = delete;

  Action run;                  // empty: the command only groups others
  ArgsValidator args;          // empty: any arguments (but see Execute for the root)
  bool hidden = false;         // left out of usage, suggestions and completion
  bool silence_usage = false;  // a failure prints only the "Error:" line
  // A failure of the action prints only the "Error:" line; flag and argument errors, the
  // framework's, are still followed by the usage.
  bool silence_action_usage = false;
  bool disable_flag_parsing = false;  // every word after the command is an argument

  const std::string& use() const { return use_; }
  const std::string& short_text() const { return short_; }
  const std::string& long_text() const { return long_; }
  void set_long_text(std::string text) { long_ = std::move(text); }

  // Adds a sub-command; the last added with a name wins lookups.
  Command& AddCommand(std::unique_ptr<Command> cmd);
  void RemoveCommand(std::string_view name);
  // Sub-commands in the order they were added.
  const std::vector<std::unique_ptr<Command>>& commands() const { return children_; }
  Command* FindChild(std::string_view name) const;
  Command* parent() const { return parent_; }
  Command& Root();

  // The command's own flags, and its persistent flags, which every sub-command inherits.
  FlagSet& Flags() { return flags_; }
  FlagSet& PersistentFlags() { return persistent_; }
  const FlagSet& Flags() const { return flags_; }
  const FlagSet& PersistentFlags() const { return persistent_; }
  // Every flag that applies to this command: its own, its persistent ones, then those
  // inherited from its ancestors, nearest first.
  FlagView AllFlags() const;
  // Marks a flag (own or persistent) as required: the command fails when it is not given.
  void MarkFlagRequired(std::string_view name);

  // The first word of the use line.
  std::string Name() const;
  // The names from the root down to this command, separated by blanks ("vexlo auth login").
  std::string CommandPath() const;
  // The parent's command path, a blank and the use line, with " [flags]" when the command
  // has flags.
  std::string UseLine() const;
  bool Runnable() const { return static_cast<bool>(run); }
  // Not hidden, and has an action or sub-commands that are available; the framework's help
  // command is never "available".
  bool IsAvailable() const;
  bool HasAvailableSubCommands() const;

  std::string UsageString() const;
  // The long text (else the short text) without trailing white space, a blank line, and the
  // usage text.
  std::string HelpString() const;

  // The streams of the command line being executed (those of the root).
  base::io::Streams& streams();
  void set_streams(base::io::Streams* s) { streams_ = s; }

  // Prints the usage on standard error, the help on standard output.
  Status PrintUsage();
  Status PrintHelp();

  // Suggestions for a mistyped sub-command name, in the order the commands were added.
  std::vector<std::string> SuggestionsFor(std::string_view typed) const;

 private:
  friend Status Execute(Command& root, const Args& words, base::io::Streams& streams);

  std::string use_;
  std::string short_;
  std::string long_;
  Command* parent_ = nullptr;
  std::vector<std::unique_ptr<Command>> children_;
  FlagSet flags_;
  FlagSet persistent_;
  base::io::Streams* streams_ = nullptr;
  bool is_help_command_ = false;
};

// Runs the command line `words` (without the program name) on the tree under `root`: adds
// the `help` command and the hidden completion-request command to the root, finds the
// command, parses flags, prints help on standard output for -h/--help, validates arguments
// and required flags and runs the action. A failure is printed ("Error: <message>" and,
// unless silenced, the usage, on standard error) and returned.
Status Execute(Command& root, const Args& words, base::io::Streams& streams);

// The text that the command line `words` gives the flag `name` of the command it names (the
// last one, when given more than once; "--name value", "--name=value" or the shorthand
// alone before its value), read the way Execute parses it but without setting anything, or
// nothing when the line does not give it. It lets a program act on one flag before the
// whole line runs.
std::optional<std::string> FlagValueOnLine(Command& root, const Args& words, std::string_view name);

// The name of the hidden command that shells call to ask for completions.
inline constexpr std::string_view kCompletionRequestCmd = "__complete";

}  // namespace vexlo::cli::framework
