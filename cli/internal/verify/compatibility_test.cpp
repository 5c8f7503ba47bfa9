#include "cli/internal/verify/compatibility.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <time.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <optional>

#include "base/io/streams.h"
#include "tests/util.h"

namespace vexlo::cli::verify {
namespace {

using internal::Finding;

const internal::Brand& Entry(size_t number) { return internal::Catalog().at(number - 1); }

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
