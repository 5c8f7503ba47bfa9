// The connectivity check: probes the platform's four public endpoints from this machine to
// detect proxies, TLS interception and firewall blocks, prints one line per probe and a
// summary table, and, given an asset id, uploads a 1 MiB random file through the HTTP intake
// as an end-to-end test.
//
//   Probe webapp{"webapp", "HTTPS", url, /*advisory=*/false, run};
//   ConnectivityOptions opts{.platform = platform, .probes = {webapp}, .asset_id = id,
//                            .upload = upload};
//   Status done = RunConnectivity(opts, streams);
//
// The HTTPS probes accept any status code but want the answer to have passed the platform's
// own front (a "Via" header naming google) and, unless `insecure` is set, a certificate
// issued by Google Trust Services. The gRPC probes only wait for the connection to become
// ready; no call is made. The command fails when a required probe (the two HTTPS ones) or
// the upload fails; the gRPC probes are advisory and only warn. The command's probes and its
// upload are made by internal/probes.h, the lines and the table it prints by
// internal/summary.h.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/context/context.h"
#include "base/errors/errors.h"
#include "base/io/streams.h"
#include "cli/framework/command.h"
#include "cli/internal/platform.h"

namespace vexlo::cli::verify {

using base::context::CallContext;

// One endpoint probe: how the check prints it, and the probe itself.
struct Probe {
  std::string name;       // a label, not printed
  std::string kind;       // "HTTPS" or "gRPC ", five characters
  std::string addr;       // the endpoint as printed
  bool advisory = false;  // a failure only warns
  std::function<Status(const CallContext& ctx, const Platform& platform)> run;
};

struct ConnectivityOptions {
  Platform platform;            // what the probes and the upload read their settings from
  std::vector<Probe> probes{};  // the command's: internal/probes.h's BuildProbes
  std::string asset_id{};       // empty: no upload probe
  // Uploads a file to `asset_id`; the command's: internal/probes.h's RunUploadProbe.
  std::function<Status(const CallContext&, base::io::Streams&, const Platform&, const std::string&)>
      upload{};
  CallContext ctx{};
  // The clock that times the probes.
  std::function<std::chrono::steady_clock::time_point()> now = std::chrono::steady_clock::now;
};

Status RunConnectivity(const ConnectivityOptions& opts, base::io::Streams& streams);

// The `connectivity` command: its probes take the addresses the platform gives once the
// command line is parsed.
std::unique_ptr<framework::Command> NewConnectivityCmd(const Platform& platform);

}  // namespace vexlo::cli::verify
