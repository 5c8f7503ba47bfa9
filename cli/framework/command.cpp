/*
 * Builds the command tree and runs command lines on it. Execute walks down from the root along the
 * command words, parses the remaining words against the flags of the command it reached, then
 * checks help, arguments and required flags before calling the action. The walk, the
 * unknown-command check and FlagValueOnLine share one rule for which words are flag values, so
 * they split a line alike. Output streams are kept at the root and looked up through the parent
 * links, so a command must be attached to its tree to print to the right place and to see
 * inherited flags.
 */
#include "cli/framework/command.h"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>

#include "base/text/strutils/strutils.h"
#include "cli/framework/completion.h"

namespace vexlo::cli::framework {
namespace {

using base::text::Lower;

// Edit distance (insertions, deletions, substitutions) of the lower-cased texts.
size_t Levenshtein(std::string_view a_in, std::string_view b_in) {
  const std::string a = Lower(a_in), b = Lower(b_in);
  // Two rows are enough: `prev` holds the distances from the first i-1 characters of `a` to every
  // prefix of `b`, and `cur` those from the first i. Swapped letters cost 2, so "shwo" is 2 away
  // from "show".
  std::vector<size_t> prev(b.size() + 1), cur(b.size() + 1);
  for (size_t j = 0; j <= b.size(); ++j) prev[j] = j;
  for (size_t i = 1; i <= a.size(); ++i) {
    cur[0] = i;
    for (size_t j = 1; j <= b.size(); ++j) {
      const size_t cost = a[i - 1] == b[j - 1] ? 0 : 1;
      cur[j] = std::min({prev[j] + 1, cur[j - 1] + 1, prev[j - 1] + cost});
    }
    std::swap(prev, cur);
  }
  // The last swap left the finished row in `prev`. With an empty `a` the loop never ran, and this
  // is the initial b.size(), all insertions.
  return prev[b.size()];
}

// The flag takes its value from the next word when written "--name" or "-x" alone.
bool TakesNextWord(const FlagView& flags, std::string_view word) {
  if (word.find('=') != std::string_view::npos) return false;
  if (word.starts_with("--")) {
    Flag* f = flags.Lookup(word.substr(2));
    // An unknown flag is taken to need a value, so in "--typo show" the word "show" is not read as
    // a command. A flag with a no_opt_default can stand alone and leaves the next word be.
    return !f || f->no_opt_default.empty();
  }
  // Just a dash and one letter qualify; longer words such as "-xy", and a lone "-", never claim
  // the next word.
  if (word.size() == 2 && word[0] == '-') {
    Flag* f = flags.LookupShorthand(word.substr(1));
    return !f || f->no_opt_default.empty();
  }
  return false;
}

// The index in `words` of the first word that is not a flag or a flag's value, or npos.
// An empty word counts: it names no command, so the walk down the tree stops at it.
size_t FirstCommandWord(const Command& cmd, const Args& words) {
  // Which words are flag values depends on the flags `cmd` knows, so the answer can change as the
  // walk goes deeper.
  const FlagView flags = cmd.AllFlags();
  for (size_t i = 0; i < words.size(); ++i) {
    const std::string& w = words[i];
    if (w == "--") return std::string::npos;
    if (w.starts_with("-")) {
      if (TakesNextWord(flags, w)) ++i;
      continue;
    }
    return i;
  }
  return std::string::npos;
}

// The words of `words` that are not flags or flag values.
std::vector<std::string> NonFlagWords(const Command& cmd, const Args& words) {
  std::vector<std::string> out;
  const FlagView flags = cmd.AllFlags();
  for (size_t i = 0; i < words.size(); ++i) {
    const std::string& w = words[i];
    // Words after "--" are left out here, so they are never reported as an unknown command at the
    // root.
    if (w == "--") break;
    if (w.starts_with("-")) {
      if (TakesNextWord(flags, w)) ++i;
      continue;
    }
    out.push_back(w);
  }
  return out;
}

// `cmd` points into the tree and is never null, since the walk starts at the root. `rest` is the
// line without the command names, with flags and their values still in their places.
struct Found {
  Command* cmd;
  Args rest;
};

// Walks down from `root` along the command words; flags may stand anywhere among them.
Found Find(Command& root, Args words) {
  Command* cmd = &root;
  while (true) {
    const size_t i = FirstCommandWord(*cmd, words);
    if (i == std::string::npos) break;
    Command* next = cmd->FindChild(words[i]);
    if (!next) break;
    // Just the name goes, so flags before it survive for the command below. If the root has a
    // persistent "type" that needs a value, "--type toml show x" finds "show" at index 2 and
    // leaves "--type toml x".
    words.erase(words.begin() + static_cast<std::ptrdiff_t>(i));
    cmd = next;
  }
  return {cmd, std::move(words)};
}

std::string UnknownCommandMessage(const Command& cmd, std::string_view word) {
  std::string msg = fmt::format("unknown command {} for {}", Quote(word), Quote(cmd.CommandPath()));
  const auto suggestions = cmd.SuggestionsFor(word);
  if (!suggestions.empty()) {
    msg += "\n\nDid you mean this?\n";
    for (const auto& s : suggestions) msg += fmt::format("\t{}\n", s);
  }
  return msg;
}

std::unique_ptr<Command> NewHelpCmd(Command& root) {
  auto help = std::make_unique<Command>(
      "help [command]", "Help about any command",
      fmt::format("Help provides help for any command in the application.\n"
                  "Simply type {} help [path to command] for full details.",
                  root.Name()));
  // `root` is captured by reference, which holds because the root owns this command.
  help->run = [&root](Command& self, const Args& args) -> Status {
    Found found = Find(root, args);
    // Words left over matter only if the walk never left the root: "help show bogus" prints the
    // help of "show".
    const bool unknown = found.cmd == &root && !NonFlagWords(root, found.rest).empty();
    if (unknown) {
      std::string topic = "[";
      // The words are listed in backquotes with blanks between them: [`a` `b`].
      for (size_t i = 0; i < args.size(); ++i) topic += (i ? " `" : "`") + args[i] + "`";
      topic += "]";
      if (auto st = self.streams().Errf("Unknown help topic {}\n", topic); !st) return st;
      // The result is that of the printing, so an unknown topic alone does not make the run fail.
      return root.PrintUsage();
    }
    return found.cmd->PrintHelp();
  };
  return help;
}

// A failed write is ignored here: the caller is already returning `err`.
void PrintError(Command& cmd, const Error& err) {
  (void)cmd.streams().Errf("Error: {}\n", err.message());
}

}  // namespace

ArgsValidator ExactArgs(int n) {
  return [n](const Command&, const Args& args) -> Status {
    if (static_cast<int>(args.size()) != n) {
      return Fail(Errorf("accepts {} arg(s), received {}", n, args.size()));
    }
    return {};
  };
}

// Both bounds are inclusive: with 1 and 2, one or two arguments pass, and none or three fail.
ArgsValidator RangeArgs(int min, int max) {
  return [min, max](const Command&, const Args& args) -> Status {
    const int got = static_cast<int>(args.size());
    if (got < min || got > max) {
      return Fail(Errorf("accepts between {} and {} arg(s), received {}", min, max, got));
    }
    return {};
  };
}

ArgsValidator MinimumNArgs(int n) {
  return [n](const Command&, const Args& args) -> Status {
    if (static_cast<int>(args.size()) < n) {
      return Fail(Errorf("requires at least {} arg(s), only received {}", n, args.size()));
    }
    return {};
  };
}

ArgsValidator MaximumNArgs(int n) {
  return [n](const Command&, const Args& args) -> Status {
    if (static_cast<int>(args.size()) > n) {
      return Fail(Errorf("accepts at most {} arg(s), received {}", n, args.size()));
    }
    return {};
  };
}

// A stray word is reported as an unknown command, and just the first one is named.
ArgsValidator NoArgs() {
  return [](const Command& cmd, const Args& args) -> Status {
    if (!args.empty()) {
      return Fail(Errorf("unknown command {} for {}", Quote(args[0]), Quote(cmd.CommandPath())));
    }
    return {};
  };
}

// Not the same as leaving `args` empty: Execute rejects stray words on a command that has
// sub-commands and no validator, and setting this one lets them through.
ArgsValidator ArbitraryArgs() {
  return [](const Command&, const Args&) -> Status { return {}; };
}

Status PrintUsageAction(Command& cmd, const Args&) { return cmd.PrintUsage(); }

Command::Command(std::string use, std::string short_text, std::string long_text)
    : use_(std::move(use)), short_(std::move(short_text)), long_(std::move(long_text)) {
  // Name() reads use_, which the initializer list has already set.
  flags_.Bool("help", "h", false, "help for " + Name());
}

// The returned reference stays valid as more commands are added, because the vector moves the
// owning pointers and not the commands.
Command& Command::AddCommand(std::unique_ptr<Command> cmd) {
  cmd->parent_ = this;
  children_.push_back(std::move(cmd));
  return *children_.back();
}

void Command::RemoveCommand(std::string_view name) {
  // Removes each child of that name, with its whole subtree; references from AddCommand and Bind
  // into it dangle afterwards.
  std::erase_if(children_, [&](const auto& c) { return c->Name() == name; });
}

Command* Command::FindChild(std::string_view name) const {
  // Searched from the back so that the last command added under a name is the one found.
  for (auto it = children_.rbegin(); it != children_.rend(); ++it) {
    if ((*it)->Name() == name) return it->get();
  }
  return nullptr;
}

Command& Command::Root() {
  Command* c = this;
  while (c->parent_) c = c->parent_;
  return *c;
}

// Collected anew on each call by following the parent links, so a command sees inherited flags as
// soon as it is added to a tree.
FlagView Command::AllFlags() const {
  FlagView view;
  view.Add(&flags_);
  view.Add(&persistent_);
  for (const Command* p = parent_; p; p = p->parent_) view.Add(&p->persistent_);
  return view;
}

void Command::MarkFlagRequired(std::string_view name) {
  // Looks in this command's two sets only. An inherited or unknown name changes nothing and raises
  // no error, so register the flag before marking it.
  if (Flag* f = flags_.Lookup(name)) f->required = true;
  if (Flag* f = persistent_.Lookup(name)) f->required = true;
}

std::string Command::Name() const {
  const size_t blank = use_.find(' ');
  // Without a blank, `blank` is npos and the whole use line is the name.
  return use_.substr(0, blank);
}

std::string Command::CommandPath() const {
  if (!parent_) return Name();
  return parent_->CommandPath() + " " + Name();
}

std::string Command::UseLine() const {
  std::string line = parent_ ? parent_->CommandPath() + " " + use_ : use_;
  bool has_flags = false;
  for (const Flag* f : AllFlags().Sorted()) has_flags = has_flags || !f->hidden;
  // A use line that places "[flags]" itself does not get a second one.
  if (has_flags && line.find("[flags]") == std::string::npos) line += " [flags]";
  return line;
}

bool Command::IsAvailable() const {
  // Leaving the help command out keeps it from making a root look like a group when it has nothing
  // else to offer.
  if (hidden || is_help_command_) return false;
  return Runnable() || HasAvailableSubCommands();
}

bool Command::HasAvailableSubCommands() const {
  return std::any_of(children_.begin(), children_.end(),
                     [](const auto& c) { return c->IsAvailable(); });
}

std::string Command::UsageString() const {
  std::string out = "Usage:";
  if (Runnable()) out += "\n  " + UseLine();
  const bool groups = HasAvailableSubCommands();
  if (groups) out += "\n  " + CommandPath() + " [command]";

  if (groups) {
    std::vector<const Command*> listed;
    for (const auto& c : children_) {
      // The help command is not available by IsAvailable's rule but belongs in the list, hence the
      // second test.
      if (c->IsAvailable() || c->is_help_command_) listed.push_back(c.get());
    }
    std::sort(listed.begin(), listed.end(),
              [](const Command* a, const Command* b) { return a->Name() < b->Name(); });
    // The longest name sets the column: with "auth" and "version" it is 7, so "auth" is padded by
    // three blanks before the separating one.
    size_t width = 0;
    for (const Command* c : listed) width = std::max(width, c->Name().size());
    out += "\n\nAvailable Commands:";
    for (const Command* c : listed) {
      out += fmt::format("\n  {:<{}} {}", c->Name(), width, c->short_);
    }
  }

  // Own flags (with own persistent ones) and the inherited ones, a name listed once.
  FlagView local;
  local.Add(&flags_);
  local.Add(&persistent_);
  std::vector<Flag*> own = local.Sorted();
  std::vector<Flag*> inherited;
  {
    FlagView parents;
    for (const Command* p = parent_; p; p = p->parent_) parents.Add(&p->persistent_);
    for (Flag* f : parents.Sorted()) {
      // A flag that this command redefines is shown once, among its own.
      if (!local.Lookup(f->name)) inherited.push_back(f);
    }
  }
  // A section whose flags are all hidden loses its heading too.
  auto visible = [](const std::vector<Flag*>& fs) {
    return std::any_of(fs.begin(), fs.end(), [](Flag* f) { return !f->hidden; });
  };
  // Trailing white space is cut because each following section brings its own blank line.
  if (visible(own)) out += "\n\nFlags:\n" + std::string(base::text::TrimRight(FlagUsages(own)));
  if (visible(inherited))
    out += "\n\nGlobal Flags:\n" + std::string(base::text::TrimRight(FlagUsages(inherited)));
  if (groups) {
    out += fmt::format("\n\nUse \"{} [command] --help\" for more information about a command.",
                       CommandPath());
  }
  return out + "\n";
}

std::string Command::HelpString() const {
  std::string text(base::text::TrimRight(long_.empty() ? short_ : long_));
  std::string out;
  if (!text.empty()) out = text + "\n\n";
  // A command with neither an action nor children has no usage to show, so its text stands alone.
  if (Runnable() || !children_.empty()) out += UsageString();
  return out;
}

base::io::Streams& Command::streams() {
  Command& root = Root();
  // Only the root's pointer is read; set_streams on a sub-command has no effect. Outside Execute,
  // with nothing set, output goes to the standard streams.
  return root.streams_ ? *root.streams_ : base::io::Streams::Std();
}

Status Command::PrintUsage() { return streams().Err(UsageString()); }

Status Command::PrintHelp() { return streams().Out(HelpString()); }

std::vector<std::string> Command::SuggestionsFor(std::string_view typed) const {
  std::vector<std::string> out;
  const std::string lower_typed = Lower(typed);
  for (const auto& c : children_) {
    if (!c->IsAvailable()) continue;
    const std::string name = c->Name();
    // A name fits within two edits or when it begins with the typed text. An empty word is a
    // prefix of everything, so it suggests each available command.
    if (Levenshtein(typed, name) <= 2 || Lower(name).starts_with(lower_typed)) {
      out.push_back(name);
    }
  }
  return out;
}

std::optional<std::string> FlagValueOnLine(Command& root, const Args& words,
                                           std::string_view name) {
  const Found found = Find(root, words);
  const FlagView flags = found.cmd->AllFlags();
  const Flag* target = flags.Lookup(name);
  // Also the result when the flag exists elsewhere in the tree but does not apply to the command
  // the line names.
  if (!target) return std::nullopt;
  std::optional<std::string> value;
  const Args& rest = found.rest;
  for (size_t i = 0; i < rest.size(); ++i) {
    const std::string& w = rest[i];
    if (w == "--") break;  // everything after it is an argument
    if (w.size() < 2 || w[0] != '-') continue;
    const std::string_view body = std::string_view(w).substr(w[1] == '-' ? 2 : 1);
    const size_t eq = body.find('=');
    const std::string_view given = body.substr(0, eq);
    // A shorthand must be one letter: "-t=toml" gives "t" and the value "toml". Anything longer
    // after a single dash yields null, which never equals `target`.
    const Flag* f = w[1] == '-'         ? flags.Lookup(given)
                    : given.size() == 1 ? flags.LookupShorthand(given)
                                        : nullptr;
    const bool takes_next = TakesNextWord(flags, w);
    if (f == target) {
      if (eq != std::string_view::npos) {
        value = std::string(body.substr(eq + 1));
      } else if (!f->no_opt_default.empty()) {
        value = f->no_opt_default;
      } else if (i + 1 < rest.size()) {
        // A flag that ends the line without its value leaves `value` as it was.
        value = rest[i + 1];
      }
    }
    // The value is stepped over even for other flags, so in "--type --json" the second word is the
    // value of "type" and not a flag, if "type" needs one.
    if (takes_next) ++i;
  }
  return value;
}

Status Execute(Command& root, const Args& words, base::io::Streams& streams) {
  // Set first, because errors and help reach the user through the root's streams. The pointer
  // remains after the return, so `streams` must outlive any later printing by the tree.
  root.set_streams(&streams);
  // Tested before the completion command is added, which would itself make children_ non-empty.
  // The name check keeps a second run on the same tree from adding help twice.
  if (!root.children_.empty() && !root.FindChild("help")) {
    root.AddCommand(NewHelpCmd(root)).is_help_command_ = true;
  }
  if (!root.FindChild(kCompletionRequestCmd)) root.AddCommand(NewCompletionRequestCmd());

  Found found = Find(root, words);
  Command& cmd = *found.cmd;

  // A word that names no command is a mistyped command, not an argument: a command with
  // sub-commands takes arguments only when it says so. At the root this is decided before
  // anything else; under a group, after the flags, so that help asked for still wins.
  auto unknown_command = [&](std::string_view word) -> Status {
    Error err = errors::New(UnknownCommandMessage(cmd, word));
    PrintError(cmd, err);
    (void)streams.Errf("Run '{} --help' for usage.\n", cmd.CommandPath());
    return Fail(err);
  };
  // The root has at least the completion command by now, so without a validator of its own it
  // rejects any stray word.
  const bool takes_no_args = !cmd.args && !cmd.children_.empty();
  if (&cmd == &root && takes_no_args) {
    const auto rest = NonFlagWords(root, found.rest);
    if (!rest.empty()) return unknown_command(rest[0]);
  }

  // Once nothing reads standard output any more, the run ends quietly, as the default action
  // of SIGPIPE would end it: the error is returned but not printed.
  auto fail = [&](const Error& err, bool silence = false) -> Status {
    (void)streams.Flush();
    if (streams.OutClosed()) return Fail(err);
    PrintError(cmd, err);
    if (!cmd.silence_usage && !silence) (void)streams.Errf("{}\n", cmd.UsageString());
    return Fail(err);
  };
  // What the command printed must have reached standard output, whatever the command made of
  // its writes (workers drop theirs): a failed write is the command's error.
  auto done = [&](Status st, bool silence = false) -> Status {
    if (!st) return fail(st.error(), silence);
    if (auto flushed = streams.Flush(); !flushed) return fail(flushed.error());
    return {};
  };
  // The one place that passes silence_action_usage, so it affects failures of the action and not
  // those of flags or arguments.
  auto run = [&](const Args& args) { return done(cmd.run(cmd, args), cmd.silence_action_usage); };

  // Here even "--help" goes to the action as a plain word, and neither the validator nor the
  // required flags are checked.
  if (cmd.disable_flag_parsing) return run(found.rest);
  const FlagView flags = cmd.AllFlags();
  auto args = ParseFlags(flags, found.rest);
  if (!args) return fail(args.error());
  // Checked before arguments and required flags, so that help works on an incomplete line.
  // "--help=false" carries on with the run.
  if (Flag* help = flags.Lookup("help"); help && help->value->String() == "true") {
    return done(cmd.PrintHelp());
  }
  if (&cmd != &root && takes_no_args && !args->empty()) return unknown_command(args->front());
  // A group without an action answers with its help on standard output and succeeds.
  if (!cmd.Runnable()) return done(cmd.PrintHelp());
  if (cmd.args) {
    if (auto st = cmd.args(cmd, *args); !st) return fail(st.error());
  }
  std::vector<std::string> missing;
  for (Flag* f : flags.Sorted()) {
    // `changed` tells a flag that was given from one that merely has a default; a default does not
    // satisfy a required flag.
    if (f->required && !f->changed) missing.push_back(f->name);
  }
  if (!missing.empty()) {
    std::string names;
    // The separator closes one quote and opens the next, while the message supplies the outer
    // pair: for "name" and "type" it reads "name", "type".
    for (size_t i = 0; i < missing.size(); ++i) names += (i ? "\", \"" : "") + missing[i];
    return fail(Errorf("required flag(s) \"{}\" not set", names));
  }
  return run(*args);
}

}  // namespace vexlo::cli::framework
