// The proxy that a request follows, looked up in the environment the way the rest of the
// program's network clients do it:
//   - HTTPS_PROXY (or https_proxy) for https URLs, HTTP_PROXY (or http_proxy) for http URLs;
//     the upper-case name wins when both are set and not empty;
//   - NO_PROXY (or no_proxy): "*" turns proxies off; otherwise a comma-separated list of
//     IP addresses, CIDR ranges and domain names, each optionally with ":port". "example.com"
//     matches that host and its subdomains, ".example.com" (or "*.example.com") only the
//     subdomains;
//   - "localhost" and loopback addresses are always reached directly.
// ALL_PROXY is not followed.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace vexlo::base::net {

struct ProxyEnv {
  std::string http_proxy;
  std::string https_proxy;
  std::string no_proxy;
};

using Getenv = std::function<std::optional<std::string>(const char* name)>;

// Reads the proxy variables through `getenv` (the process environment by default).
ProxyEnv ProxyEnvFrom(const Getenv& getenv = {});

// Splits "host:port", "[v6]:port", "[v6]" or a bare host into host (without brackets) and
// port (empty when there is none).
void SplitHostPort(std::string_view entry, std::string_view& host, std::string_view& port);

// The proxy URL for a request to `scheme`://`host`:`port` (port empty for the scheme's
// default; host as it stands in the URL, IPv6 addresses in brackets), or none to connect
// directly.
std::optional<std::string> ProxyFor(const ProxyEnv& env, std::string_view scheme,
                                    std::string_view host, std::string_view port);

}  // namespace vexlo::base::net
