// The compatibility check: looks, without any network call, for software on this machine
// that commonly gets in the way of the platform's agents and uploads — endpoint security and
// antivirus products, zero-trust and proxy agents — and reports them with the host
// firewall's state and the proxy environment variables, as plain text on standard output
// and, on request, in a file.
//
//   CompatibilityOptions opts{.output = "report.txt"};
//   errors::Status done = RunCompatibility(opts, streams);
//
// Products are recognised by the catalogue below, through the lists of the operating system
// the check runs on: by their running processes and by their install paths. On Windows the
// process list comes from `tasklist`; elsewhere from a small reader of /proc that gives the
// same rows (image name and process id). The firewall state comes from `netsh`. Neither
// failing stops the report.
#pragma once

#include <cstdint>
#include <ctime>
#include <functional>
#include <map>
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

namespace vexlo::cli::verify {

// The operating system the check runs on, the key of the catalogue lists it uses, and the
// architecture, as the report's Platform line names them.
#if defined(_WIN32)
inline constexpr std::string_view kCheckedOS = "windows";
#elif defined(__APPLE__)
inline constexpr std::string_view kCheckedOS = "darwin";
#else
inline constexpr std::string_view kCheckedOS = "linux";
#endif
#if defined(__x86_64__) || defined(_M_X64)
inline constexpr std::string_view kCheckedArch = "amd64";
#elif defined(__aarch64__) || defined(_M_ARM64)
inline constexpr std::string_view kCheckedArch = "arm64";
#elif defined(__i386__) || defined(_M_IX86)
inline constexpr std::string_view kCheckedArch = "386";
#else
inline constexpr std::string_view kCheckedArch = "unknown";
#endif

// One product of the catalogue; its lists are keyed by operating system ("windows",
// "linux", "darwin"), a missing key counting as an empty list.
struct Brand {
  std::string name;
  std::string category;
  std::map<std::string, std::vector<std::string>, std::less<>> processes;
  std::map<std::string, std::vector<std::string>, std::less<>> paths;
};

// The 19 products, in report order; built at start.
const std::vector<Brand>& Catalog();

// A running process.
struct Process {
  int64_t pid = 0;
  std::string name;
};

// A product found on this machine.
struct Finding {
  const Brand* brand = nullptr;
  std::vector<int64_t> runningPIDs;     // in process-list order
  std::vector<std::string> foundPaths;  // in catalogue order
};

// The processes in `tasklist` CSV output (no header line): every record whose second field,
// trimmed, is a decimal number; the first field, trimmed, is the name.
Result<std::vector<Process>> ParseProcessList(std::string_view csv);
// The running processes, from `tasklist /fo csv /nh`.
Result<std::vector<Process>> TasklistProcesses(const base::context::CallContext& ctx);
// The running processes in a /proc directory, in process-id order: one for each entry whose
// name is a process id, named by the image name the system keeps in its "comm" file (the
// executable's file name, cut to 15 bytes). A process that ends while the list is read is
// left out. Errors: "open <dir>: ...", "readdirent <dir>: ...".
Result<std::vector<Process>> ReadProcesses(const std::string& proc_dir);
// The running processes of this machine: TasklistProcesses on Windows, else
// ReadProcesses("/proc").
Result<std::vector<Process>> ListProcesses(const base::context::CallContext& ctx);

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

// The catalogue entries that match the processes (a name of the lists of `os`,
// case-insensitively, within the process name) or whose install paths of `os` exist, in
// catalogue order.
std::vector<Finding> FindProducts(const std::vector<Brand>& catalog,
                                  const std::vector<Process>& processes,
                                  const std::function<bool(const std::string&)>& exists,
                                  std::string_view os = kCheckedOS);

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

struct CompatibilityOptions {
  std::string output;  // also write the report to this file
  base::context::CallContext ctx;
};

errors::Status RunCompatibility(const CompatibilityOptions& opts, base::io::Streams& streams);

// The `compatibility` command; it needs nothing of the platform.
std::unique_ptr<framework::Command> NewCompatibilityCmd(const Platform& platform);

}  // namespace vexlo::cli::verify
