#include "cli/internal/proxy.h"

#include <arpa/inet.h>

#include <array>
#include <cctype>
#include <cstdlib>
#include <cstring>

namespace vexlo::cli {
namespace {

std::string Env(const char* upper, const char* lower) {
  if (const char* v = std::getenv(upper); v && *v) return v;
  if (const char* v = std::getenv(lower); v && *v) return v;
  return "";
}

std::string Lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

std::string_view Trim(std::string_view s) {
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
  return s;
}

// Splits "host:port" / "[v6]:port" / "host".
void SplitHostPort(std::string_view hp, std::string& host, std::string& port) {
  host.clear();
  port.clear();
  if (hp.starts_with("[")) {
    const size_t close = hp.find(']');
    if (close == std::string_view::npos) {
      host = std::string(hp);
      return;
    }
    host = std::string(hp.substr(1, close - 1));
    if (close + 1 < hp.size() && hp[close + 1] == ':') port = std::string(hp.substr(close + 2));
    return;
  }
  const size_t colon = hp.rfind(':');
  // More than one colon without brackets: a bare IPv6 address.
  if (colon != std::string_view::npos && hp.find(':') == colon) {
    host = std::string(hp.substr(0, colon));
    port = std::string(hp.substr(colon + 1));
  } else {
    host = std::string(hp);
  }
}

struct IP {
  int family = 0;  // AF_INET or AF_INET6, 0 when not an address
  std::array<unsigned char, 16> bytes{};
};

IP ParseIP(const std::string& text) {
  IP ip;
  if (::inet_pton(AF_INET, text.c_str(), ip.bytes.data()) == 1) {
    ip.family = AF_INET;
  } else if (::inet_pton(AF_INET6, text.c_str(), ip.bytes.data()) == 1) {
    ip.family = AF_INET6;
    // An IPv4-mapped address compares as IPv4.
    static constexpr unsigned char kMapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
    if (std::memcmp(ip.bytes.data(), kMapped, 12) == 0) {
      std::memmove(ip.bytes.data(), ip.bytes.data() + 12, 4);
      ip.family = AF_INET;
    }
  }
  return ip;
}

bool IsLoopback(const IP& ip) {
  if (ip.family == AF_INET) return ip.bytes[0] == 127;
  if (ip.family == AF_INET6) {
    for (int i = 0; i < 15; ++i) {
      if (ip.bytes[i] != 0) return false;
    }
    return ip.bytes[15] == 1;
  }
  return false;
}

bool InPrefix(const IP& ip, const IP& net, int bits) {
  if (ip.family != net.family) return false;
  const int max = ip.family == AF_INET ? 32 : 128;
  if (bits < 0 || bits > max) return false;
  for (int i = 0; i < bits; ++i) {
    const int byte = i / 8, bit = 7 - i % 8;
    if (((ip.bytes[byte] >> bit) & 1) != ((net.bytes[byte] >> bit) & 1)) return false;
  }
  return true;
}

bool NoProxyMatches(std::string_view no_proxy, const std::string& host, const std::string& port) {
  const IP ip = ParseIP(host);
  while (!no_proxy.empty()) {
    const size_t comma = no_proxy.find(',');
    std::string entry = Lower(Trim(no_proxy.substr(0, comma)));
    no_proxy = comma == std::string_view::npos ? std::string_view{} : no_proxy.substr(comma + 1);
    if (entry.empty()) continue;
    if (entry == "*") return true;
    if (const size_t slash = entry.find('/'); slash != std::string::npos) {
      const IP net = ParseIP(entry.substr(0, slash));
      if (net.family && ip.family && InPrefix(ip, net, std::atoi(entry.c_str() + slash + 1))) {
        return true;
      }
      continue;
    }
    std::string entry_host, entry_port;
    SplitHostPort(entry, entry_host, entry_port);
    if (const IP eip = ParseIP(entry_host); eip.family) {
      if (ip.family && eip.family == ip.family && eip.bytes == ip.bytes &&
          (entry_port.empty() || entry_port == port)) {
        return true;
      }
      continue;
    }
    if (entry_host.starts_with("*.")) entry_host.erase(0, 1);
    const bool subdomains_only = entry_host.starts_with(".");
    const std::string suffix = subdomains_only ? entry_host : "." + entry_host;
    const bool match = (host.size() > suffix.size() && host.ends_with(suffix)) ||
                       (!subdomains_only && host == entry_host);
    if (match && (entry_port.empty() || entry_port == port)) return true;
  }
  return false;
}

}  // namespace

ProxyEnv ProxyEnvFromEnvironment() {
  return {Env("HTTPS_PROXY", "https_proxy"), Env("HTTP_PROXY", "http_proxy"),
          Env("NO_PROXY", "no_proxy")};
}

std::optional<std::string> ProxyFor(std::string_view address, const ProxyEnv& env) {
  std::string proxy = !env.https_proxy.empty() ? env.https_proxy : env.http_proxy;
  if (proxy.empty()) return std::nullopt;
  if (address.starts_with("dns:///")) address.remove_prefix(7);
  else if (address.starts_with("dns:")) address.remove_prefix(4);
  else if (address.find("://") != std::string_view::npos || address.starts_with("unix:")) {
    return std::nullopt;  // another resolver: not a host to proxy
  }
  std::string host, port;
  SplitHostPort(address, host, port);
  host = Lower(host);
  if (host.empty() || host == "localhost" || IsLoopback(ParseIP(host))) return std::nullopt;
  if (NoProxyMatches(env.no_proxy, host, port)) return std::nullopt;
  if (proxy.find("://") == std::string::npos) proxy = "http://" + proxy;
  return proxy;
}

}  // namespace vexlo::cli
