/*
 * Checks the proxy lookup against a table of addresses and settings, calling it with explicit
 * values so that the process's own environment has no influence.
 */
#include "cli/internal/proxy.h"

#include <gtest/gtest.h>

namespace vexlo::cli {
namespace {

TEST(ProxyFor, Rules) {
  struct Case {
    std::string address;
    ProxyEnv env;
    std::optional<std::string> want;
  };
  const ProxyEnv https{"proxy:3128", "", ""};
  const Case kCases[] = {
      {"api.example.com:443", {}, std::nullopt},
      {"api.example.com:443", https, "http://proxy:3128"},
      {"dns:///api.example.com:443", https, "http://proxy:3128"},
      {"api.example.com:443", {"", "http://p2:8080", ""}, "http://p2:8080"},
      {"api.example.com:443", {"http://p1:1", "http://p2:2", ""}, "http://p1:1"},
      {"localhost:443", https, std::nullopt},
      {"127.0.0.1:443", https, std::nullopt},
      {"[::1]:443", https, std::nullopt},
      {"api.example.com:443", {"proxy:3128", "", "*"}, std::nullopt},
      {"api.example.com:443", {"proxy:3128", "", "example.com"}, std::nullopt},
      {"example.com:443", {"proxy:3128", "", "example.com"}, std::nullopt},
      {"example.com:443", {"proxy:3128", "", ".example.com"}, "http://proxy:3128"},
      {"api.example.com:443", {"proxy:3128", "", "*.example.com"}, std::nullopt},
      {"api.example.com:443", {"proxy:3128", "", "other.com, API.EXAMPLE.COM"}, std::nullopt},
      {"notexample.com:443", {"proxy:3128", "", "example.com"}, "http://proxy:3128"},
      {"api.example.com:443", {"proxy:3128", "", "api.example.com:8443"}, "http://proxy:3128"},
      {"api.example.com:443", {"proxy:3128", "", "api.example.com:443"}, std::nullopt},
      {"10.1.2.3:443", {"proxy:3128", "", "10.0.0.0/8"}, std::nullopt},
      {"11.1.2.3:443", {"proxy:3128", "", "10.0.0.0/8"}, "http://proxy:3128"},
      {"10.1.2.3:443", {"proxy:3128", "", "10.1.2.3"}, std::nullopt},
      {"unix:/tmp/sock", https, std::nullopt},
  };
  for (const auto& c : kCases) {
    EXPECT_EQ(ProxyFor(c.address, c.env), c.want)
        << c.address << " https=" << c.env.https_proxy << " no=" << c.env.no_proxy;
  }
}

}  // namespace
}  // namespace vexlo::cli
