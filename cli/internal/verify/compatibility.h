// The compatibility check: looks, without any network call, for software on this machine
// that commonly gets in the way of the platform's agents and uploads — endpoint security and
// antivirus products, zero-trust and proxy agents — and reports them with the host
// firewall's state and the proxy environment variables, as plain text on standard output
// and, on request, in a file.
//
//   CompatibilityOptions opts{.output = "report.txt"};
//   errors::Status done = RunCompatibility(opts, streams);
//
// Products are recognised by the catalogue (internal/catalog.h), through the lists of the
// operating system the check runs on: by their running processes and by their install paths.
// On Windows the process list comes from `tasklist`; elsewhere from a small reader of /proc
// that gives the same rows (image name and process id) (internal/process_list.h). The
// firewall state comes from `netsh`. Neither failing stops the report.
#pragma once

#include <cstdint>
#include <ctime>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/context/context.h"
#include "base/errors/errors.h"
#include "base/io/streams.h"
#include "cli/framework/command.h"
#include "cli/internal/platform.h"
#include "cli/internal/verify/internal/catalog.h"
#include "cli/internal/verify/internal/system.h"

namespace vexlo::cli::verify {

// The firewall lines ("Domain Profile: ON") in `netsh advfirewall show allprofiles state`
// output.
std::vector<std::string> ParseFirewallState(std::string_view text);
// The firewall lines from `netsh`; none when it cannot be run.
std::vector<std::string> FirewallStatus(const base::context::CallContext& ctx);

using Getenv = std::function<std::optional<std::string>(const char* name)>;
// The proxy variables that are set, "NAME=value", without repeats (a name that differs only
// in case with the same value counts once), each value's user-info shown as REDACTED.
// `getenv` defaults to the process environment.
std::vector<std::string> ProxyEnv(const Getenv& getenv = {});

// "1, 2, 3".
std::string JoinInts(const std::vector<int64_t>& values);

// What the report's header shows.
struct ReportHeader {
  std::string generated;  // RFC 3339, local time to the second
  std::string host;
  std::string platform =
      std::string(internal::kCheckedOS) + "/" + std::string(internal::kCheckedArch);
};
std::string RenderReport(const ReportHeader& header, const std::vector<internal::Finding>& findings,
                         const std::vector<std::string>& firewall,
                         const std::vector<std::string>& proxies);

// The local time `t` in RFC 3339 form to the second, "Z" for a zero offset.
std::string RFC3339Local(std::time_t t);

struct CompatibilityOptions {
  std::string output;  // also write the report to this file
  base::context::CallContext ctx;
};

errors::Status RunCompatibility(const CompatibilityOptions& opts, base::io::Streams& streams);

// The `compatibility` command; it needs nothing of the platform.
std::unique_ptr<framework::Command> NewCompatibilityCmd(const Platform& platform);

}  // namespace vexlo::cli::verify
