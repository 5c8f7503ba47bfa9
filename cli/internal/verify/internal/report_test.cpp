#include "cli/internal/verify/internal/report.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <time.h>

#include <cstdlib>
#include <map>
#include <optional>

namespace vexlo::cli::verify::internal {
namespace {

const Brand& Entry(size_t number) { return Catalog().at(number - 1); }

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

}  // namespace
}  // namespace vexlo::cli::verify::internal
