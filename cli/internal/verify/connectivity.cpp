/*
 * Runs the given probes one after another, printing each outcome as it arrives, then a summary
 * table, then either the upload or a line saying it was skipped. A failed probe is collected
 * rather than returned, so the later probes, the table and the upload still run, while a failed
 * write to the stream ends the run at once. The verdict comes last, and an upload failure takes
 * precedence over failed probes. The command builds its probe list when it is run and hands it to
 * the same function.
 */
#include "cli/internal/verify/connectivity.h"

#include <algorithm>
#include <optional>
#include <utility>

#include "base/text/strutils/strutils.h"
#include "cli/framework/bind.h"
#include "cli/internal/verify/internal/probes.h"
#include "cli/internal/verify/internal/summary.h"

namespace vexlo::cli::verify {

namespace {

using internal::ProbeResult;

}  // namespace

Status RunConnectivity(const ConnectivityOptions& opts, base::io::Streams& streams) {
  const size_t n = opts.probes.size();
  if (auto st = streams.Outf("Running {} connectivity probe(s)...\n\n", n); !st) return st;

  std::vector<ProbeResult> results;
  for (size_t i = 0; i < n; ++i) {
    const Probe& p = opts.probes[i];
    if (auto st = streams.Outf("  [{}/{}] {} {} ... ", i + 1, n, p.kind, p.addr); !st) return st;
    // The line has no newline yet, so it is flushed to show which endpoint is being waited on
    // while the probe runs.
    if (auto st = streams.Flush(); !st) return st;

    // The timeout is set per probe on a child of opts.ctx, so a slow endpoint takes no time from
    // the next one. The upload below gets opts.ctx itself and is not bound by kProbeTimeout.
    const CallContext ctx = opts.ctx.WithCancel().WithTimeout(internal::kProbeTimeout);
    const auto start = opts.now();
    Status st = p.run(ctx, opts.platform);
    const auto elapsed = opts.now() - start;
    ctx.Cancel();

    // Holds a pointer into opts.probes, which must stay unchanged until the summary and the final
    // count are done. An empty err means the probe passed.
    ProbeResult r{&p, std::chrono::duration_cast<std::chrono::nanoseconds>(elapsed), std::nullopt};
    if (!st) r.err = st.error();
    const std::string took = internal::FormatDuration(internal::RoundToMillis(r.elapsed));
    Status printed;
    if (!r.err) {
      printed = streams.Outf("OK ({})\n", took);
    } else {
      printed = streams.Outf("{} ({}): {}\n", p.advisory ? "WARN" : "FAIL", took, r.err->message());
    }
    if (!printed) return printed;
    results.push_back(std::move(r));
  }

  if (auto st = streams.Out("\n"); !st) return st;
  if (auto st = internal::PrintSummary(streams, results); !st) return st;

  if (!opts.asset_id.empty()) {
    if (auto st = streams.Outf("\nasset_id={} provided; running end-to-end upload probe...\n",
                               Quote(opts.asset_id));
        !st) {
      return st;
    }
    Status uploaded = opts.upload(opts.ctx, streams, opts.platform, opts.asset_id);
    if (!uploaded) {
      if (auto st = streams.Outf("  upload FAIL: {}\n", uploaded.error().message()); !st) return st;
      // Returned before the probes are counted: if both fail, this is the error the caller gets,
      // and the probe failures show only in the printed lines.
      return Fail(Errorf("upload probe failed: {}", W(uploaded.error())));
    }
    if (auto st = streams.Out("  upload OK\n"); !st) return st;
  } else if (auto st = streams.Out(
                 "\n(Skipping upload probe. Pass --asset_id to include a real object upload.)\n");
             !st) {
    return st;
  }

  // Advisory failures are left out: two failed HTTPS probes and one failed gRPC probe give 2. With
  // no probes the count is 0 and the check succeeds.
  const auto failed = std::count_if(results.begin(), results.end(),
                                    [](const ProbeResult& r) { return r.err && !r.p->advisory; });
  if (failed > 0) return Fail(Errorf("{} required probe(s) failed", failed));
  return {};
}

std::unique_ptr<framework::Command> NewConnectivityCmd(const Platform& platform) {
  auto cmd = std::make_unique<framework::Command>(
      "connectivity", "Verify network connectivity to Dravenlok public endpoints.",
      "Probes each public Dravenlok endpoint from this machine to detect proxies, TLS "
      "interception, or firewall blocks. A 4xx/5xx HTTP response or gRPC auth error still "
      "counts as reachable — we only fail on network/TLS errors.\n\nIf --asset_id is set, "
      "additionally generate a 1 MiB random file and upload it end-to-end through HTTP intake.");
  cmd->silence_usage = true;
  ConnectivityOptions& opts = framework::Bind<ConnectivityOptions>(
      *cmd, {.platform = platform, .upload = internal::RunUploadProbe},
      [](const ConnectivityOptions& given, base::io::Streams& streams) {
        ConnectivityOptions run = given;
        // Built at run time, on a copy because the bound options are const, since the platform's
        // addresses are settled only once the command line is parsed.
        run.probes = internal::BuildProbes(given.platform);
        return RunConnectivity(run, streams);
      });
  // Local to this command: not the configuration key of the same name.
  cmd->Flags().StringVar(
      &opts.asset_id, "asset_id", "", "",
      "if set, upload a 1 MiB random file to this asset to verify end-to-end ingest");
  return cmd;
}

}  // namespace vexlo::cli::verify
