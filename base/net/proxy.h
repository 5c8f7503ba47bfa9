// The proxy that a request follows, looked up in the environment the way the rest of the
// program's network clients do it:
//   - HTTPS_PROXY (or https_proxy) for https URLs, HTTP_PROXY (or http_proxy) for http URLs;
//     the upper-case name wins when both are set and not empty;
//   - NO_PROXY (or no_proxy): "*" turns proxies off; otherwise a comma-separated list of
//     IP addresses, CIDR ranges and domain names, each optionally with ":port". "example.com"
//     matches that host and its subdomains, ".example.com" (or "*.example.com") only the
//     subdomains;
//   - "localhost" and loopback addresses are always reached directly.
// ALL_PROXY is not followed. HTTP requests look up their URL's scheme and host with ProxyFor;
// gRPC connections look up their target with ProxyForTarget (the gRPC library itself reads only
// the lower-case names, so connections pass it the proxy this lookup chose).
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

// The proxy URL for a gRPC connection to `target` ("host:port", "[v6]:port", optionally after
// a "dns:///" scheme), or none. A gRPC connection is one https-like request to host:port:
// HTTPS_PROXY is followed, HTTP_PROXY when HTTPS_PROXY is not set; a target of another
// resolver (unix:, ipv4:, ...) is never proxied. A proxy given without a scheme is taken as
// http://.
std::optional<std::string> ProxyForTarget(const ProxyEnv& env, std::string_view target);

// Whether a gRPC target names a resolver other than DNS ("unix:", "unix-abstract:", "ipv4:",
// "ipv6:", "vsock:"): an address that is not a host and port.
bool IsOtherResolver(std::string_view target);

}  // namespace vexlo::base::net
