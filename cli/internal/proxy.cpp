#include "cli/internal/proxy.h"

#include "base/net/proxy.h"

namespace vexlo::cli {

ProxyEnv ProxyEnvFromEnvironment() {
  const base::net::ProxyEnv env = base::net::ProxyEnvFrom();
  return {env.https_proxy, env.http_proxy, env.no_proxy};
}

std::optional<std::string> ProxyFor(std::string_view address, const ProxyEnv& env) {
  if (address.starts_with("dns:///")) {
    address.remove_prefix(7);
  } else if (address.starts_with("dns:")) {
    address.remove_prefix(4);
  } else if (address.find("://") != std::string_view::npos || address.starts_with("unix:")) {
    return std::nullopt;  // another resolver: not a host to proxy
  }
  std::string_view host, port;
  base::net::SplitHostPort(address, host, port);
  if (host.empty()) return std::nullopt;
  // A gRPC connection is one https-like request to host:port; HTTP_PROXY serves when
  // HTTPS_PROXY is not set.
  const base::net::ProxyEnv lookup{
      .http_proxy = "",
      .https_proxy = !env.https_proxy.empty() ? env.https_proxy : env.http_proxy,
      .no_proxy = env.no_proxy,
  };
  std::optional<std::string> proxy = base::net::ProxyFor(lookup, "https", host, port);
  if (proxy && proxy->find("://") == std::string::npos) *proxy = "http://" + *proxy;
  return proxy;
}

}  // namespace vexlo::cli
