// The connectivity check: probes the platform's four public endpoints from this machine to
// detect proxies, TLS interception and firewall blocks, prints one line per probe and a
// summary table, and, given an asset id, uploads a 1 MiB random file through the HTTP intake
// as an end-to-end test.
//
//   ConnectivityOptions opts{.platform = platform, .probes = BuildProbes(platform),
//                            .asset_id = id, .upload = RunUploadProbe};
//   errors::Status done = RunConnectivity(opts, streams);
//
// The HTTPS probes accept any status code but want the answer to have passed the platform's
// own front (a "Via" header naming google) and, unless `insecure` is set, a certificate
// issued by Google Trust Services. The gRPC probes only wait for the connection to become
// ready; no call is made. The command fails when a required probe (the two HTTPS ones) or
// the upload fails; the gRPC probes are advisory and only warn.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/context/context.h"
#include "base/errors/errors.h"
#include "base/io/streams.h"
#include "cli/framework/command.h"
#include "cli/internal/platform.h"
#include "intake/httpintake/client/reader.h"

namespace vexlo::cli::verify {

using base::context::CallContext;

// Each probe's time limit.
inline constexpr std::chrono::seconds kProbeTimeout{10};
// The upload probe's time limit.
inline constexpr std::chrono::seconds kUploadTimeout{120};
// The size of the upload probe's random file.
inline constexpr size_t kUploadProbeSize = 1024 * 1024;

struct Probe {
  std::string name;       // a label, not printed
  std::string kind;       // "HTTPS" or "gRPC ", five characters
  std::string addr;       // the endpoint as printed
  bool advisory = false;  // a failure only warns
  std::function<errors::Status(const CallContext& ctx, const Platform& platform)> run;
};

struct ProbeResult {
  const Probe* p = nullptr;
  std::chrono::nanoseconds elapsed{0};
  std::optional<Error> err;
};

// The four probes, with the addresses as the platform gives them now.
std::vector<Probe> BuildProbes(const Platform& platform);

// GET of `url`: any status passes, the answer needs "Via" naming google, and unless
// `insecure` the leaf certificate of a TLS connection needs an issuer organisation naming
// Google Trust Services. Certificates are verified against the system's roots either way.
errors::Status HttpProbe(const CallContext& ctx, const std::string& url, bool insecure);

// Waits, until `ctx` ends, for a connection to `addr` opened with `options` to become ready.
errors::Status GrpcProbe(const CallContext& ctx, const std::vector<DialOption>& options,
                         const std::string& addr);

// Whether any organisation name of a certificate issuer contains "Google Trust Services".
bool IssuedByGoogle(const std::vector<std::string>& issuer_organizations);

// The reader the upload probe sends its random bytes through: a sequential reader over bytes
// held in memory.
using ByteSliceReader = intake::httpintake::client::StringReader;

// Uploads 1 MiB of random bytes as a new file to the asset whose upload token is
// `asset_id`, through the HTTP intake at the `intake_server_address` setting.
errors::Status RunUploadProbe(const CallContext& ctx, base::io::Streams& out,
                              const Platform& platform, const std::string& asset_id);

// A duration the way the check prints it: "0s", "245ms", "1.5s", "1m2.5s", "1h0m0s".
std::string FormatDuration(std::chrono::milliseconds d);
// `d` rounded to the millisecond, halves away from zero.
std::chrono::milliseconds RoundToMillis(std::chrono::nanoseconds d);

// An error text on one line (line feeds become blanks), cut after 120 bytes with "...".
std::string TrimErr(std::string_view text);

// The summary table of the results.
std::string FormatSummary(const std::vector<ProbeResult>& results);
errors::Status PrintSummary(base::io::Streams& out, const std::vector<ProbeResult>& results);

struct ConnectivityOptions {
  Platform platform;  // what the probes and the upload read their settings from
  std::vector<Probe> probes{};
  std::string asset_id{};  // empty: no upload probe
  std::function<errors::Status(const CallContext&, base::io::Streams&, const Platform&,
                               const std::string&)>
      upload = RunUploadProbe;
  CallContext ctx{};
  // The clock that times the probes.
  std::function<std::chrono::steady_clock::time_point()> now = std::chrono::steady_clock::now;
};

errors::Status RunConnectivity(const ConnectivityOptions& opts, base::io::Streams& streams);

// The `connectivity` command: its probes take the addresses the platform gives once the
// command line is parsed.
std::unique_ptr<framework::Command> NewConnectivityCmd(const Platform& platform);

}  // namespace vexlo::cli::verify
