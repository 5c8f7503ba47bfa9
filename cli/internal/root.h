// The root command `vexlo` and the entry point's work: build Settings and the one Platform of
// command dependencies on it, build every command group, join them under the root with
// `completion` and `version`, attach the global flags and execute the command line.
//
//   int main(int argc, char** argv) { return vexlo::cli::Main(argc, argv, Streams::Std()); }
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "base/io/streams.h"
#include "cli/framework/command.h"
#include "cli/internal/settings.h"

namespace vexlo::cli {

// A root command with the given use and short text whose action prints its usage, holding
// `commands` in order, then `completion` and `version` (which shows `name` and `version`).
std::unique_ptr<framework::Command> New(std::string name, std::string version,
                                        std::string short_text,
                                        std::vector<std::unique_ptr<framework::Command>> commands);

// The whole command tree of the program on `settings`, global flags attached.
std::unique_ptr<framework::Command> NewRootCmd(Settings& settings);

// Runs the program: the exit status (0 after success, help or usage; 1 after a failed
// command, with "Error running vexlo: <message>" on standard output; 141, with nothing
// printed, once nothing reads standard output any more).
int Main(int argc, char** argv, base::io::Streams& streams);

}  // namespace vexlo::cli
