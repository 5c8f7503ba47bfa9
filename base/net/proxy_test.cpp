#include "base/net/proxy.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "base/text/strutils/strutils.h"

namespace vexlo::base::net {
namespace {

ProxyEnv Env(std::string http, std::string https, std::string no) {
  return ProxyEnv{.http_proxy = {.name = "HTTP_PROXY", .value = std::move(http)},
                  .https_proxy = {.name = "HTTPS_PROXY", .value = std::move(https)},
                  .no_proxy = {.name = "NO_PROXY", .value = std::move(no)}};
}

// A lookup's answer: the proxy's address, none for a direct connection, or the error text.
std::optional<std::string> Shown(const Result<std::optional<Proxy>>& r) {
  if (!r) return "error: " + r.error().message();
  if (!*r) return std::nullopt;
  return (*r)->Address();
}

TEST(ProxyTest, EnvironmentNames) {
  struct Case {
    std::string name;
    std::map<std::string, std::string> env;
    ProxyEnv want;
    std::string https_name;  // the name HTTPS_PROXY's value was found under
  };
  const std::vector<Case> cases = {
      {"none", {}, {}, "HTTPS_PROXY"},
      {"lower case",
       {{"http_proxy", "h"}, {"https_proxy", "s"}, {"no_proxy", "n"}},
       Env("h", "s", "n"),
       "https_proxy"},
      {"upper case wins",
       {{"HTTP_PROXY", "H"}, {"http_proxy", "h"}, {"HTTPS_PROXY", "S"}, {"https_proxy", "s"}},
       Env("H", "S", ""),
       "HTTPS_PROXY"},
      {"empty upper case falls back",
       {{"HTTPS_PROXY", ""}, {"https_proxy", "s"}},
       Env("", "s", ""),
       "https_proxy"},
      {"ALL_PROXY is not followed", {{"ALL_PROXY", "a"}, {"all_proxy", "a"}}, {}, "HTTPS_PROXY"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ProxyEnv got = ProxyEnvFrom([&](const char* name) -> std::optional<std::string> {
      auto it = c.env.find(name);
      if (it == c.env.end()) return std::nullopt;
      return it->second;
    });
    EXPECT_EQ(got.http_proxy.value, c.want.http_proxy.value);
    EXPECT_EQ(got.https_proxy.value, c.want.https_proxy.value);
    EXPECT_EQ(got.no_proxy.value, c.want.no_proxy.value);
    EXPECT_EQ(got.https_proxy.name, c.https_name);
  }
}

// How a proxy variable's value is read, or why it is refused: the message names the variable
// and shows the value redacted, never the password.
TEST(ProxyTest, ParseProxy) {
  struct Case {
    std::string value;
    // scheme://host:port, user and password; or the reason of the refusal
    std::string want;
  };
  const Case cases[] = {
      {"proxy:3128", "http://proxy:3128"},
      {"http://proxy", "http://proxy:80"},
      {"https://proxy", "https://proxy:443"},
      {"socks5h://proxy", "socks5h://proxy:1080"},
      {"HTTP://Proxy.Corp:3128/", "http://Proxy.Corp:3128"},
      {"SOCKS5://proxy:1080", "socks5://proxy:1080"},
      {"http://[fd00::1]:3128", "http://[fd00::1]:3128"},
      {"http://user:pw@proxy:3128", "http://proxy:3128 user=user password=pw"},
      {"http://user@proxy:3128", "http://proxy:3128 user=user"},
      {"http://user:@proxy:3128", "http://proxy:3128 user=user password="},
      {"http://user:p%40ss:w%2Frd%25x@127.0.0.1:3128",
       "http://127.0.0.1:3128 user=user password=p@ss:w/rd%x"},
      {"http://d%C3%A9j%c3%a0:x%3Ay@proxy:1",
       "http://proxy:1 user=d\xc3\xa9j\xc3\xa0 password=x:y"},
      {"", "\"\" cannot be used: it is blank"},
      {"   ", "\"   \" cannot be used: it is blank"},
      {" http://proxy:3128",
       "\" http://proxy:3128\" cannot be used: it holds a blank or a control character"},
      {"http://user:p@ss-secret@127.0.0.1:3128",
       "\"http://user:REDACTED@127.0.0.1:3128\" cannot be used: its user name or password holds an "
       "unencoded \"@\" (write it as %40)"},
      {"http://user:pa/ss@proxy:3128",
       "\"http://user:REDACTED@proxy:3128\" cannot be used: its user name or password holds an "
       "unencoded \"/\" (write it as %2F)"},
      {"http://user:pa#ss@proxy:3128",
       "\"http://user:REDACTED@proxy:3128\" cannot be used: its user name or password holds an "
       "unencoded \"#\" (write it as %23)"},
      {"http://user:p%zzss@proxy:3128",
       "\"http://user:REDACTED@proxy:3128\" cannot be used: its user name or password holds a "
       "\"%\" that is not followed by two hexadecimal digits (write a percent sign as %25)"},
      {"http://proxy:3128#x",
       "\"http://proxy:3128#x\" cannot be used: it holds an unencoded \"#\" (write it as %23)"},
      {"http://proxy:3128/path",
       "\"http://proxy:3128/path\" cannot be used: it has a path or a query; a proxy address is "
       "[scheme://][user:password@]host[:port]"},
      {"http://user:secret@127.0.0.1:",
       "\"http://user:REDACTED@127.0.0.1:\" cannot be used: it ends in \":\" with no port after "
       "it"},
      {"http://[::1]:", "\"http://[::1]:\" cannot be used: it ends in \":\" with no port after it"},
      {"http://user:secret@127.0.0.1:99999",
       "\"http://user:REDACTED@127.0.0.1:99999\" cannot be used: its port is not a number from 1 "
       "to 65535"},
      {"http://proxy:0",
       "\"http://proxy:0\" cannot be used: its port is not a number from 1 to 65535"},
      {"http://proxy:31x",
       "\"http://proxy:31x\" cannot be used: its port is not a number from 1 to 65535"},
      {"http://:3128", "\"http://:3128\" cannot be used: it names no host"},
      {"http://user:secret@", "\"http://user:REDACTED@\" cannot be used: it names no host"},
      {"http://pro%78y:3128",
       "\"http://pro%78y:3128\" cannot be used: its host is not a host name or an IP address"},
      {"http://fd00::1:3128",
       "\"http://fd00::1:3128\" cannot be used: its host is not a host name or an IP address (an "
       "IPv6 address goes in brackets)"},
      {"http://[fd00::zz]:3128",
       "\"http://[fd00::zz]:3128\" cannot be used: its host is not an IPv6 address in brackets"},
      {"http://[fd00::1",
       "\"http://[fd00::1\" cannot be used: its IPv6 address has no closing \"]\""},
      {"ftp://user:secret@proxy:21",
       "\"ftp://user:REDACTED@proxy:21\" cannot be used: its scheme \"ftp\" is not one of http, "
       "https, socks4, socks4a, socks5 and socks5h"},
  };
  for (const Case& c : cases) {
    Result<Proxy> p = ParseProxy("HTTPS_PROXY", c.value);
    std::string got;
    if (!p) {
      got = p.error().message();
      ASSERT_TRUE(got.starts_with("proxy HTTPS_PROXY=")) << got;
      got = got.substr(18);
    } else {
      EXPECT_EQ(p->variable, "HTTPS_PROXY");
      EXPECT_EQ(p->value, c.value);
      got = p->Address();
      if (p->user)
        got += " user=" + text::Quote(*p->user).substr(1, text::Quote(*p->user).size() - 2);
      if (p->password)
        got += " password=" +
               text::Quote(*p->password).substr(1, text::Quote(*p->password).size() - 2);
    }
    EXPECT_EQ(got, c.want) << c.value;
    EXPECT_EQ(got.find("secret"), std::string::npos) << c.value;
  }
}

TEST(ProxyTest, BasicAuthorization) {
  auto auth = [](std::string_view value) {
    return ParseProxy("HTTPS_PROXY", value)->BasicAuthorization();
  };
  EXPECT_EQ(auth("http://proxy:3128"), "");
  EXPECT_EQ(auth("http://user:p%40ss:w%2Frd%25x@proxy:3128"), "Basic dXNlcjpwQHNzOncvcmQleA==");
  EXPECT_EQ(auth("http://Aladdin:open%20sesame@proxy"), "Basic QWxhZGRpbjpvcGVuIHNlc2FtZQ==");
  EXPECT_EQ(auth("http://ab@proxy"), "Basic YWI6");
}

TEST(ProxyTest, RedactProxy) {
  const std::pair<std::string, std::string> cases[] = {
      {"http://proxy.corp:3128", "http://proxy.corp:3128"},
      {"http://user:pw-secret1@proxy.corp:3128", "http://user:REDACTED@proxy.corp:3128"},
      {"http://secret-token@host:3128", "http://REDACTED@host:3128"},
      {"HTTP://user:p@ss-secret@127.0.0.1:3128", "HTTP://user:REDACTED@127.0.0.1:3128"},
      {"http://user:p%40secret@host:3128", "http://user:REDACTED@host:3128"},
      {"http://user:pa#se/cr?et@host:3128", "http://user:REDACTED@host:3128"},
      {"user:secret@host:3128", "user:REDACTED@host:3128"},
      {"socks5h://user:secret@host", "socks5h://user:REDACTED@host"},
      {"http://user:secret@", "http://user:REDACTED@"},
      {"localhost,.corp", "localhost,.corp"},
      {"", ""},
  };
  for (const auto& [value, want] : cases) EXPECT_EQ(RedactProxy(value), want) << value;
}

TEST(ProxyTest, ProxyFor) {
  const ProxyEnv base = Env("http://hp:3128", "http://sp:3128", "");
  auto with = [&](std::string no_proxy) {
    return Env("http://hp:3128", "http://sp:3128", no_proxy);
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
      {"no proxy set", Env("", "", ""), "https", "intake.example.com", "", std::nullopt},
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
    EXPECT_EQ(Shown(ProxyFor(c.env, c.scheme, c.host, c.port)), c.want);
  }
}

// The length of a NO_PROXY range is a decimal number of at most the address's bits; any other
// leaves the entry matching nothing, so the request follows the proxy.
TEST(ProxyTest, NoProxyRangeLength) {
  struct Case {
    std::string range, host;
    bool direct;
  };
  const Case kCases[] = {
      {"10.0.0.0/8", "10.200.1.1", true},
      {"10.0.0.0/008", "10.200.1.1", true},
      {"10.0.0.0/0", "192.0.2.1", true},
      {"10.1.2.3/32", "10.1.2.3", true},
      {"10.1.2.3/32", "10.1.2.4", false},
      {"10.0.0.0/33", "10.0.0.1", false},
      {"10.0.0.0/40", "10.200.1.1", false},
      {"10.0.0.0/4294967304", "10.200.1.1", false},
      {"10.0.0.0/4294967296", "10.0.0.1", false},
      {"10.0.0.0/99999999999999999999", "10.0.0.1", false},
      {"10.0.0.0/-8", "10.200.1.1", false},
      {"10.0.0.0/+8", "10.200.1.1", false},
      {"10.0.0.0/8a", "10.200.1.1", false},
      {"10.0.0.0/ 8", "10.200.1.1", false},
      {"10.0.0.0/", "10.200.1.1", false},
      {"fd00::/8", "[fd12::1]", true},
      {"fd00::/128", "[fd00::]", true},
      {"fd00::/129", "[fd00::]", false},
      {"fd00::/4294967304", "[fd12::1]", false},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.range + " for " + c.host);
    const ProxyEnv env = Env("http://hp:3128", "", c.range);
    EXPECT_EQ(Shown(ProxyFor(env, "http", c.host, "")),
              c.direct ? std::nullopt : std::optional<std::string>("http://hp:3128"));
  }
}

TEST(ProxyTest, ProxyForTarget) {
  struct Case {
    std::string target;
    ProxyEnv env;
    std::optional<std::string> want;
  };
  const ProxyEnv https = Env("", "proxy:3128", "");
  const Case cases[] = {
      {"api.example.com:443", Env("", "", ""), std::nullopt},
      {"api.example.com:443", https, "http://proxy:3128"},
      {"dns:///api.example.com:443", https, "http://proxy:3128"},
      {"api.example.com:443", Env("http://p2:8080", "", ""), "http://p2:8080"},
      {"api.example.com:443", Env("http://p2:2", "http://p1:1", ""), "http://p1:1"},
      {"localhost:443", https, std::nullopt},
      {"127.0.0.1:443", https, std::nullopt},
      {"[::1]:443", https, std::nullopt},
      {"api.example.com:443", Env("", "proxy:3128", "*"), std::nullopt},
      {"api.example.com:443", Env("", "proxy:3128", "example.com"), std::nullopt},
      {"example.com:443", Env("", "proxy:3128", "example.com"), std::nullopt},
      {"example.com:443", Env("", "proxy:3128", ".example.com"), "http://proxy:3128"},
      {"api.example.com:443", Env("", "proxy:3128", "*.example.com"), std::nullopt},
      {"api.example.com:443", Env("", "proxy:3128", "other.com, API.EXAMPLE.COM"), std::nullopt},
      {"notexample.com:443", Env("", "proxy:3128", "example.com"), "http://proxy:3128"},
      {"api.example.com:443", Env("", "proxy:3128", "api.example.com:8443"), "http://proxy:3128"},
      {"api.example.com:443", Env("", "proxy:3128", "api.example.com:443"), std::nullopt},
      {"10.1.2.3:443", Env("", "proxy:3128", "10.0.0.0/8"), std::nullopt},
      {"11.1.2.3:443", Env("", "proxy:3128", "10.0.0.0/8"), "http://proxy:3128"},
      {"10.1.2.3:443", Env("", "proxy:3128", "10.1.2.3"), std::nullopt},
      {"dns://10.0.0.53/api.example.com:443", https, "http://proxy:3128"},
      // A value that cannot be read fails the connection that would follow it, and only that.
      {"api.example.com:443", Env("", "http://u:secret@proxy:99999", ""),
       "error: proxy HTTPS_PROXY=\"http://u:REDACTED@proxy:99999\" cannot be used: its port is "
       "not a number from 1 to 65535"},
      {"api.example.com:443", Env("HTTP://u:p%zz@proxy", "", ""),
       "error: proxy HTTP_PROXY=\"HTTP://u:REDACTED@proxy\" cannot be used: its user name or "
       "password holds a \"%\" that is not followed by two hexadecimal digits (write a percent "
       "sign as %25)"},
      {"127.0.0.1:443", Env("", "http://proxy:99999", ""), std::nullopt},
      {"api.example.com:443", Env("", "http://proxy:99999", "example.com"), std::nullopt},
      {"unix:/tmp/sock", https, std::nullopt},
      {"ipv4:10.1.2.3:443", https, std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Shown(ProxyForTarget(c.env, c.target)), c.want)
        << c.target << " https=" << c.env.https_proxy.value << " no=" << c.env.no_proxy.value;
  }
}

}  // namespace
}  // namespace vexlo::base::net
