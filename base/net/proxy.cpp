#include "base/net/proxy.h"

#include <arpa/inet.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>

#include "base/text/strutils/strutils.h"

namespace vexlo::base::net {
namespace {

using text::Lower;

// An IPv4 or IPv6 address in network order; v4 addresses are kept as 4 bytes.
struct IP {
  std::array<unsigned char, 16> bytes{};
  int len = 0;
};

std::optional<IP> ParseIP(std::string_view text) {
  std::string s(text);
  if (s.size() >= 2 && s.front() == '[' && s.back() == ']') s = s.substr(1, s.size() - 2);
  IP ip;
  if (inet_pton(AF_INET, s.c_str(), ip.bytes.data()) == 1) {
    ip.len = 4;
    return ip;
  }
  if (inet_pton(AF_INET6, s.c_str(), ip.bytes.data()) == 1) {
    ip.len = 16;
    // An IPv4-mapped address compares as the IPv4 one.
    static constexpr unsigned char kMapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
    if (std::memcmp(ip.bytes.data(), kMapped, 12) == 0) {
      std::memmove(ip.bytes.data(), ip.bytes.data() + 12, 4);
      ip.len = 4;
    }
    return ip;
  }
  return std::nullopt;
}

bool IsLoopback(const IP& ip) {
  if (ip.len == 4) return ip.bytes[0] == 127;
  static constexpr unsigned char kLoop[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
  return std::memcmp(ip.bytes.data(), kLoop, 16) == 0;
}

bool InPrefix(const IP& ip, const IP& net, int bits) {
  if (ip.len != net.len || bits < 0 || bits > net.len * 8) return false;
  for (int i = 0; i < bits / 8; ++i) {
    if (ip.bytes[i] != net.bytes[i]) return false;
  }
  if (bits % 8 == 0) return true;
  const unsigned char mask = static_cast<unsigned char>(0xff << (8 - bits % 8));
  return (ip.bytes[bits / 8] & mask) == (net.bytes[bits / 8] & mask);
}

}  // namespace

void SplitHostPort(std::string_view entry, std::string_view& host, std::string_view& port) {
  host = entry;
  port = {};
  if (entry.starts_with('[')) {
    const size_t close = entry.find(']');
    if (close == std::string_view::npos) return;
    host = entry.substr(1, close - 1);
    if (close + 1 < entry.size() && entry[close + 1] == ':') port = entry.substr(close + 2);
    return;
  }
  const size_t colon = entry.rfind(':');
  if (colon != std::string_view::npos && entry.find(':') == colon) {
    host = entry.substr(0, colon);
    port = entry.substr(colon + 1);
  }
}

namespace {

// Whether NO_PROXY leaves `host`:`port` (lower case, no brackets) to a direct connection.
bool Excluded(std::string_view no_proxy, const std::string& host, std::string_view port) {
  const std::optional<IP> host_ip = ParseIP(host);
  while (!no_proxy.empty()) {
    const size_t comma = no_proxy.find(',');
    std::string entry = Lower(text::Trim(no_proxy.substr(0, comma), " \t"));
    no_proxy = comma == std::string_view::npos ? std::string_view{} : no_proxy.substr(comma + 1);
    if (entry.empty()) continue;
    if (entry == "*") return true;

    if (const size_t slash = entry.find('/'); slash != std::string::npos) {
      std::optional<IP> net = ParseIP(entry.substr(0, slash));
      const std::string bits = entry.substr(slash + 1);
      if (net && host_ip && !bits.empty() &&
          bits.find_first_not_of("0123456789") == std::string::npos &&
          InPrefix(*host_ip, *net, std::atoi(bits.c_str()))) {
        return true;
      }
      continue;
    }
    if (std::optional<IP> ip = ParseIP(entry)) {
      if (host_ip && host_ip->len == ip->len &&
          std::memcmp(host_ip->bytes.data(), ip->bytes.data(), ip->len) == 0) {
        return true;
      }
      continue;
    }
    std::string_view ehost, eport;
    SplitHostPort(entry, ehost, eport);
    if (std::optional<IP> ip = ParseIP(ehost)) {
      if (host_ip && host_ip->len == ip->len &&
          std::memcmp(host_ip->bytes.data(), ip->bytes.data(), ip->len) == 0 &&
          (eport.empty() || eport == port)) {
        return true;
      }
      continue;
    }
    std::string domain(ehost);
    if (domain.starts_with("*.")) domain.erase(0, 1);
    const bool match_host = !domain.starts_with('.');
    if (match_host) domain.insert(0, ".");
    const bool hit = host.ends_with(domain) || (match_host && host == domain.substr(1));
    if (hit && (eport.empty() || eport == port)) return true;
  }
  return false;
}

}  // namespace

ProxyEnv ProxyEnvFrom(const Getenv& getenv) {
  auto get = [&](const char* upper, const char* lower) -> std::string {
    for (const char* name : {upper, lower}) {
      std::optional<std::string> v;
      if (getenv) {
        v = getenv(name);
      } else if (const char* p = std::getenv(name)) {
        v = p;
      }
      if (v && !v->empty()) return *v;
    }
    return {};
  };
  return ProxyEnv{
      .http_proxy = get("HTTP_PROXY", "http_proxy"),
      .https_proxy = get("HTTPS_PROXY", "https_proxy"),
      .no_proxy = get("NO_PROXY", "no_proxy"),
  };
}

std::optional<std::string> ProxyFor(const ProxyEnv& env, std::string_view scheme,
                                    std::string_view host, std::string_view port) {
  const std::string s = Lower(scheme);
  const std::string& proxy = s == "https"  ? env.https_proxy
                             : s == "http" ? env.http_proxy
                                           : std::string();
  if (proxy.empty()) return std::nullopt;

  std::string h = Lower(host);
  if (h.size() >= 2 && h.front() == '[' && h.back() == ']') h = h.substr(1, h.size() - 2);
  if (h == "localhost") return std::nullopt;
  if (std::optional<IP> ip = ParseIP(h); ip && IsLoopback(*ip)) return std::nullopt;

  std::string p(port);
  if (p.empty()) p = s == "https" ? "443" : "80";
  if (Excluded(env.no_proxy, h, p)) return std::nullopt;
  return proxy;
}

bool IsOtherResolver(std::string_view target) {
  static constexpr std::string_view kSchemes[] = {
      "unix:", "unix-abstract:", "ipv4:", "ipv6:", "vsock:"};
  return std::any_of(std::begin(kSchemes), std::end(kSchemes),
                     [&](std::string_view s) { return target.starts_with(s); });
}

std::optional<std::string> ProxyForTarget(const ProxyEnv& env, std::string_view target) {
  if (target.starts_with("dns:///")) {
    target.remove_prefix(7);
  } else if (target.starts_with("dns:")) {
    target.remove_prefix(4);
  } else if (target.find("://") != std::string_view::npos || IsOtherResolver(target)) {
    return std::nullopt;  // another resolver: not a host to proxy
  }
  std::string_view host, port;
  SplitHostPort(target, host, port);
  if (host.empty()) return std::nullopt;
  const ProxyEnv lookup{
      .http_proxy = "",
      .https_proxy = !env.https_proxy.empty() ? env.https_proxy : env.http_proxy,
      .no_proxy = env.no_proxy,
  };
  std::optional<std::string> proxy = ProxyFor(lookup, "https", host, port);
  if (proxy && proxy->find("://") == std::string::npos) *proxy = "http://" + *proxy;
  return proxy;
}

}  // namespace vexlo::base::net
