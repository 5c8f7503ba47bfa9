/*
 * Holds the product table and matches it against a process list and a path check supplied by the
 * caller. The table is written as flat rows, one list per system, and turned once into brands
 * whose lists are keyed by system name. A search picks the lists of a single system, compares
 * process names without regard to case, and asks the caller's function about each path. Findings
 * point back into the catalogue they were searched from, so that catalogue has to outlive them.
 */
#include "cli/internal/verify/internal/catalog.h"

#include <utility>

#include "base/text/strutils/strutils.h"

namespace vexlo::cli::verify::internal {

namespace {

using base::text::Lower;
using List = std::vector<std::string>;

// Every row takes one of these two headings, and the rows of one heading stand together.
constexpr std::string_view kEDR = "EDR / AV";
constexpr std::string_view kZeroTrust = "Zero Trust / Proxy";

// One row of the catalogue: the product, its heading, and its process names and install
// paths on Windows, Linux and macOS. An empty list is a key the product does not have.
struct Row {
  std::string_view name;
  std::string_view category;
  // The rows fill these by position: processes before paths, for Windows, then Linux, then macOS.
  // An empty list in the middle of a row must still be written as {}, or the lists after it would
  // move to the wrong system.
  List windows_processes, windows_paths, linux_processes, linux_paths, darwin_processes,
      darwin_paths;
};

std::vector<Brand> BuildCatalog() {
  // Row order is the order of the catalogue, and so of the findings. Process names are matched as
  // substrings, so a very short name also matches longer, unrelated ones, and an empty name would
  // match every process. Case does not matter for process names, but paths are handed on exactly
  // as written here.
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
    // The row's views are copied into strings, so a brand owns its text and does not depend on the
    // table, which is gone once this function returns.
    Brand b{std::string(r.name), std::string(r.category), {}, {}};
    // Skips empty lists, so a product has keys just for the systems it has entries for: Huntress
    // ends up with "windows" alone in both maps. The generic map parameter lets one helper fill
    // both processes and paths.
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

// Returns a reference, so the map must outlive its use. An unknown system name is not an error: it
// gives the empty list, and a search for it finds nothing. The map's std::less<> lets the
// string_view be looked up without building a string.
const List& ListFor(const std::map<std::string, List, std::less<>>& m, std::string_view os) {
  // Static because it is returned by reference; an ordinary local would leave the caller with a
  // dangling one.
  static const List kNone;
  auto it = m.find(os);
  return it == m.end() ? kNone : it->second;
}

}  // namespace

// Built on first use: only `verify compatibility` reads it, and every other command would
// pay for it at start.
const std::vector<Brand>& Catalog() {
  // A function-local static is initialised once even when several threads call at the same time,
  // and the reference stays valid until the program exits. Findings made from it can therefore be
  // kept freely.
  static const std::vector<Brand> catalog = BuildCatalog();
  return catalog;
}

// Processes and paths are searched independently, and either is enough for a finding: a product
// that is installed but not running is listed with no process ids, and a running one without a
// known path is listed with no paths. The catalogue must be one that outlives the result, not a
// temporary.
std::vector<Finding> FindProducts(const std::vector<Brand>& catalog,
                                  const std::vector<Process>& processes,
                                  const std::function<bool(const std::string&)>& exists,
                                  std::string_view os) {
  // Lowered once here rather than again for each product. The entries keep the order of processes,
  // so index i means the same process in both lists.
  std::vector<std::string> lowered;
  lowered.reserve(processes.size());
  for (const Process& p : processes) lowered.push_back(Lower(p.name));

  std::vector<Finding> out;
  for (const Brand& b : catalog) {
    // Points at the element of the caller's catalogue, which is why the loop takes b by reference:
    // the address of a copy would dangle after the iteration.
    Finding f{&b, {}, {}};
    std::vector<std::string> wanted;
    for (const std::string& name : ListFor(b.processes, os)) wanted.push_back(Lower(name));
    for (size_t i = 0; i < processes.size(); ++i) {
      for (const std::string& w : wanted) {
        // The catalogue name has to lie within the process name, not the other way round:
        // "falcon-sensor" matches a process called "falcon-sensor-x", but a process called
        // "falcon" does not match it.
        if (lowered[i].find(w) != std::string::npos) {
          f.runningPIDs.push_back(processes[i].pid);
          // Records a process at most once per product. On Linux a process named "kesl" contains
          // both "kesl" and "kes" from one row; without the break its id would be listed twice.
          // Other products still get their own look at the same process.
          break;
        }
      }
    }
    for (const std::string& path : ListFor(b.paths, os)) {
      if (exists(path)) f.foundPaths.push_back(path);
    }
    // Products with neither a process nor a path are dropped, so an empty result means that
    // nothing in the catalogue matched.
    if (!f.runningPIDs.empty() || !f.foundPaths.empty()) out.push_back(std::move(f));
  }
  return out;
}

}  // namespace vexlo::cli::verify::internal
