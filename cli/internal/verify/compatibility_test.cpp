#include "cli/internal/verify/compatibility.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <set>

#include "base/io/streams.h"
#include "tests/util.h"

namespace vexlo::cli::verify {
namespace {

const Brand& Entry(size_t number) { return Catalog().at(number - 1); }

TEST(Catalog, HoldsTheProductsInReportOrder) {
  ASSERT_EQ(Catalog().size(), 19u);
  size_t edr = 0;
  for (const Brand& b : Catalog()) edr += b.category == "EDR / AV";
  EXPECT_EQ(edr, 13u);
  EXPECT_EQ(Entry(1).name, "CrowdStrike Falcon");
  EXPECT_EQ(Entry(14).name, "Cloudflare WARP");
  EXPECT_EQ(Entry(14).category, "Zero Trust / Proxy");
  EXPECT_EQ(Entry(19).name, "Fortinet FortiClient");
  EXPECT_EQ(Entry(3).paths.at("windows"),
            std::vector<std::string>{"C:\\ProgramData\\Microsoft\\Windows Defender"});
  EXPECT_EQ(Entry(4).processes.at("windows").back(), "cb.exe");
  // Lists a product does not have are absent keys.
  EXPECT_EQ(Entry(12).processes.count("linux"), 0u);
  EXPECT_EQ(Entry(12).processes.count("darwin"), 0u);
  EXPECT_EQ(Entry(10).paths.count("darwin"), 0u);
  EXPECT_EQ(Entry(17).paths.at("darwin"),
            (std::vector<std::string>{"/opt/cisco/secureclient", "/Applications/Cisco"}));
  for (const Brand& b : Catalog()) {
    EXPECT_FALSE(b.processes.at("windows").empty()) << b.name;
    EXPECT_FALSE(b.paths.at("windows").empty()) << b.name;
  }
}

TEST(ParseProcessList, KeepsRecordsWithANumericId) {
  auto got = ParseProcessList(
      "\"System Idle Process\",\"0\",\"Services\",\"0\",\"8 K\"\r\n"
      "\" MsMpEng.exe \",\" 4012 \",\"Services\",\"0\",\"200,000 K\"\r\n"
      "\"INFO: No tasks are running which match the specified criteria.\"\r\n"
      "\"odd.exe\",\"n/a\"\r\n"
      "\"signed.exe\",\"+7\"\r\n");
  ASSERT_TRUE(got.has_value()) << got.error().message();
  ASSERT_EQ(got->size(), 3u);
  EXPECT_EQ((*got)[0].name, "System Idle Process");
  EXPECT_EQ((*got)[1].name, "MsMpEng.exe");
  EXPECT_EQ((*got)[1].pid, 4012);
  EXPECT_EQ((*got)[2].pid, 7);

  auto bad = ParseProcessList("\"a.exe\",\"1\"\nb\"c,2\n");
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error().message(),
            "parse tasklist csv: parse error on line 2, column 2: bare \" in non-quoted-field");
}

TEST(ParseFirewallState, ProfilesAndStates) {
  const std::string netsh =
      "\r\n"
      "Domain Profile Settings:\r\n"
      "----------------------------------------------------------------------\r\n"
      "State                                 ON\r\n"
      "\r\n"
      "Private Profile Settings:\r\n"
      "----------------------------------------------------------------------\r\n"
      "State                                 OFF\r\n"
      "\r\n"
      "Public Profile Settings:\r\n"
      "----------------------------------------------------------------------\r\n"
      "STATE   ON\r\n"
      "Stateful FTP   Enable\r\n"
      "State\r\n"
      "Ok.\r\n";
  EXPECT_EQ(ParseFirewallState(netsh),
            (std::vector<std::string>{"Domain Profile: ON", "Private Profile: OFF",
                                      "Public Profile: ON", "Public Profile: Enable"}));
  // A state line before any profile heading counts for nothing.
  EXPECT_TRUE(ParseFirewallState("State ON\n").empty());
  EXPECT_TRUE(ParseFirewallState("").empty());
}

TEST(ProxyEnv, ListsSetVariablesOnce) {
  struct Case {
    std::string name;
    std::map<std::string, std::string> env;
    std::vector<std::string> want;
  } cases[] = {
      {"none", {}, {}},
      {"upper case only", {{"HTTPS_PROXY", "http://p:3128"}}, {"HTTPS_PROXY=http://p:3128"}},
      {"lower-case twin with the same value",
       {{"HTTPS_PROXY", "http://p:3128"}, {"https_proxy", "http://p:3128"}},
       {"HTTPS_PROXY=http://p:3128"}},
      {"lower-case twin with another value",
       {{"HTTP_PROXY", "http://a"}, {"http_proxy", "http://b"}},
       {"HTTP_PROXY=http://a", "http_proxy=http://b"}},
      {"empty values are unset",
       {{"NO_PROXY", ""}, {"all_proxy", "socks5://s"}},
       {"all_proxy=socks5://s"}},
      {"lookup order",
       {{"all_proxy", "4"},
        {"NO_PROXY", "3"},
        {"HTTPS_PROXY", "2"},
        {"HTTP_PROXY", "1"},
        {"ALL_PROXY", "5"}},
       {"HTTP_PROXY=1", "HTTPS_PROXY=2", "NO_PROXY=3", "ALL_PROXY=5", "all_proxy=4"}},
      {"user-info redacted, name, scheme, host and port as set",
       {{"HTTPS_PROXY", "HTTP://rnuser:pw-secret1@proxy.corp:3128"},
        {"https_proxy", "HTTP://rnuser:pw-secret1@proxy.corp:3128"},
        {"http_proxy", "http://tok-secret@proxy.corp"},
        {"ALL_PROXY", "socks5h://u:p@ss-secret@[fd00::1]:1080"}},
       {"HTTPS_PROXY=HTTP://rnuser:REDACTED@proxy.corp:3128",
        "ALL_PROXY=socks5h://u:REDACTED@[fd00::1]:1080", "http_proxy=http://REDACTED@proxy.corp"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto getenv = [&](const char* name) -> std::optional<std::string> {
      auto it = c.env.find(name);
      if (it == c.env.end()) return std::nullopt;
      return it->second;
    };
    EXPECT_EQ(ProxyEnv(getenv), c.want);
  }
}

TEST(FindProducts, ByProcessAndPath) {
  const std::set<std::string> existing = {"C:\\ProgramData\\Microsoft\\Windows Defender",
                                          "C:\\Program Files\\Zscaler", "/opt/CrowdStrike"};
  auto exists = [&](const std::string& p) { return existing.count(p) > 0; };
  const std::vector<Process> processes = {
      {4012, "MsMpEng.exe"}, {7, "MYcb.EXE"},       {8, "svchost.exe"},
      {9, "mssense.exe"},    {10, "falcon-sensor"}, {11, "RepMgr.exe (cb.exe)"},
  };
  auto found = FindProducts(Catalog(), processes, exists, "windows");
  ASSERT_EQ(found.size(), 3u);
  EXPECT_EQ(found[0].brand->name, "Microsoft Defender for Endpoint");
  EXPECT_EQ(found[0].runningPIDs, (std::vector<int64_t>{4012, 9}));
  EXPECT_EQ(found[0].foundPaths,
            std::vector<std::string>{"C:\\ProgramData\\Microsoft\\Windows Defender"});
  EXPECT_EQ(found[1].brand->name, "VMware Carbon Black");
  // One id per process even when it matches two names.
  EXPECT_EQ(found[1].runningPIDs, (std::vector<int64_t>{7, 11}));
  EXPECT_TRUE(found[1].foundPaths.empty());
  EXPECT_EQ(found[2].brand->name, "Zscaler Client Connector");
  EXPECT_TRUE(found[2].runningPIDs.empty());
  // Only the Windows lists are looked at.
  for (const auto& f : found) EXPECT_NE(f.brand->name, "CrowdStrike Falcon");
}

// On Linux the "linux" lists are the ones looked at, process names and install paths.
TEST(FindProducts, TheListsOfTheSystemItRunsOn) {
  EXPECT_EQ(kCheckedOS, "linux");
  const std::set<std::string> existing = {"C:\\ProgramData\\Microsoft\\Windows Defender",
                                          "/opt/microsoft/mdatp", "/var/lib/cloudflare-warp"};
  auto exists = [&](const std::string& p) { return existing.count(p) > 0; };
  const std::vector<Process> processes = {
      {4012, "MsMpEng.exe"}, {10, "falcon-sensor"}, {11, "FALCONCTL"},
      {12, "bash"},          {13, "kesl-service"},
  };
  auto found = FindProducts(Catalog(), processes, exists);
  ASSERT_EQ(found.size(), 4u);
  EXPECT_EQ(found[0].brand->name, "CrowdStrike Falcon");
  EXPECT_EQ(found[0].runningPIDs, (std::vector<int64_t>{10, 11}));
  EXPECT_TRUE(found[0].foundPaths.empty());
  EXPECT_EQ(found[1].brand->name, "Microsoft Defender for Endpoint");
  EXPECT_TRUE(found[1].runningPIDs.empty());
  EXPECT_EQ(found[1].foundPaths, std::vector<std::string>{"/opt/microsoft/mdatp"});
  EXPECT_EQ(found[2].brand->name, "Kaspersky");
  EXPECT_EQ(found[2].runningPIDs, std::vector<int64_t>{13});
  EXPECT_EQ(found[3].brand->name, "Cloudflare WARP");
  EXPECT_EQ(found[3].foundPaths, std::vector<std::string>{"/var/lib/cloudflare-warp"});
}

// A directory laid out as /proc: process ids with their image names, other entries.
TEST(ReadProcesses, ImageNamesByProcessId) {
  const tests::ScopedTmpdir tmp;
  const auto dir = std::filesystem::path(tmp.path()) / "proc";
  auto put = [&](const std::string& pid, std::optional<std::string> comm) {
    std::filesystem::create_directories(dir / pid);
    if (comm) std::ofstream(dir / pid / "comm") << *comm;
  };
  put("300", "falcon-sensor\n");
  put("7", "systemd\n");
  put("1024", "kworker/0:1H\n");
  put("55", std::nullopt);  // ended while the list was read
  put("self", "vexlo\n");
  put("sys", std::nullopt);
  put("12a", "odd\n");
  std::ofstream(dir / "uptime") << "1.0 2.0\n";
  auto got = ReadProcesses(dir.string());
  ASSERT_TRUE(got.has_value()) << got.error().message();
  std::vector<std::pair<int64_t, std::string>> rows;
  for (const Process& p : *got) rows.emplace_back(p.pid, p.name);
  EXPECT_EQ(rows, (std::vector<std::pair<int64_t, std::string>>{
                      {7, "systemd"}, {300, "falcon-sensor"}, {1024, "kworker/0:1H"}}));

  auto missing = ReadProcesses((dir / "none").string());
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().message(),
            "open " + (dir / "none").string() + ": no such file or directory");

  // This very process is among those of the machine, by the name the system gave it.
  auto mine = ReadProcesses("/proc");
  ASSERT_TRUE(mine.has_value()) << mine.error().message();
  const auto self = std::find_if(mine->begin(), mine->end(),
                                 [](const Process& p) { return p.pid == ::getpid(); });
  ASSERT_NE(self, mine->end());
  EXPECT_EQ(self->name, std::string("cli_internal_verify_test").substr(0, 15));
}

// `tasklist` as a stand-in on PATH: run with its arguments, and each way it can fail.
TEST(TasklistProcesses, RowsAndFailures) {
  const tests::ScopedTmpdir tmp;
  const auto bin = std::filesystem::path(tmp.path()) / "bin";
  std::filesystem::create_directories(bin);
  const std::string old_path = std::getenv("PATH") ? std::getenv("PATH") : "";
  ::setenv("PATH", (bin.string() + ":/usr/bin:/bin").c_str(), 1);
  const std::string tool = (bin / "tasklist").string();
  struct Case {
    std::string name;
    std::optional<std::string> out;  // none: no tasklist on PATH
    int status;
    std::string want;  // the rows as "pid name;", or the error
  } cases[] = {
      {"rows", "\"System Idle Process\",\"0\"\r\n\"MsMpEng.exe\",\"4012\",\"Services\"\r\n", 0,
       "0 System Idle Process;4012 MsMpEng.exe;"},
      {"not on PATH", std::nullopt, 0,
       "tasklist: exec: \"tasklist\": executable file not found in $PATH"},
      {"exit status", "\"MsMpEng.exe\",\"4012\"\r\n", 1, "tasklist: exit status 1"},
      {"not CSV", "\"MsMpEng.exe\",\"4012\"\r\nINFO: \"no\" tasks\r\n", 0,
       "parse tasklist csv: parse error on line 2, column 7: bare \" in non-quoted-field"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove(tool);
    if (c.out) {
      std::ofstream(tool + ".out") << *c.out;
      std::ofstream(tool) << "#!/bin/sh\nprintf '%s\\n' \"$@\" > '" << tool << ".args'\ncat '"
                          << tool << ".out'\nexit " << c.status << "\n";
      std::filesystem::permissions(tool, std::filesystem::perms::owner_all);
    }
    auto got = TasklistProcesses({});
    std::string rows;
    if (got) {
      for (const Process& p : *got) rows += std::to_string(p.pid) + " " + p.name + ";";
    }
    EXPECT_EQ(got ? rows : got.error().message(), c.want);
  }
  std::ifstream args(tool + ".args");
  const std::string written((std::istreambuf_iterator<char>(args)),
                            std::istreambuf_iterator<char>());
  EXPECT_EQ(written, "/fo\ncsv\n/nh\n");
  ::setenv("PATH", old_path.c_str(), 1);
}

TEST(JoinInts, Separators) {
  EXPECT_EQ(JoinInts({}), "");
  EXPECT_EQ(JoinInts({5}), "5");
  EXPECT_EQ(JoinInts({1, 22, -3}), "1, 22, -3");
}

const ReportHeader kHeader{"2024-05-06T07:08:09Z", "host-1", "windows/amd64"};

TEST(RenderReport, NothingFound) {
  EXPECT_EQ(RenderReport(kHeader, {},
                         {"Domain Profile: ON", "Private Profile: ON", "Public Profile: ON"}, {}),
            "== Dravenlok Compatibility Report ==\n"
            "Generated:  2024-05-06T07:08:09Z\n"
            "Host:       host-1\n"
            "Platform:   windows/amd64\n"
            "\n"
            "No known security agents detected.\n"
            "Host firewall:\n"
            "  Domain Profile: ON\n"
            "  Private Profile: ON\n"
            "  Public Profile: ON\n"
            "\n"
            "Proxy configuration (environment):\n"
            "  (none set)\n"
            "\n"
            "This report was generated locally and has not left your machine.\n"
            "Share it with Dravenlok support only if you choose to.\n");
}

TEST(RenderReport, FindingsByCategory) {
  const std::vector<Finding> findings = {
      {&Entry(3), {4012, 9}, {"C:\\ProgramData\\Microsoft\\Windows Defender"}},
      {&Entry(5), {}, {"C:\\Program Files\\Sophos", "C:\\Program Files (x86)\\Sophos"}},
      {&Entry(15), {77}, {}},
  };
  EXPECT_EQ(RenderReport(kHeader, findings, {}, {"HTTPS_PROXY=http://p:3128"}),
            "== Dravenlok Compatibility Report ==\n"
            "Generated:  2024-05-06T07:08:09Z\n"
            "Host:       host-1\n"
            "Platform:   windows/amd64\n"
            "\n"
            "EDR / AV:\n"
            "  Microsoft Defender for Endpoint\n"
            "    running   pid(s): 4012, 9\n"
            "    installed C:\\ProgramData\\Microsoft\\Windows Defender\n"
            "  Sophos\n"
            "    installed C:\\Program Files\\Sophos, C:\\Program Files (x86)\\Sophos\n"
            "\n"
            "Zero Trust / Proxy:\n"
            "  Zscaler Client Connector\n"
            "    running   pid(s): 77\n"
            "\n"
            "Host firewall:\n"
            "  (unable to determine)\n"
            "\n"
            "Proxy configuration (environment):\n"
            "  HTTPS_PROXY=http://p:3128\n"
            "\n"
            "This report was generated locally and has not left your machine.\n"
            "Share it with Dravenlok support only if you choose to.\n");
}

TEST(RFC3339Local, OffsetOfTheLocalZone) {
  const char* old = std::getenv("TZ");
  const std::string saved = old ? old : "";
  struct Case {
    const char* tz;
    std::string want;
  } cases[] = {
      {"UTC", "2023-11-14T22:13:20Z"},
      {"XST-05:30", "2023-11-15T03:43:20+05:30"},
      {"XST+03", "2023-11-14T19:13:20-03:00"},
  };
  for (const auto& c : cases) {
    ::setenv("TZ", c.tz, 1);
    ::tzset();
    EXPECT_EQ(RFC3339Local(1700000000), c.want) << c.tz;
  }
  if (old) {
    ::setenv("TZ", saved.c_str(), 1);
  } else {
    ::unsetenv("TZ");
  }
  ::tzset();
}

// The report file: written through the file layer after the report is printed, and each
// failure named with its path. No `netsh` is on PATH here, so the firewall state is unknown;
// the processes come from /proc, so nothing warns.
TEST(RunCompatibility, ReportFile) {
  // Local blob makes its private temporary directory in TMPDIR, this test's own: none stays.
  const tests::ScopedTmpdir tmp;
  const auto dir = std::filesystem::temp_directory_path() /
                   ("vexlo-verify-compat-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  const std::string old_path = std::getenv("PATH") ? std::getenv("PATH") : "";
  ::setenv("PATH", dir.c_str(), 1);

  struct Case {
    std::string name;
    std::string output;
    std::string error;  // empty: success; "<*>" stands for a request id
  } cases[] = {
      {"plain path", (dir / "report.txt").string(), ""},
      {"local blob", "file://" + (dir / "sub" / "blob.txt").string(), ""},
      {"missing directory", (dir / "nope" / "r.txt").string(),
       "create \"" + (dir / "nope" / "r.txt").string() + "\": open " +
           (dir / "nope" / "r.txt").string() + ": no such file or directory"},
      {"write fails", "/dev/full", "write \"/dev/full\": write /dev/full: no space left on device"},
      {"close fails", "file:///etc/passwd/r.txt",
       "close \"file:///etc/passwd/r.txt\": <*> creating any parent dirs needed for "
       "\"/etc/passwd/r.txt\": mkdir /etc/passwd: not a directory"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    base::io::CapturedStreams cs;
    auto st = RunCompatibility(CompatibilityOptions{.output = c.output, .ctx = {}}, cs.streams());
    const std::string out = cs.out();
    EXPECT_EQ(cs.err(), "");
    ASSERT_TRUE(out.starts_with("== Dravenlok Compatibility Report ==\n")) << out;
    EXPECT_NE(out.find("\nPlatform:   linux/amd64\n"), std::string::npos) << out;
    EXPECT_NE(out.find("\nHost firewall:\n  (unable to determine)\n\n"), std::string::npos);
    const std::string report_end = "Share it with Dravenlok support only if you choose to.\n";
    if (!c.error.empty()) {
      ASSERT_FALSE(st.has_value());
      std::string got = st.error().message();
      if (const size_t at = c.error.find("<*>"); at != std::string::npos) {
        const size_t open = got.find('<', at), close = got.find('>', at);
        if (open == at && close != std::string::npos) got.replace(open, close - open + 1, "<*>");
      }
      EXPECT_EQ(got, c.error);
      EXPECT_TRUE(out.ends_with(report_end));
      continue;
    }
    ASSERT_TRUE(st.has_value()) << st.error().message();
    const std::string suffix = "\nReport written to " + c.output + "\n";
    ASSERT_TRUE(out.ends_with(report_end + suffix)) << out;
    std::string file_path = c.output.starts_with("file://") ? c.output.substr(7) : c.output;
    std::ifstream in(file_path);
    const std::string written((std::istreambuf_iterator<char>(in)),
                              std::istreambuf_iterator<char>());
    EXPECT_EQ(written, out.substr(0, out.size() - suffix.size()));
  }
  ::setenv("PATH", old_path.c_str(), 1);
  std::filesystem::remove_all(dir);
  EXPECT_TRUE(std::filesystem::is_empty(tmp.path()));
}

}  // namespace
}  // namespace vexlo::cli::verify
