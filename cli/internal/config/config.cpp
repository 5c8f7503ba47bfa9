/*
 * Hands the printing of the configuration to the platform's print_config step, giving it a writer
 * onto the command's output and the chosen format.
 */
#include "cli/internal/config/config.h"

#include "cli/framework/bind.h"

namespace vexlo::cli::config {

Status RunConfig(const ConfigOptions& opts, base::io::Streams& streams) {
  return opts.platform.print_config([&](std::string_view text) { return streams.Out(text); },
                                    opts.type, ConfigView::kDisplay);
}

std::unique_ptr<framework::Command> NewCmd(const Platform& platform) {
  auto cmd = std::make_unique<framework::Command>("config", "Prints the current configuration");
  auto& opts = framework::Bind<ConfigOptions>(*cmd, {.platform = platform}, RunConfig);
  // opts has to stay a reference: the flag writes through this pointer into the options bound to
  // RunConfig.
  cmd->Flags().StringVar(&opts.type, "type", "", opts.type,
                         "configuration type to print: json, toml, yaml, yml, properties, "
                         "props, prop, hcl, tfvars, dotenv, env or ini");
  return cmd;
}

}  // namespace vexlo::cli::config
