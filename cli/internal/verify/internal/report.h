// The compatibility report: its text, and what it shows beside the products found — the
// host firewall's state and the proxy environment variables.
//
//   const ReportHeader header{RFC3339Local(std::time(nullptr)), host};
//   std::string report = RenderReport(header, findings, FirewallStatus(ctx), ProxyEnv());
#pragma once

#include <cstdint>
#include <ctime>
#include <string>
#include <string_view>
#include <vector>

#include "base/context/context.h"
#include "base/net/proxy.h"
#include "cli/internal/verify/internal/catalog.h"
#include "cli/internal/verify/internal/system.h"

namespace vexlo::cli::verify::internal {

// The firewall lines ("Domain Profile: ON") in `netsh advfirewall show allprofiles state`
// output.
std::vector<std::string> ParseFirewallState(std::string_view text);
// The firewall lines from `netsh`; none when it cannot be run.
std::vector<std::string> FirewallStatus(const base::context::CallContext& ctx);

// The proxy variables that are set, "NAME=value", without repeats (a name that differs only
// in case with the same value counts once), each value's user-info shown as REDACTED.
// `getenv` defaults to the process environment.
std::vector<std::string> ProxyEnv(const base::net::Getenv& getenv = {});

// "1, 2, 3".
std::string JoinInts(const std::vector<int64_t>& values);

// What the report's header shows.
struct ReportHeader {
  std::string generated;  // RFC 3339, local time to the second
  std::string host;
  std::string platform = std::string(kCheckedOS) + "/" + std::string(kCheckedArch);
};
std::string RenderReport(const ReportHeader& header, const std::vector<Finding>& findings,
                         const std::vector<std::string>& firewall,
                         const std::vector<std::string>& proxies);

// The local time `t` in RFC 3339 form to the second, "Z" for a zero offset.
std::string RFC3339Local(std::time_t t);

}  // namespace vexlo::cli::verify::internal
