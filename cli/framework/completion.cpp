/*
 * Offers shell completion for a command tree in two forms: a bash script with the tree's words
 * written into it, and a hidden command that walks the live tree on request. For the script,
 * EmitCases recurses over the available commands and writes one `case` branch of word lists for
 * each, which BashCompletion inserts into a fixed template. The request command follows the typed
 * words down the tree in C++ and prints candidates with their help texts, then a directive for the
 * shell. Both have to know which flags take the next word as a value, or they would mistake that
 * value for a command.
 */
#include "cli/framework/completion.h"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>

#include "cli/framework/command.h"

namespace vexlo::cli::framework {
namespace {

// A bash identifier for a command path ("vexlo auth login" -> "vexlo_auth_login").
std::string Ident(std::string_view path) {
  std::string out;
  for (char c : path) {
    // std::isalnum is undefined for negative values other than EOF, which a plain char can hold
    // for non-ASCII bytes, hence the cast.
    out.push_back(std::isalnum(static_cast<unsigned char>(c)) ? c : '_');
  }
  return out;
}

// Blanks separate the items because the script tests membership between blanks and `compgen -W`
// splits on them. An empty list gives an empty string.
std::string Join(const std::vector<std::string>& items) {
  std::string out;
  for (const auto& i : items) out += (out.empty() ? "" : " ") + i;
  return out;
}

struct FlagWords {
  std::vector<std::string> all;          // every spelling: --name and -x
  std::vector<std::string> valued;       // the spellings that take the next word as value
  std::vector<std::string> directories;  // those of them whose value is a directory
};

FlagWords FlagWordsOf(const Command& cmd) {
  FlagWords out;
  // AllFlags brings in inherited flags too, so `auth --` can offer the root's persistent ones.
  for (const Flag* f : cmd.AllFlags().Sorted()) {
    if (f->hidden) continue;
    std::vector<std::string> spellings = {"--" + f->name};
    if (!f->shorthand.empty()) spellings.push_back("-" + f->shorthand);
    for (const auto& s : spellings) {
      out.all.push_back(s);
      // A flag with a no_opt_default, such as a boolean, doesn't consume the next word. Listing it
      // as valued would make the script swallow the command in `--insecure auth`.
      if (!f->no_opt_default.empty()) continue;
      out.valued.push_back(s);
      if (f->completion == ValueCompletion::kDirectories) out.directories.push_back(s);
    }
  }
  return out;
}

std::vector<std::string> CommandNames(const Command& cmd) {
  std::vector<std::string> out;
  for (const auto& c : cmd.commands()) {
    // help is admitted by name, whatever IsAvailable says about it.
    if (c->IsAvailable() || c->Name() == "help") out.push_back(c->Name());
  }
  std::sort(out.begin(), out.end());
  return out;
}

// Writes the command's own branch first, then those of its children. An unavailable child ends the
// descent, so nothing below it is emitted either. A path without a branch leaves the script's four
// lists empty, because the script clears them before its `case`.
void EmitCases(const Command& cmd, std::string& out) {
  const FlagWords flags = FlagWordsOf(cmd);
  out += fmt::format(
      "        {})\n"
      "            commands=\"{}\"\n"
      "            flags=\"{}\"\n"
      "            value_flags=\"{}\"\n"
      "            dir_flags=\"{}\"\n"
      "            ;;\n",
      Ident(cmd.CommandPath()), Join(CommandNames(cmd)), Join(flags.all), Join(flags.valued),
      Join(flags.directories));
  for (const auto& c : cmd.commands()) {
    if (c->IsAvailable()) EmitCases(*c, out);
  }
}

}  // namespace

std::string BashCompletion(const Command& root) {
  const std::string name = root.Name();
  // The script's functions need an identifier, while `complete` at its end has to register the
  // name exactly as typed, so both forms are kept.
  const std::string fn = Ident(name);
  std::string cases;
  EmitCases(root, cases);
  // Literal braces in the template are doubled for fmt, while the inserted branches are not
  // scanned for braces. In the script, `-p 3 auth m` runs as follows: -p is in value_flags and
  // sets skip, 3 is passed over, auth extends the path, and m is matched against that group's
  // commands. If skip is still set after the loop, the current word is a flag's value, and `flag`
  // tells whether directories are wanted.
  return fmt::format(
      R"(# bash completion for {name}                              -*- shell-script -*-
#
# Completes the commands, sub-commands and flags of {name}, directory names as the value
# of the flags that take a directory; file names elsewhere.

# Sets commands, flags, value_flags and dir_flags for the command whose path (words joined
# by "_") is $1.
__{fn}_words()
{{
    commands=""
    flags=""
    value_flags=""
    dir_flags=""
    case "$1" in
{cases}    esac
}}

__{fn}_has()
{{
    [[ " $1 " == *" $2 "* ]]
}}

_{fn}()
{{
    local cur="${{COMP_WORDS[COMP_CWORD]}}"
    local path="{fn}" word i skip=0 flag=""
    local commands flags value_flags dir_flags
    for (( i = 1; i < COMP_CWORD; i++ )); do
        word="${{COMP_WORDS[i]}}"
        if (( skip )); then
            # With "=" among the word breaks, "--name=value" arrives as three words.
            [[ "$word" == "=" ]] || skip=0
            continue
        fi
        __{fn}_words "$path"
        case "$word" in
            --) break ;;
            -*=*) ;;
            -*) __{fn}_has "$value_flags" "$word" && skip=1 && flag="$word" ;;
            *) __{fn}_has "$commands" "$word" && path="${{path}}_${{word}}" ;;
        esac
    done
    __{fn}_words "$path"
    COMPREPLY=()
    if (( skip )); then
        if __{fn}_has "$dir_flags" "$flag"; then
            [[ "$cur" == "=" ]] && cur=""
            # Directory names alone, shown and quoted as file names, with no fall-back to
            # every file name when none matches.
            compopt -o filenames +o default 2>/dev/null
            mapfile -t COMPREPLY < <(compgen -d -- "$cur")
        fi
        return 0
    fi
    if [[ "$cur" == -* ]]; then
        COMPREPLY=( $(compgen -W "$flags" -- "$cur") )
    else
        COMPREPLY=( $(compgen -W "$commands" -- "$cur") )
    fi
    return 0
}}

complete -o default -F _{fn} {name}
)",
      fmt::arg("name", name), fmt::arg("fn", fn), fmt::arg("cases", cases));
}

std::unique_ptr<Command> NewCompletionRequestCmd() {
  auto cmd =
      std::make_unique<Command>(std::string(kCompletionRequestCmd) + " [command-line]",
                                "Request shell completion choices for the specified command-line");
  cmd->hidden = true;
  // The words belong to the line being completed. Parsed as this command's own flags, an
  // unfinished `--t` would be an unknown flag and fail before any candidate was printed.
  cmd->disable_flag_parsing = true;
  cmd->run = [](Command& self, const Args& args) -> Status {
    Args words = args;
    // The last word is the unfinished one and the rest are complete. With no words at all it is
    // empty, which lists the root's commands.
    const std::string partial = words.empty() ? "" : words.back();
    if (!words.empty()) words.pop_back();
    // Walk down the tree along the complete words, skipping flags and their values.
    Command* cmd = &self.Root();
    bool value_expected = false;
    // Meaningful just while value_expected is true; otherwise it may be null or left from an
    // earlier flag.
    const Flag* value_flag = nullptr;
    for (const auto& w : words) {
      // A value is passed over whatever it looks like, even with a leading dash, just as
      // ParseFlags takes it.
      if (value_expected) {
        value_expected = false;
        continue;
      }
      if (w == "--") break;
      if (w.starts_with("-")) {
        if (w.find('=') != std::string::npos) continue;
        // Looked up on the command reached so far, so a subcommand's local flags are recognized
        // once its name has been passed.
        const FlagView flags = cmd->AllFlags();
        // A short word longer than two characters, such as -p4, isn't looked up and expects no
        // further value. An unknown flag gives null and likewise expects none.
        Flag* f = w.starts_with("--")
                      ? flags.Lookup(std::string_view(w).substr(2))
                      : (w.size() == 2 ? flags.LookupShorthand(w.substr(1)) : nullptr);
        value_expected = f && f->no_opt_default.empty();
        value_flag = f;
        continue;
      }
      // Words that name no visible child leave the position unchanged: after `config x`,
      // completion still works on config.
      if (Command* next = cmd->FindChild(w); next && !next->hidden) cmd = next;
    }
    std::string out;
    int directive = 4;
    // Still set after the loop, it means the last complete word was a flag awaiting its value. No
    // candidates are printed then: `config --type ""` yields just ":0".
    if (value_expected) {
      directive = value_flag->completion == ValueCompletion::kDirectories ? 16 : 0;
    } else if (partial.starts_with("-")) {
      for (const Flag* f : cmd->AllFlags().Sorted()) {
        if (f->hidden) continue;
        const std::string spelling = "--" + f->name;
        if (spelling.starts_with(partial)) out += spelling + "\t" + f->usage + "\n";
        // Short spellings are offered while the typed part is "-" or the spelling itself. "-"
        // brings both --parallel and -p; "--" brings long names alone.
        if (!f->shorthand.empty() && partial.size() <= 2 &&
            ("-" + f->shorthand).starts_with(partial)) {
          out += "-" + f->shorthand + "\t" + f->usage + "\n";
        }
      }
    } else {
      // Borrowed pointers, sorted in place of the tree's own list, which keeps the order of
      // adding.
      std::vector<const Command*> listed;
      for (const auto& c : cmd->commands()) {
        if ((c->IsAvailable() || c->Name() == "help") && c->Name().starts_with(partial)) {
          listed.push_back(c.get());
        }
      }
      std::sort(listed.begin(), listed.end(),
                [](const Command* a, const Command* b) { return a->Name() < b->Name(); });
      for (const Command* c : listed) out += c->Name() + "\t" + c->short_text() + "\n";
      // With no matching command the word may be an argument, so the shell is allowed to offer
      // file names.
      if (out.empty()) directive = 0;
    }
    out += fmt::format(":{}\n", directive);
    return self.streams().Out(out);
  };
  return cmd;
}

}  // namespace vexlo::cli::framework
