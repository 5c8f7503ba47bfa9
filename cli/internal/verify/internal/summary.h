// What the connectivity check prints of its results: the durations, the error texts and the
// summary table of every probe's result.
//
//   std::vector<ProbeResult> results = {{&probe, elapsed, std::nullopt}};
//   Status printed = PrintSummary(streams, results);
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/errors/errors.h"
#include "base/io/streams.h"
#include "cli/internal/verify/connectivity.h"

namespace vexlo::cli::verify::internal {

struct ProbeResult {
  const Probe* p = nullptr;
  std::chrono::nanoseconds elapsed{0};
  std::optional<Error> err;
};

// A duration the way the check prints it: "0s", "245ms", "1.5s", "1m2.5s", "1h0m0s".
std::string FormatDuration(std::chrono::milliseconds d);
// `d` rounded to the millisecond, halves away from zero.
std::chrono::milliseconds RoundToMillis(std::chrono::nanoseconds d);

// An error text on one line (line feeds become blanks), cut after 120 bytes with "...".
std::string TrimErr(std::string_view text);

// The summary table of the results.
std::string FormatSummary(const std::vector<ProbeResult>& results);
Status PrintSummary(base::io::Streams& out, const std::vector<ProbeResult>& results);

}  // namespace vexlo::cli::verify::internal
