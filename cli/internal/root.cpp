#include "cli/internal/root.h"

#include <fmt/format.h>

#include <csignal>

#include "base/version/version.h"
#include "cli/framework/completion.h"
#include "cli/internal/auth/auth.h"
#include "cli/internal/config/config.h"
#include "cli/internal/corumbel/frontend/frontend.h"
#include "cli/internal/objects/objects.h"
#include "cli/internal/onboard/onboard.h"
#include "cli/internal/platform.h"
#include "cli/internal/query/query.h"
#include "cli/internal/tag/tag.h"
#include "cli/internal/verify/verify.h"
#include "cli/internal/yara/yara.h"

namespace vexlo::cli {
namespace {

// 128 + SIGPIPE, what a shell shows for a process that the signal ended.
constexpr int kClosedOutputStatus = 128 + SIGPIPE;

using framework::Args;
using framework::Command;

void AddCompletionCmd(Command& root) {
  const std::string name = root.use();
  auto cmd = std::make_unique<Command>(
      "completion", "Generates bash completion scripts",
      fmt::format("If you're installing from the .deb you do not need to do this, autocomplete\n"
                  "should just work. If it does not, please contact support@dravenlok.com."
                  "\n\nTo load completion run\n\n. <({0} completion)\n\n"
                  "To configure your bash shell to load completions for each session add to "
                  "your bashrc\n\n# ~/.bashrc or ~/.profile\n. <({0} completion)",
                  name));
  cmd->run = [](Command& self, const Args&) -> Status {
    return self.streams().Out(framework::BashCompletion(self.Root()));
  };
  root.AddCommand(std::move(cmd));
}

std::unique_ptr<Command> NewVersionCmd(std::string name, std::string version) {
  auto cmd = std::make_unique<Command>("version", "Prints out version information",
                                       "Prints out version information");
  cmd->run = [name = std::move(name), version = std::move(version)](Command& self,
                                                                    const Args& args) -> Status {
    const std::string text =
        fmt::format("{} is a command line tool for interacting with {}.\n\nVersion: {} ({})\n",
                    name, base::version::kPublicWebAddress, version, base::version::kRevision);
    // Any argument sends the text to the error stream.
    if (!args.empty()) return self.streams().Err(text);
    return self.streams().Out(text);
  };
  return cmd;
}

}  // namespace

std::unique_ptr<Command> New(std::string name, std::string version, std::string short_text,
                             std::vector<std::unique_ptr<Command>> commands) {
  auto root = std::make_unique<Command>(name, std::move(short_text));
  root->run = framework::PrintUsageAction;
  for (auto& c : commands) root->AddCommand(std::move(c));
  AddCompletionCmd(*root);
  root->AddCommand(NewVersionCmd(std::move(name), std::move(version)));
  return root;
}

std::unique_ptr<Command> NewRootCmd(Settings& settings) {
  // One Platform for every command, read from the settings when a command runs; each command
  // group's NewCmd gets it, in this order.
  const Platform platform = PlatformOf(settings);
  std::vector<std::unique_ptr<Command>> commands;
  commands.push_back(auth::NewCmd(platform));
  commands.push_back(config::NewCmd(platform));
  commands.push_back(corumbel::frontend::NewCmd(platform));
  commands.push_back(objects::NewCmd(platform));
  commands.push_back(onboard::NewCmd(platform));
  commands.push_back(query::NewCmd(platform));
  commands.push_back(tag::NewCmd(platform));
  commands.push_back(verify::NewCmd(platform));
  commands.push_back(yara::NewCmd(platform));
  auto root = New("vexlo", std::string(base::version::kVersion),
                  "The swiss army knife of Dravenlok", std::move(commands));
  settings.AddFlags(root->PersistentFlags());
  return root;
}

int Main(int argc, char** argv, base::io::Streams& streams) {
  // Settings first: its warnings come before anything the command line produces. The
  // configuration file is read before the line runs, but the line may name it with
  // --config_file, which outranks VEXLO_CONFIG_FILE.
  auto settings = Settings::NewSettings(streams, {}, ConfigFileRead::kLater);
  auto root = NewRootCmd(*settings);
  const Args words(argv + (argc > 0 ? 1 : 0), argv + argc);
  settings->ReadConfigFile(framework::FlagValueOnLine(*root, words, "config_file").value_or(""));
  if (auto st = framework::Execute(*root, words, streams); !st) {
    // The reader of standard output has gone: end quietly with the status of a process that
    // SIGPIPE ended (SIGPIPE itself is ignored, so that writes fail instead).
    if (streams.OutClosed()) return kClosedOutputStatus;
    (void)streams.Outf("Error running vexlo: {}\n", st.error().message());
    (void)streams.Flush();
    return 1;
  }
  if (!streams.Flush()) return streams.OutClosed() ? kClosedOutputStatus : 1;
  return 0;
}

}  // namespace vexlo::cli
