#include "cli/internal/verify/compatibility.h"

#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cstdlib>
#include <memory>
#include <set>
#include <utility>

#include "base/file/file.h"
#include "base/net/proxy.h"
#include "base/text/strutils/strutils.h"
#include "base/vfs/fs.h"
#include "cli/framework/bind.h"
#include "cli/internal/verify/internal/process.h"
#include "cli/internal/verify/internal/process_list.h"

namespace vexlo::cli::verify {
namespace {

using base::context::CallContext;
using internal::Finding;
using internal::Process;
using internal::RunProgram;

bool IsSpace(unsigned char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

using base::text::Lower;
using base::text::Trim;
using base::text::Upper;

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
  if (auto listed = internal::ListProcesses(opts.ctx)) {
    processes = std::move(*listed);
  } else if (auto st = streams.Errf("warning: process enumeration failed: {}\n",
                                    listed.error().message());
             !st) {
    return st;
  }

  const std::vector<Finding> findings =
      internal::FindProducts(internal::Catalog(), processes, PathExists);
  const std::vector<std::string> firewall = FirewallStatus(opts.ctx);
  const std::vector<std::string> proxies = ProxyEnv();

  const ReportHeader header{RFC3339Local(std::time(nullptr)), HostName()};
  const std::string report = RenderReport(header, findings, firewall, proxies);
  if (auto st = streams.Out(report); !st) return st;

  if (opts.output.empty()) return {};
  auto handle = base::vfs::Create(opts.ctx, opts.output);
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
