#include "cli/internal/verify/verify.h"

#include "cli/internal/settings.h"
#include "cli/internal/verify/compatibility.h"
#include "cli/internal/verify/connectivity.h"

namespace vexlo::cli::verify {
namespace {

using framework::Args;
using framework::Command;

std::unique_ptr<Command> NewConnectivityCmd(Settings& settings) {
  auto cmd = std::make_unique<Command>(
      "connectivity", "Verify network connectivity to Dravenlok public endpoints.",
      "Probes each public Dravenlok endpoint from this machine to detect proxies, TLS "
      "interception, or firewall blocks. A 4xx/5xx HTTP response or gRPC auth error still "
      "counts as reachable — we only fail on network/TLS errors.\n\nIf --asset_id is set, "
      "additionally generate a 1 MiB random file and upload it end-to-end through HTTP intake.");
  cmd->silence_usage = true;
  // Local to this command: not the configuration key of the same name.
  cmd->Flags().String(
      "asset_id", "", "",
      "if set, upload a 1 MiB random file to this asset to verify end-to-end ingest");
  cmd->run = [&settings](Command& self, const Args&) -> errors::Status {
    auto asset_id = self.Flags().GetString("asset_id");
    if (!asset_id) return Fail(asset_id.error());
    ConnectivityOptions opts;
    opts.settings = &settings;
    opts.probes = buildProbes(settings);
    opts.asset_id = *asset_id;
    return runConnectivity(opts, self.streams());
  };
  return cmd;
}

std::unique_ptr<Command> NewCompatibilityCmd() {
  auto cmd = std::make_unique<Command>(
      "compatibility",
      "Detect locally-installed security tooling that may conflict with Dravenlok.",
      "Inspects the local system for EDR/AV, zero-trust/proxy agents, host firewalls, and proxy "
      "environment variables that commonly require exclusions or filter tuning.\n\nRuns entirely "
      "locally — no network calls, no telemetry. The output is printed to stdout; share it with "
      "Dravenlok support only if you choose to.");
  cmd->silence_usage = true;
  cmd->Flags().String("output", "", "", "also write the report to this file");
  cmd->run = [](Command& self, const Args&) -> errors::Status {
    auto output = self.Flags().GetString("output");
    if (!output) return Fail(output.error());
    return runCompatibility(CompatibilityOptions{.output = *output, .ctx = {}}, self.streams());
  };
  return cmd;
}

}  // namespace

std::unique_ptr<Command> NewCmd(Settings& settings) {
  auto group = std::make_unique<Command>(
      "verify", "Customer-side diagnostics (connectivity, compatibility).");
  group->run = framework::PrintUsageAction;
  group->AddCommand(NewConnectivityCmd(settings));
  group->AddCommand(NewCompatibilityCmd());
  return group;
}

}  // namespace vexlo::cli::verify
