// The proxy that a request follows, looked up in the environment once for every network
// client of the program (the HTTP client and every gRPC connection):
//   - HTTPS_PROXY (or https_proxy) for https URLs, HTTP_PROXY (or http_proxy) for http URLs;
//     the upper-case name wins when both are set and not empty;
//   - NO_PROXY (or no_proxy): "*" turns proxies off; otherwise a comma-separated list of
//     IP addresses, CIDR ranges and domain names, each optionally with ":port". "example.com"
//     matches that host and its subdomains, ".example.com" (or "*.example.com") only the
//     subdomains;
//   - "localhost" and loopback addresses are always reached directly.
// ALL_PROXY is not followed. HTTP requests look up their URL's scheme and host with ProxyFor;
// gRPC connections look up their target with ProxyForTarget.
//
// A proxy address is read one way for everybody (ParseProxy): "[scheme://][user[:password]@]
// host[:port][/]", the scheme in any letter case (http when there is none), the user name and
// password percent-decoded. A value that does not read that way fails the request that would
// follow it, naming the variable; it is never taken for "no proxy". Wherever a proxy address
// is shown, its user-info is redacted (RedactProxy).
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/errors/errors.h"

namespace vexlo::base::net {

// One proxy variable as the environment gives it.
struct ProxyVariable {
  std::string name;   // the name it was found under ("HTTPS_PROXY", "https_proxy", ...)
  std::string value;  // empty: not set, or set empty
};

struct ProxyEnv {
  ProxyVariable http_proxy;
  ProxyVariable https_proxy;
  ProxyVariable no_proxy;
};

using Getenv = std::function<std::optional<std::string>(const char* name)>;

// Reads the proxy variables through `getenv` (the process environment by default).
ProxyEnv ProxyEnvFrom(const Getenv& getenv = {});

// A proxy address as ParseProxy reads it.
struct Proxy {
  std::string variable;  // the variable it was read from
  std::string value;     // its value, as set
  std::string scheme;    // lower case: http, https, socks4, socks4a, socks5 or socks5h
  std::string host;      // as written, an IPv6 address in brackets
  std::string port;      // as written, or the scheme's default (80, 443, 1080)
  // Percent-decoded; none when the address has no user-info, or no ":" in it.
  std::optional<std::string> user;
  std::optional<std::string> password;

  // "scheme://host:port": the address without its user-info.
  std::string Address() const;
  // "host:port"
  std::string HostPort() const;
  // The value of a Proxy-Authorization header for basic authentication with the user name
  // and password: "Basic " and the base64 of "user:password"; empty without a user name.
  std::string BasicAuthorization() const;
  // The error for a transport that cannot use this proxy: ProxyError with `reason`.
  Error Unusable(std::string_view reason) const;
};

// Reads the value of the proxy variable `variable`. The error names the variable and the
// reason, and shows the value only as RedactProxy shows it.
Result<Proxy> ParseProxy(std::string_view variable, std::string_view value);

// The error for a proxy that a transport cannot use: the variable, the value redacted, and
// `reason`.
Error ProxyError(std::string_view variable, std::string_view value, std::string_view reason);

// `value`, a proxy address as it may be set, with its user-info shown as REDACTED:
// "http://user:REDACTED@host:3128", "http://REDACTED@host:3128" for a bare user name. The
// user-info is all that comes before the last "@", so that a password with an unencoded "@",
// "#" or "/" in it stays hidden too.
std::string RedactProxy(std::string_view value);

// Splits "host:port", "[v6]:port", "[v6]" or a bare host into host (without brackets) and
// port (empty when there is none).
void SplitHostPort(std::string_view entry, std::string_view& host, std::string_view& port);

// The proxy for a request to `scheme`://`host`:`port` (port empty for the scheme's default;
// host as it stands in the URL, IPv6 addresses in brackets), or none to connect directly.
// Fails when the variable that the request follows holds a value that ParseProxy refuses.
Result<std::optional<Proxy>> ProxyFor(const ProxyEnv& env, std::string_view scheme,
                                      std::string_view host, std::string_view port);

// The proxy for a gRPC connection to `target` ("host:port", "[v6]:port", optionally after
// a "dns:///" scheme), or none. A gRPC connection is one https-like request to host:port:
// HTTPS_PROXY is followed, HTTP_PROXY when HTTPS_PROXY is not set; a target of another
// resolver (unix:, ipv4:, ...) is never proxied. Fails as ProxyFor does.
Result<std::optional<Proxy>> ProxyForTarget(const ProxyEnv& env, std::string_view target);

// The host and port of a gRPC target of the DNS resolver: "dns:host:port",
// "dns:///host:port" and "dns://authority/host:port" give "host:port", a target without a
// scheme is itself; empty for a target of another resolver.
std::string_view TargetHostPort(std::string_view target);

// Whether a gRPC target names a resolver other than DNS ("unix:", "unix-abstract:", "ipv4:",
// "ipv6:", "vsock:"): an address that is not a host and port.
bool IsOtherResolver(std::string_view target);

}  // namespace vexlo::base::net
