// The connectivity check's probes: the four endpoint probes (two HTTPS, two gRPC) and the
// upload of a random file through the HTTP intake.
//
//   ConnectivityOptions opts{.platform = platform, .probes = BuildProbes(platform),
//                            .asset_id = id, .upload = RunUploadProbe};
#pragma once

#include <chrono>
#include <string>
#include <vector>

#include "base/context/context.h"
#include "base/errors/errors.h"
#include "base/io/streams.h"
#include "cli/internal/platform.h"
#include "cli/internal/verify/connectivity.h"
#include "intake/httpintake/client/reader.h"

namespace vexlo::cli::verify::internal {

// Each probe's time limit.
inline constexpr std::chrono::seconds kProbeTimeout{10};
// The upload probe's time limit.
inline constexpr std::chrono::seconds kUploadTimeout{120};
// The size of the upload probe's random file.
inline constexpr size_t kUploadProbeSize = 1024 * 1024;

// The four probes, with the addresses as the platform gives them now.
std::vector<Probe> BuildProbes(const Platform& platform);

// GET of `url`: any status passes, the answer needs "Via" naming google, and unless
// `insecure` the leaf certificate of a TLS connection needs an issuer organisation naming
// Google Trust Services. Certificates are verified against the system's roots either way.
Status HttpProbe(const CallContext& ctx, const std::string& url, bool insecure);

// Waits, until `ctx` ends, for a connection to `addr` opened with `options` to become ready.
Status GrpcProbe(const CallContext& ctx, const std::vector<DialOption>& options,
                 const std::string& addr);

// Whether any organisation name of a certificate issuer contains "Google Trust Services".
bool IssuedByGoogle(const std::vector<std::string>& issuer_organizations);

// The reader the upload probe sends its random bytes through: a sequential reader over bytes
// held in memory.
using ByteSliceReader = intake::httpintake::client::StringReader;

// Uploads 1 MiB of random bytes as a new file to the asset whose upload token is
// `asset_id`, through the HTTP intake at the `intake_server_address` setting.
Status RunUploadProbe(const CallContext& ctx, base::io::Streams& out, const Platform& platform,
                      const std::string& asset_id);

}  // namespace vexlo::cli::verify::internal
