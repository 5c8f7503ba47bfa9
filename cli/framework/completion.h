// Shell completion: a bash script generated from a command tree, and the hidden command that
// shells may call to ask the program itself for the completions of a partial command line.
//
//   streams.Out(BashCompletion(cmd.Root()));   // what `vexlo completion` prints
#pragma once

#include <memory>
#include <string>

namespace vexlo::cli::framework {

class Command;

// A bash script that completes the commands, sub-commands and flags of the tree under `root`
// (hidden commands and flags left out), offers directory names alone as the value of a flag
// marked for directories, and falls back to file names elsewhere. Sourcing it
// defines the completion function and registers it for the root's name.
std::string BashCompletion(const Command& root);

// The hidden completion-request command: `<root> __complete <words...> <partial word>`
// prints one candidate per line ("name<TAB>short text" for commands, "--name<TAB>help" for
// flags), then a line ":<directive>": 4 when the candidates are complete (no file names),
// 0 when the shell may complete file names, 16 when it may complete directory names alone
// (the value of a flag marked for directories).
std::unique_ptr<Command> NewCompletionRequestCmd();

}  // namespace vexlo::cli::framework
