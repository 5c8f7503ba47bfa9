// The proxy a gRPC connection goes through, from HTTPS_PROXY, HTTP_PROXY and NO_PROXY (each
// in upper or lower case, the upper-case one first). The gRPC library reads only lower-case
// variables, so connections set its proxy argument from this lookup.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace vexlo::cli {

struct ProxyEnv {
  std::string https_proxy;
  std::string http_proxy;
  std::string no_proxy;
};

// The variables of the process's environment.
ProxyEnv ProxyEnvFromEnvironment();

// The proxy URL for a connection to `address` ("host:port", "[v6]:port", optionally after a
// "dns:///" scheme), or none: no proxy configured, the host is localhost or a loopback
// address, or NO_PROXY matches it ("*"; a host or domain, which also matches its
// sub-domains; ".domain" for sub-domains only; an optional ":port"; an IP address or a CIDR
// range). A proxy given without a scheme is taken as http://.
std::optional<std::string> ProxyFor(std::string_view address, const ProxyEnv& env);

}  // namespace vexlo::cli
