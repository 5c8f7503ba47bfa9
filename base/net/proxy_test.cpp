#include "base/net/proxy.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

namespace vexlo::base::net {
namespace {

TEST(ProxyTest, EnvironmentNames) {
  struct Case {
    std::string name;
    std::map<std::string, std::string> env;
    ProxyEnv want;
  };
  const std::vector<Case> cases = {
      {"none", {}, {}},
      {"lower case",
       {{"http_proxy", "h"}, {"https_proxy", "s"}, {"no_proxy", "n"}},
       {"h", "s", "n"}},
      {"upper case wins",
       {{"HTTP_PROXY", "H"}, {"http_proxy", "h"}, {"HTTPS_PROXY", "S"}, {"https_proxy", "s"}},
       {"H", "S", ""}},
      {"empty upper case falls back", {{"HTTPS_PROXY", ""}, {"https_proxy", "s"}}, {"", "s", ""}},
      {"ALL_PROXY is not followed", {{"ALL_PROXY", "a"}, {"all_proxy", "a"}}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ProxyEnv got = ProxyEnvFrom([&](const char* name) -> std::optional<std::string> {
      auto it = c.env.find(name);
      if (it == c.env.end()) return std::nullopt;
      return it->second;
    });
    EXPECT_EQ(got.http_proxy, c.want.http_proxy);
    EXPECT_EQ(got.https_proxy, c.want.https_proxy);
    EXPECT_EQ(got.no_proxy, c.want.no_proxy);
  }
}

TEST(ProxyTest, ProxyFor) {
  const ProxyEnv base{
      .http_proxy = "http://hp:3128", .https_proxy = "http://sp:3128", .no_proxy = ""};
  auto with = [&](std::string no_proxy) {
    ProxyEnv e = base;
    e.no_proxy = std::move(no_proxy);
    return e;
  };
  struct Case {
    std::string name;
    ProxyEnv env;
    std::string scheme, host, port;
    std::optional<std::string> want;
  };
  const std::vector<Case> cases = {
      {"https uses HTTPS_PROXY", base, "https", "intake.example.com", "", "http://sp:3128"},
      {"http uses HTTP_PROXY", base, "http", "intake.example.com", "", "http://hp:3128"},
      {"no proxy set", {}, "https", "intake.example.com", "", std::nullopt},
      {"localhost is direct", base, "http", "LOCALHOST", "8080", std::nullopt},
      {"loopback v4 is direct", base, "http", "127.0.0.1", "8080", std::nullopt},
      {"loopback v6 is direct", base, "http", "[::1]", "8080", std::nullopt},
      {"star", with("*"), "https", "a.example.com", "", std::nullopt},
      {"domain matches itself", with("example.com"), "https", "example.com", "", std::nullopt},
      {"domain matches subdomains", with("x.org, example.com"), "https", "a.b.example.com", "",
       std::nullopt},
      {"domain is not a suffix of a word", with("example.com"), "https", "badexample.com", "",
       "http://sp:3128"},
      {"leading dot: subdomains only", with(".example.com"), "https", "example.com", "",
       "http://sp:3128"},
      {"leading dot matches a subdomain", with(".example.com"), "https", "a.example.com", "",
       std::nullopt},
      {"star dot", with("*.example.com"), "https", "a.example.com", "", std::nullopt},
      {"case does not matter", with("Example.COM"), "https", "A.example.com", "", std::nullopt},
      {"port must match", with("example.com:8443"), "https", "example.com", "", "http://sp:3128"},
      {"port matches the default", with("example.com:443"), "https", "example.com", "",
       std::nullopt},
      {"ip", with("10.1.2.3"), "http", "10.1.2.3", "80", std::nullopt},
      {"other ip", with("10.1.2.3"), "http", "10.1.2.4", "80", "http://hp:3128"},
      {"cidr", with("10.0.0.0/8"), "http", "10.200.1.1", "", std::nullopt},
      {"outside cidr", with("10.0.0.0/8"), "http", "11.0.0.1", "", "http://hp:3128"},
      {"v6 cidr", with("fd00::/8"), "https", "[fd12::1]", "", std::nullopt},
      {"cidr does not match a name", with("10.0.0.0/8"), "http", "ten.example", "",
       "http://hp:3128"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ProxyFor(c.env, c.scheme, c.host, c.port), c.want);
  }
}

TEST(ProxyTest, ProxyForTarget) {
  struct Case {
    std::string target;
    ProxyEnv env;
    std::optional<std::string> want;
  };
  const ProxyEnv https{.https_proxy = "proxy:3128"};
  const Case cases[] = {
      {"api.example.com:443", {}, std::nullopt},
      {"api.example.com:443", https, "http://proxy:3128"},
      {"dns:///api.example.com:443", https, "http://proxy:3128"},
      {"api.example.com:443", {.http_proxy = "http://p2:8080"}, "http://p2:8080"},
      {"api.example.com:443",
       {.http_proxy = "http://p2:2", .https_proxy = "http://p1:1"},
       "http://p1:1"},
      {"localhost:443", https, std::nullopt},
      {"127.0.0.1:443", https, std::nullopt},
      {"[::1]:443", https, std::nullopt},
      {"api.example.com:443", {.https_proxy = "proxy:3128", .no_proxy = "*"}, std::nullopt},
      {"api.example.com:443",
       {.https_proxy = "proxy:3128", .no_proxy = "example.com"},
       std::nullopt},
      {"example.com:443", {.https_proxy = "proxy:3128", .no_proxy = "example.com"}, std::nullopt},
      {"example.com:443",
       {.https_proxy = "proxy:3128", .no_proxy = ".example.com"},
       "http://proxy:3128"},
      {"api.example.com:443",
       {.https_proxy = "proxy:3128", .no_proxy = "*.example.com"},
       std::nullopt},
      {"api.example.com:443",
       {.https_proxy = "proxy:3128", .no_proxy = "other.com, API.EXAMPLE.COM"},
       std::nullopt},
      {"notexample.com:443",
       {.https_proxy = "proxy:3128", .no_proxy = "example.com"},
       "http://proxy:3128"},
      {"api.example.com:443",
       {.https_proxy = "proxy:3128", .no_proxy = "api.example.com:8443"},
       "http://proxy:3128"},
      {"api.example.com:443",
       {.https_proxy = "proxy:3128", .no_proxy = "api.example.com:443"},
       std::nullopt},
      {"10.1.2.3:443", {.https_proxy = "proxy:3128", .no_proxy = "10.0.0.0/8"}, std::nullopt},
      {"11.1.2.3:443",
       {.https_proxy = "proxy:3128", .no_proxy = "10.0.0.0/8"},
       "http://proxy:3128"},
      {"10.1.2.3:443", {.https_proxy = "proxy:3128", .no_proxy = "10.1.2.3"}, std::nullopt},
      {"unix:/tmp/sock", https, std::nullopt},
      {"ipv4:10.1.2.3:443", https, std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ProxyForTarget(c.env, c.target), c.want)
        << c.target << " https=" << c.env.https_proxy << " no=" << c.env.no_proxy;
  }
}

}  // namespace
}  // namespace vexlo::base::net
