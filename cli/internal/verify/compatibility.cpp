#include "cli/internal/verify/compatibility.h"

#include <dirent.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <memory>
#include <set>
#include <utility>

#include "base/file/file.h"
#include "base/file/internal/fs.h"
#include "base/net/proxy.h"
#include "base/text/strutils/strutils.h"
#include "cli/framework/bind.h"
#include "cli/internal/verify/internal/csv.h"
#include "cli/internal/verify/internal/process.h"

namespace vexlo::cli::verify {
namespace {

using base::context::CallContext;
using internal::CSVRecord;
using internal::ReadCSV;
using internal::RunProgram;
using List = std::vector<std::string>;

constexpr std::string_view kEDR = "EDR / AV";
constexpr std::string_view kZeroTrust = "Zero Trust / Proxy";

// One row of the catalogue: the product, its heading, and its process names and install
// paths on Windows, Linux and macOS. An empty list is a key the product does not have.
struct Row {
  std::string_view name;
  std::string_view category;
  List windows_processes, windows_paths, linux_processes, linux_paths, darwin_processes,
      darwin_paths;
};

std::vector<Brand> BuildCatalog() {
  const Row rows[] = {
      {"CrowdStrike Falcon",
       kEDR,
       {"CSFalconService.exe", "CSFalconContainer.exe"},
       {R"(C:\Program Files\CrowdStrike)"},
       {"falcon-sensor", "falconctl"},
       {"/opt/CrowdStrike"},
       {"com.crowdstrike.falcon.Agent", "falconctl", "Falcon"},
       {"/Applications/Falcon.app", "/Library/CS"}},
      {"SentinelOne",
       kEDR,
       {"SentinelAgent.exe", "SentinelServiceHost.exe"},
       {R"(C:\Program Files\SentinelOne)"},
       {"sentineld", "s1-agent"},
       {"/opt/sentinelone"},
       {"SentinelAgent", "com.sentinelone.sentinel-agent"},
       {"/Library/Sentinel"}},
      {"Microsoft Defender for Endpoint",
       kEDR,
       {"MsMpEng.exe", "MsSense.exe", "SenseIR.exe"},
       {R"(C:\ProgramData\Microsoft\Windows Defender)"},
       {"mdatp", "wdavdaemon"},
       {"/opt/microsoft/mdatp"},
       {"wdavdaemon", "Microsoft Defender"},
       {"/Library/Application Support/Microsoft/Defender"}},
      {"VMware Carbon Black",
       kEDR,
       {"RepMgr.exe", "RepUx.exe", "RepUtils.exe", "cb.exe"},
       {R"(C:\Program Files\Confer)", R"(C:\Program Files\Carbon Black)"},
       {"cbagentd", "cbsensor"},
       {"/opt/carbonblack"},
       {"CbDefense", "CbOsxSensorService"},
       {"/Applications/CarbonBlack", "/Applications/Confer.app"}},
      {"Sophos",
       kEDR,
       {"SophosAntiVirus.exe", "SAVService.exe", "SEDService.exe"},
       {R"(C:\Program Files\Sophos)", R"(C:\Program Files (x86)\Sophos)"},
       {"savd", "sav-protect"},
       {"/opt/sophos-spl"},
       {"SophosAntiVirus", "SophosScanD"},
       {"/Library/Sophos Anti-Virus"}},
      {"Symantec / Norton",
       kEDR,
       {"ccSvcHst.exe", "Smc.exe", "SmcGui.exe", "NortonSecurity.exe"},
       {R"(C:\Program Files\Norton Security)", R"(C:\Program Files (x86)\Symantec)"},
       {"symcfgd", "smcd"},
       {},
       {"SymDaemon", "NortonSecurity"},
       {"/Applications/Norton Security.app"}},
      {"McAfee / Trellix",
       kEDR,
       {"mfemms.exe", "mcshield.exe", "McCSPServiceHost.exe"},
       {R"(C:\Program Files\McAfee)", R"(C:\Program Files (x86)\McAfee)"},
       {"mfemms", "mfetpd"},
       {"/opt/McAfee"},
       {"masvc", "mfetpd"},
       {"/Library/McAfee"}},
      {"ESET",
       kEDR,
       {"ekrn.exe", "egui.exe"},
       {R"(C:\Program Files\ESET)"},
       {"esets_daemon", "esets_gui"},
       {"/opt/eset"},
       {"esets_daemon", "ESET Endpoint"},
       {"/Applications/ESET Endpoint Security.app"}},
      {"Bitdefender",
       kEDR,
       {"bdagent.exe", "vsserv.exe", "bdservicehost.exe"},
       {R"(C:\Program Files\Bitdefender)"},
       {"bdservicehost", "bdredline"},
       {},
       {"BDLDaemon", "EndpointSecurityforMac"},
       {"/Library/Bitdefender"}},
      {"Trend Micro Apex One",
       kEDR,
       {"TmListen.exe", "PccNTMon.exe", "NTRtScan.exe"},
       {R"(C:\Program Files (x86)\Trend Micro)", R"(C:\Program Files\Trend Micro)"},
       {"ds_agent"},
       {},
       {"iCoreService", "TmListen"},
       {}},
      {"Palo Alto Cortex XDR",
       kEDR,
       {"cytray.exe", "cyserver.exe", "cortex.exe"},
       {R"(C:\Program Files\Palo Alto Networks\Traps)"},
       {"cytool", "traps_service"},
       {"/opt/traps"},
       {"com.paloaltonetworks.cortex.agent"},
       {"/Library/Application Support/PaloAltoNetworks/Traps"}},
      {"Huntress",
       kEDR,
       {"HuntressAgent.exe", "HuntressUpdater.exe"},
       {R"(C:\Program Files\Huntress)"},
       {},
       {},
       {},
       {}},
      {"Kaspersky",
       kEDR,
       {"avp.exe", "avpui.exe"},
       {R"(C:\Program Files (x86)\Kaspersky Lab)"},
       {"kesl", "kes"},
       {},
       {},
       {}},
      {"Cloudflare WARP",
       kZeroTrust,
       {"warp-svc.exe", "Cloudflare WARP.exe"},
       {R"(C:\Program Files\Cloudflare\Cloudflare WARP)"},
       {"warp-svc"},
       {"/var/lib/cloudflare-warp"},
       {"com.cloudflare.1dot1dot1dot1.macos", "CloudflareWARP"},
       {"/Applications/Cloudflare WARP.app"}},
      {"Zscaler Client Connector",
       kZeroTrust,
       {"ZSAService.exe", "ZSATray.exe", "ZSATunnel.exe"},
       {R"(C:\Program Files\Zscaler)", R"(C:\Program Files (x86)\Zscaler)"},
       {"ZSAService", "ZSATrayManager"},
       {},
       {"Zscaler", "ZscalerTunnel"},
       {"/Applications/Zscaler"}},
      {"Netskope Client",
       kZeroTrust,
       {"stAgentSvc.exe", "stAgentUI.exe"},
       {R"(C:\Program Files (x86)\Netskope)"},
       {"stagentsvc", "nsdiag"},
       {},
       {"com.netskope.client.Netskope-Client"},
       {"/Library/Application Support/Netskope"}},
      {"Cisco AnyConnect / Umbrella",
       kZeroTrust,
       {"vpnagent.exe", "acumbrellaagent.exe"},
       {R"(C:\Program Files (x86)\Cisco)"},
       {"vpnagentd", "acumbrellaagent"},
       {},
       {"Cisco AnyConnect", "acumbrellaagent"},
       {"/opt/cisco/secureclient", "/Applications/Cisco"}},
      {"Palo Alto GlobalProtect",
       kZeroTrust,
       {"PanGPS.exe", "PanGPA.exe"},
       {R"(C:\Program Files\Palo Alto Networks\GlobalProtect)"},
       {"GlobalProtect"},
       {},
       {"GlobalProtect", "PanGPS"},
       {"/Applications/GlobalProtect.app"}},
      {"Fortinet FortiClient",
       kZeroTrust,
       {"FortiClient.exe", "fcappdb.exe", "FortiWF.exe"},
       {R"(C:\Program Files\Fortinet\FortiClient)"},
       {"fortitray", "forticlient"},
       {},
       {"FortiClient", "fctservctl"},
       {"/Applications/FortiClient.app"}},
  };
  std::vector<Brand> out;
  for (const Row& r : rows) {
    Brand b{std::string(r.name), std::string(r.category), {}, {}};
    auto put = [](auto& m, const char* os, const List& l) {
      if (!l.empty()) m.emplace(os, l);
    };
    put(b.processes, "windows", r.windows_processes);
    put(b.paths, "windows", r.windows_paths);
    put(b.processes, "linux", r.linux_processes);
    put(b.paths, "linux", r.linux_paths);
    put(b.processes, "darwin", r.darwin_processes);
    put(b.paths, "darwin", r.darwin_paths);
    out.push_back(std::move(b));
  }
  return out;
}

bool IsSpace(unsigned char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

using base::text::Lower;
using base::text::Trim;
using base::text::Upper;

// A decimal integer with an optional sign, nothing else.
std::optional<int64_t> ParseDecimal(std::string_view s) {
  if (s.starts_with('+')) s.remove_prefix(1);
  if (s.empty() || s.starts_with('+')) return std::nullopt;
  int64_t v = 0;
  const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return v;
}

std::vector<std::string_view> Fields(std::string_view s) {
  std::vector<std::string_view> out;
  size_t i = 0;
  while (i < s.size()) {
    while (i < s.size() && IsSpace(static_cast<unsigned char>(s[i]))) ++i;
    const size_t start = i;
    while (i < s.size() && !IsSpace(static_cast<unsigned char>(s[i]))) ++i;
    if (i > start) out.push_back(s.substr(start, i - start));
  }
  return out;
}

const List& ListFor(const std::map<std::string, List, std::less<>>& m, std::string_view os) {
  static const List kNone;
  auto it = m.find(os);
  return it == m.end() ? kNone : it->second;
}

bool PathExists(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0;
}

std::string HostName() {
  char buf[256] = {};
  if (::gethostname(buf, sizeof buf - 1) != 0) return "";
  return buf;
}

template <typename T>
std::string Join(const std::vector<T>& values) {
  return fmt::format("{}", fmt::join(values, ", "));
}

}  // namespace

// Built on first use: only `verify compatibility` reads it, and every other command would
// pay for it at start.
const std::vector<Brand>& Catalog() {
  static const std::vector<Brand> catalog = BuildCatalog();
  return catalog;
}

Result<std::vector<Process>> ParseProcessList(std::string_view csv) {
  auto records = ReadCSV(csv);
  if (!records) return Fail(Errorf("parse tasklist csv: {}", W(records.error())));
  std::vector<Process> out;
  for (const CSVRecord& r : *records) {
    if (r.size() < 2) continue;
    auto pid = ParseDecimal(Trim(r[1]));
    if (!pid) continue;
    out.push_back(Process{*pid, std::string(Trim(r[0]))});
  }
  return out;
}

Result<std::vector<Process>> TasklistProcesses(const CallContext& ctx) {
  auto out = RunProgram(ctx, "tasklist", {"/fo", "csv", "/nh"});
  if (!out) return Fail(Errorf("tasklist: {}", W(out.error())));
  return ParseProcessList(*out);
}

Result<std::vector<Process>> ReadProcesses(const std::string& proc_dir) {
  using base::file::NewSystemError;
  std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(proc_dir.c_str()), ::closedir);
  if (!dir) return Fail(NewSystemError("open", proc_dir, errno));
  std::vector<Process> out;
  for (;;) {
    errno = 0;
    const dirent* entry = ::readdir(dir.get());
    if (entry == nullptr) {
      if (errno != 0) return Fail(NewSystemError("readdirent", proc_dir, errno));
      break;
    }
    const std::string_view name = entry->d_name;
    const bool digits = !name.empty() && std::all_of(name.begin(), name.end(),
                                                     [](char c) { return c >= '0' && c <= '9'; });
    const auto pid = digits ? ParseDecimal(name) : std::nullopt;
    if (!pid) continue;
    const std::string comm_path = proc_dir + "/" + std::string(name) + "/comm";
    auto fd = base::file::OpenForReading(comm_path);
    if (!fd) continue;  // the process has ended
    auto comm = base::file::ReadAll(fd->get(), comm_path);
    if (!comm) continue;
    if (comm->ends_with('\n')) comm->pop_back();
    out.push_back(Process{*pid, *std::move(comm)});
  }
  std::sort(out.begin(), out.end(),
            [](const Process& a, const Process& b) { return a.pid < b.pid; });
  return out;
}

Result<std::vector<Process>> ListProcesses(const CallContext& ctx) {
  if constexpr (kCheckedOS == "windows") {
    return TasklistProcesses(ctx);
  } else {
    return ReadProcesses("/proc");
  }
}

std::vector<std::string> ParseFirewallState(std::string_view text) {
  std::vector<std::string> out;
  std::string profile;
  size_t start = 0;
  while (start <= text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    const std::string_view line = Trim(text.substr(start, end - start));
    start = end + 1;
    if (line.ends_with("Profile Settings:")) {
      profile = std::string(line.substr(0, line.size() - std::string_view(" Settings:").size()));
      continue;
    }
    if (Lower(line).starts_with("state") && !profile.empty()) {
      const auto fields = Fields(line);
      if (fields.size() >= 2) out.push_back(fmt::format("{}: {}", profile, fields.back()));
    }
  }
  return out;
}

std::vector<std::string> FirewallStatus(const CallContext& ctx) {
  auto out = RunProgram(ctx, "netsh", {"advfirewall", "show", "allprofiles", "state"});
  if (!out) return {};
  return ParseFirewallState(*out);
}

std::vector<std::string> ProxyEnv(const Getenv& getenv) {
  static constexpr const char* kNames[] = {"HTTP_PROXY", "HTTPS_PROXY", "NO_PROXY", "ALL_PROXY",
                                           "http_proxy", "https_proxy", "no_proxy", "all_proxy"};
  std::vector<std::string> out;
  std::set<std::pair<std::string, std::string>> seen;
  for (const char* name : kNames) {
    std::optional<std::string> value;
    if (getenv) {
      value = getenv(name);
    } else if (const char* v = std::getenv(name)) {
      value = v;
    }
    if (!value || value->empty()) continue;
    if (!seen.emplace(Upper(name), *value).second) continue;
    // The report is made to be passed on: a proxy's user-info never shows.
    out.push_back(fmt::format("{}={}", name, base::net::RedactProxy(*value)));
  }
  return out;
}

std::vector<Finding> FindProducts(const std::vector<Brand>& catalog,
                                  const std::vector<Process>& processes,
                                  const std::function<bool(const std::string&)>& exists,
                                  std::string_view os) {
  std::vector<std::string> lowered;
  lowered.reserve(processes.size());
  for (const Process& p : processes) lowered.push_back(Lower(p.name));

  std::vector<Finding> out;
  for (const Brand& b : catalog) {
    Finding f{&b, {}, {}};
    std::vector<std::string> wanted;
    for (const std::string& name : ListFor(b.processes, os)) wanted.push_back(Lower(name));
    for (size_t i = 0; i < processes.size(); ++i) {
      for (const std::string& w : wanted) {
        if (lowered[i].find(w) != std::string::npos) {
          f.runningPIDs.push_back(processes[i].pid);
          break;
        }
      }
    }
    for (const std::string& path : ListFor(b.paths, os)) {
      if (exists(path)) f.foundPaths.push_back(path);
    }
    if (!f.runningPIDs.empty() || !f.foundPaths.empty()) out.push_back(std::move(f));
  }
  return out;
}

std::string JoinInts(const std::vector<int64_t>& values) { return Join(values); }

std::string RenderReport(const ReportHeader& header, const std::vector<Finding>& findings,
                         const std::vector<std::string>& firewall,
                         const std::vector<std::string>& proxies) {
  std::string out = "== Dravenlok Compatibility Report ==\n";
  out += fmt::format("Generated:  {}\n", header.generated);
  out += fmt::format("Host:       {}\n", header.host);
  out += fmt::format("Platform:   {}\n", header.platform);
  out += "\n";

  if (findings.empty()) {
    out += "No known security agents detected.\n";
  } else {
    std::set<std::string> categories;  // byte order
    for (const Finding& f : findings) categories.insert(f.brand->category);
    for (const std::string& category : categories) {
      out += fmt::format("{}:\n", category);
      for (const Finding& f : findings) {
        if (f.brand->category != category) continue;
        out += fmt::format("  {}\n", f.brand->name);
        if (!f.runningPIDs.empty()) {
          out += fmt::format("    running   pid(s): {}\n", JoinInts(f.runningPIDs));
        }
        if (!f.foundPaths.empty()) out += fmt::format("    installed {}\n", Join(f.foundPaths));
      }
      out += "\n";
    }
  }

  out += "Host firewall:\n";
  if (firewall.empty()) out += "  (unable to determine)\n";
  for (const std::string& line : firewall) out += fmt::format("  {}\n", line);
  out += "\n";

  out += "Proxy configuration (environment):\n";
  if (proxies.empty()) out += "  (none set)\n";
  for (const std::string& line : proxies) out += fmt::format("  {}\n", line);
  out += "\n";

  out += "This report was generated locally and has not left your machine.\n";
  out += "Share it with Dravenlok support only if you choose to.\n";
  return out;
}

std::string RFC3339Local(std::time_t t) {
  std::tm tm{};
  ::localtime_r(&t, &tm);
  std::string out = fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}", tm.tm_year + 1900,
                                tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
  long off = tm.tm_gmtoff;
  if (off == 0) return out + "Z";
  const char sign = off < 0 ? '-' : '+';
  if (off < 0) off = -off;
  return out + fmt::format("{}{:02}:{:02}", sign, off / 3600, off / 60 % 60);
}

errors::Status RunCompatibility(const CompatibilityOptions& opts, base::io::Streams& streams) {
  std::vector<Process> processes;
  if (auto listed = ListProcesses(opts.ctx)) {
    processes = std::move(*listed);
  } else if (auto st = streams.Errf("warning: process enumeration failed: {}\n",
                                    listed.error().message());
             !st) {
    return st;
  }

  const std::vector<Finding> findings = FindProducts(Catalog(), processes, PathExists);
  const std::vector<std::string> firewall = FirewallStatus(opts.ctx);
  const std::vector<std::string> proxies = ProxyEnv();

  const ReportHeader header{RFC3339Local(std::time(nullptr)), HostName()};
  const std::string report = RenderReport(header, findings, firewall, proxies);
  if (auto st = streams.Out(report); !st) return st;

  if (opts.output.empty()) return {};
  auto handle = base::file::internal::Create(opts.ctx, opts.output);
  if (!handle) return Fail(Errorf("create {}: {}", Quote(opts.output), W(handle.error())));
  if (auto w = handle->Write(opts.ctx, report); w.err) {
    (void)handle->Close(opts.ctx);
    return Fail(Errorf("write {}: {}", Quote(opts.output), W(*w.err)));
  }
  if (auto st = handle->Close(opts.ctx); !st) {
    return Fail(Errorf("close {}: {}", Quote(opts.output), W(st.error())));
  }
  return streams.Outf("\nReport written to {}\n", opts.output);
}

std::unique_ptr<framework::Command> NewCompatibilityCmd(const Platform&) {
  auto cmd = std::make_unique<framework::Command>(
      "compatibility",
      "Detect locally-installed security tooling that may conflict with Dravenlok.",
      "Inspects the local system for EDR/AV, zero-trust/proxy agents, host firewalls, and proxy "
      "environment variables that commonly require exclusions or filter tuning.\n\nRuns entirely "
      "locally — no network calls, no telemetry. The output is printed to stdout; share it with "
      "Dravenlok support only if you choose to.");
  cmd->silence_usage = true;
  CompatibilityOptions& opts =
      framework::Bind<CompatibilityOptions>(*cmd, {.output = "", .ctx = {}}, RunCompatibility);
  cmd->Flags().StringVar(&opts.output, "output", "", "", "also write the report to this file");
  return cmd;
}

}  // namespace vexlo::cli::verify
