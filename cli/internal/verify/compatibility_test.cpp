#include "cli/internal/verify/compatibility.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <time.h>

#include <filesystem>
#include <fstream>
#include <map>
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
    EXPECT_EQ(proxyEnv(getenv), c.want);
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
  auto found = FindProducts(Catalog(), processes, exists);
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

TEST(JoinInts, Separators) {
  EXPECT_EQ(joinInts({}), "");
  EXPECT_EQ(joinInts({5}), "5");
  EXPECT_EQ(joinInts({1, 22, -3}), "1, 22, -3");
}

const ReportHeader kHeader{"2024-05-06T07:08:09Z", "host-1"};

TEST(RenderReport, NothingFound) {
  EXPECT_EQ(renderReport(kHeader, {},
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
  EXPECT_EQ(renderReport(kHeader, findings, {}, {"HTTPS_PROXY=http://p:3128"}),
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
// failure named with its path. No stand-in tools are on PATH here, so the process list
// cannot be read and the firewall state is unknown.
TEST(RunCompatibility, ReportFile) {
  // A failed local-blob close leaves its private temporary directory: it goes with this one.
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
    auto st = runCompatibility(CompatibilityOptions{.output = c.output, .ctx = {}}, cs.streams());
    const std::string out = cs.out();
    EXPECT_EQ(cs.err(),
              "warning: process enumeration failed: tasklist: exec: \"tasklist\": executable file "
              "not found in $PATH\n");
    ASSERT_TRUE(out.starts_with("== Dravenlok Compatibility Report ==\n")) << out;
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
}

}  // namespace
}  // namespace vexlo::cli::verify
