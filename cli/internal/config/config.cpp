#include "cli/internal/config/config.h"

namespace vexlo::cli::config {

std::unique_ptr<framework::Command> NewCmd(Settings& settings) {
  auto cmd = std::make_unique<framework::Command>("config", "Prints the current configuration");
  auto opts = std::make_shared<ConfigOptions>();
  cmd->Flags().StringVar(&opts->type, "type", "", "yaml",
                         "configuration type to print: json, toml, yaml, yml, properties, "
                         "props, prop, hcl, tfvars, dotenv, env or ini");
  cmd->run = [opts, &settings](framework::Command& self, const framework::Args&) {
    return RunConfig(*opts, settings, self.streams());
  };
  return cmd;
}

errors::Status RunConfig(const ConfigOptions& opts, const Settings& settings,
                         base::io::Streams& streams) {
  return settings.PrintConfig([&](std::string_view text) { return streams.Out(text); }, opts.type,
                              ConfigView::kDisplay);
}

}  // namespace vexlo::cli::config
