/*
 * Builds a text report on the local machine and prints it, with an optional copy to a file. The
 * process list and the PathExists check are handed to FindProducts along with the catalogue;
 * firewall and proxy data are gathered separately, and RenderReport joins them into one string.
 * Both outputs use that same string, stdout first, so trouble with the file still leaves the user
 * a printed report.
 */
#include "cli/internal/verify/compatibility.h"

#include <sys/stat.h>
#include <unistd.h>

#include <ctime>
#include <memory>
#include <utility>
#include <vector>

#include "base/file/file.h"
#include "base/text/strutils/strutils.h"
#include "base/vfs/fs.h"
#include "cli/framework/bind.h"
#include "cli/internal/verify/internal/catalog.h"
#include "cli/internal/verify/internal/process_list.h"
#include "cli/internal/verify/internal/report.h"

namespace vexlo::cli::verify {
namespace {

using internal::Finding;
using internal::Process;

// stat follows symbolic links, so a dangling link counts as absent, as does a path whose
// directories may not be searched.
bool PathExists(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0;
}

std::string HostName() {
  // One byte less than the buffer is offered, so the zeroed last byte ends the string even if the
  // name is cut off.
  char buf[256] = {};
  if (::gethostname(buf, sizeof buf - 1) != 0) return "";
  return buf;
}

}  // namespace

Status RunCompatibility(const CompatibilityOptions& opts, base::io::Streams& streams) {
  std::vector<Process> processes;
  // A failed listing is not fatal: after the warning, processes stays empty and the report is
  // still built. Only a failure to write the warning ends the command here.
  if (auto listed = internal::ListProcesses(opts.ctx)) {
    processes = std::move(*listed);
  } else if (auto st = streams.Errf("warning: process enumeration failed: {}\n",
                                    listed.error().message());
             !st) {
    return st;
  }

  const std::vector<Finding> findings =
      internal::FindProducts(internal::Catalog(), processes, PathExists);
  const std::vector<std::string> firewall = internal::FirewallStatus(opts.ctx);
  const std::vector<std::string> proxies = internal::ProxyEnv();

  const internal::ReportHeader header{internal::RFC3339Local(std::time(nullptr)), HostName()};
  const std::string report = internal::RenderReport(header, findings, firewall, proxies);
  if (auto st = streams.Out(report); !st) return st;

  if (opts.output.empty()) return {};
  auto handle = base::vfs::Create(opts.ctx, opts.output);
  if (!handle) return Fail(Errorf("create {}: {}", Quote(opts.output), W(handle.error())));
  // The write error is the one reported, so the result of closing after it is dropped.
  if (auto w = handle->Write(opts.ctx, report); w.err) {
    (void)handle->Close(opts.ctx);
    return Fail(Errorf("write {}: {}", Quote(opts.output), W(*w.err)));
  }
  // Some write errors surface only at close, so success is announced after it.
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
