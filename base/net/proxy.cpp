#include "base/net/proxy.h"

#include <arpa/inet.h>
#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <charconv>
#include <cstdint>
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
      // A prefix length that is not a decimal number of the address's bits at most matches
      // nothing.
      const std::string_view bits = std::string_view(entry).substr(slash + 1);
      int n = -1;
      const auto [end, err] = std::from_chars(bits.data(), bits.data() + bits.size(), n);
      if (net && host_ip && !bits.empty() && err == std::errc() &&
          end == bits.data() + bits.size() &&
          bits.find_first_not_of("0123456789") == std::string_view::npos &&
          InPrefix(*host_ip, *net, n)) {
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
  auto get = [&](const char* upper, const char* lower) -> ProxyVariable {
    for (const char* name : {upper, lower}) {
      std::optional<std::string> v;
      if (getenv) {
        v = getenv(name);
      } else if (const char* p = std::getenv(name)) {
        v = p;
      }
      if (v && !v->empty()) return {.name = name, .value = *v};
    }
    return {.name = upper, .value = {}};
  };
  return ProxyEnv{
      .http_proxy = get("HTTP_PROXY", "http_proxy"),
      .https_proxy = get("HTTPS_PROXY", "https_proxy"),
      .no_proxy = get("NO_PROXY", "no_proxy"),
  };
}

std::string RedactProxy(std::string_view value) {
  const size_t sep = value.find("://");
  const size_t rest = sep == std::string_view::npos ? 0 : sep + 3;
  const size_t at = value.rfind('@');
  if (at == std::string_view::npos || at < rest) return std::string(value);
  const std::string_view userinfo = value.substr(rest, at - rest);
  const size_t colon = userinfo.find(':');
  std::string out(value.substr(0, rest));
  if (colon != std::string_view::npos) out += std::string(userinfo.substr(0, colon)) + ":";
  return out + "REDACTED" + std::string(value.substr(at));
}

Error ProxyError(std::string_view variable, std::string_view value, std::string_view reason) {
  return errors::New(fmt::format("proxy {}={} cannot be used: {}", variable,
                                 text::Quote(RedactProxy(value)), reason));
}

std::string Proxy::Address() const { return scheme + "://" + HostPort(); }

std::string Proxy::HostPort() const { return host + ":" + port; }

std::string Proxy::BasicAuthorization() const {
  if (!user) return {};
  static constexpr char kDigits[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  const std::string in = *user + ":" + password.value_or("");
  std::string out = "Basic ";
  for (size_t i = 0; i < in.size(); i += 3) {
    uint32_t n = static_cast<unsigned char>(in[i]) << 16;
    if (i + 1 < in.size()) n |= static_cast<unsigned char>(in[i + 1]) << 8;
    if (i + 2 < in.size()) n |= static_cast<unsigned char>(in[i + 2]);
    out += kDigits[(n >> 18) & 63];
    out += kDigits[(n >> 12) & 63];
    out += i + 1 < in.size() ? kDigits[(n >> 6) & 63] : '=';
    out += i + 2 < in.size() ? kDigits[n & 63] : '=';
  }
  return out;
}

Error Proxy::Unusable(std::string_view reason) const { return ProxyError(variable, value, reason); }

namespace {

bool IsHex(char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; }

int HexValue(char c) {
  return c <= '9' ? c - '0' : (std::tolower(static_cast<unsigned char>(c)) - 'a' + 10);
}

// Every "%" and two hexadecimal digits replaced by the byte they name.
std::string PercentDecode(std::string_view s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%' && i + 2 < s.size() && IsHex(s[i + 1]) && IsHex(s[i + 2])) {
      out += static_cast<char>(HexValue(s[i + 1]) * 16 + HexValue(s[i + 2]));
      i += 2;
    } else {
      out += s[i];
    }
  }
  return out;
}

// A byte that cannot stand unencoded in a proxy address's user-info: it would end the
// user-info or the address early.
bool EndsUserInfo(char c) {
  return c == '@' || c == '/' || c == '?' || c == '#' || c == '[' || c == ']';
}

bool IsHostByte(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '-' || c == '.' || c == '_';
}

std::string_view DefaultPort(std::string_view scheme) {
  if (scheme == "http") return "80";
  if (scheme == "https") return "443";
  return "1080";
}

}  // namespace

Result<Proxy> ParseProxy(std::string_view variable, std::string_view value) {
  auto fail = [&](const std::string& reason) { return Fail(ProxyError(variable, value, reason)); };
  if (text::Trim(value, " \t").empty()) return fail("it is blank");
  for (unsigned char c : value) {
    if (c <= 0x20 || c == 0x7F) return fail("it holds a blank or a control character");
  }
  Proxy p;
  p.variable = std::string(variable);
  p.value = std::string(value);
  std::string_view rest = value;
  if (const size_t sep = value.find("://"); sep != std::string_view::npos) {
    p.scheme = Lower(value.substr(0, sep));
    rest = value.substr(sep + 3);
  } else {
    p.scheme = "http";
  }
  static constexpr std::string_view kSchemes[] = {"http",    "https",  "socks4",
                                                  "socks4a", "socks5", "socks5h"};
  if (std::find(std::begin(kSchemes), std::end(kSchemes), p.scheme) == std::end(kSchemes)) {
    return fail(
        fmt::format("its scheme {} is not one of http, https, socks4, socks4a, socks5 and socks5h",
                    text::Quote(value.substr(0, value.find("://")))));
  }

  // The user-info runs to the last "@": a password with an unencoded "@" or "/" is refused
  // as such, not read as a host.
  if (const size_t at = rest.rfind('@'); at != std::string_view::npos) {
    const std::string_view userinfo = rest.substr(0, at);
    for (size_t i = 0; i < userinfo.size(); ++i) {
      const char c = userinfo[i];
      if (EndsUserInfo(c)) {
        return fail(
            fmt::format("its user name or password holds an unencoded \"{}\" (write it as %{:02X})",
                        c, static_cast<unsigned char>(c)));
      }
      if (c == '%' &&
          (i + 2 >= userinfo.size() || !IsHex(userinfo[i + 1]) || !IsHex(userinfo[i + 2]))) {
        return fail(
            "its user name or password holds a \"%\" that is not followed by two hexadecimal "
            "digits (write a percent sign as %25)");
      }
    }
    const size_t colon = userinfo.find(':');
    p.user = PercentDecode(userinfo.substr(0, colon));
    if (colon != std::string_view::npos) p.password = PercentDecode(userinfo.substr(colon + 1));
    rest = rest.substr(at + 1);
  }

  if (rest.find('#') != std::string_view::npos) {
    return fail("it holds an unencoded \"#\" (write it as %23)");
  }
  const size_t end = rest.find_first_of("/?");
  if (end != std::string_view::npos && rest.substr(end) != "/") {
    return fail(
        "it has a path or a query; a proxy address is [scheme://][user:password@]host[:port]");
  }
  std::string_view hostport = rest.substr(0, end);
  std::string_view port;
  if (hostport.starts_with('[')) {
    const size_t close = hostport.find(']');
    if (close == std::string_view::npos) return fail("its IPv6 address has no closing \"]\"");
    const std::string_view v6 = hostport.substr(1, close - 1);
    in6_addr addr{};
    if (inet_pton(AF_INET6, std::string(v6).c_str(), &addr) != 1) {
      return fail("its host is not an IPv6 address in brackets");
    }
    p.host = std::string(hostport.substr(0, close + 1));
    const std::string_view after = hostport.substr(close + 1);
    if (!after.empty() && after.front() != ':') {
      return fail("its IPv6 address is followed by something other than \":\" and a port");
    }
    if (!after.empty()) port = after.substr(1);
    if (after == ":") return fail("it ends in \":\" with no port after it");
  } else {
    const size_t colon = hostport.find(':');
    if (colon != hostport.rfind(':')) {
      return fail(
          "its host is not a host name or an IP address (an IPv6 address goes in brackets)");
    }
    p.host = std::string(hostport.substr(0, colon));
    if (colon != std::string_view::npos) {
      port = hostport.substr(colon + 1);
      if (port.empty()) return fail("it ends in \":\" with no port after it");
    }
    if (p.host.empty()) return fail("it names no host");
    if (!std::all_of(p.host.begin(), p.host.end(), IsHostByte)) {
      return fail("its host is not a host name or an IP address");
    }
  }
  if (port.empty()) {
    p.port = std::string(DefaultPort(p.scheme));
  } else {
    if (port.size() > 5 || port.find_first_not_of("0123456789") != std::string_view::npos ||
        std::stoi(std::string(port)) < 1 || std::stoi(std::string(port)) > 65535) {
      return fail("its port is not a number from 1 to 65535");
    }
    p.port = std::string(port);
  }
  return p;
}

Result<std::optional<Proxy>> ProxyFor(const ProxyEnv& env, std::string_view scheme,
                                      std::string_view host, std::string_view port) {
  const std::string s = Lower(scheme);
  static const ProxyVariable kNone;
  const ProxyVariable& proxy = s == "https"  ? env.https_proxy
                               : s == "http" ? env.http_proxy
                                             : kNone;
  if (proxy.value.empty()) return std::nullopt;

  std::string h = Lower(host);
  if (h.size() >= 2 && h.front() == '[' && h.back() == ']') h = h.substr(1, h.size() - 2);
  if (h == "localhost") return std::nullopt;
  if (std::optional<IP> ip = ParseIP(h); ip && IsLoopback(*ip)) return std::nullopt;

  std::string p(port);
  if (p.empty()) p = s == "https" ? "443" : "80";
  if (Excluded(env.no_proxy.value, h, p)) return std::nullopt;
  Result<Proxy> parsed = ParseProxy(proxy.name, proxy.value);
  if (!parsed) return Fail(parsed.error());
  return *parsed;
}

bool IsOtherResolver(std::string_view target) {
  static constexpr std::string_view kSchemes[] = {
      "unix:", "unix-abstract:", "ipv4:", "ipv6:", "vsock:"};
  return std::any_of(std::begin(kSchemes), std::end(kSchemes),
                     [&](std::string_view s) { return target.starts_with(s); });
}

std::string_view TargetHostPort(std::string_view target) {
  if (target.starts_with("dns:")) {
    target.remove_prefix(4);
    if (target.starts_with("//")) {
      const size_t slash = target.find('/', 2);
      return slash == std::string_view::npos ? std::string_view{} : target.substr(slash + 1);
    }
    return target;
  }
  if (target.find("://") != std::string_view::npos || IsOtherResolver(target)) return {};
  return target;
}

Result<std::optional<Proxy>> ProxyForTarget(const ProxyEnv& env, std::string_view target) {
  std::string_view host, port;
  // A target of another resolver is not a host to proxy.
  SplitHostPort(TargetHostPort(target), host, port);
  if (host.empty()) return std::nullopt;
  const ProxyEnv lookup{
      .http_proxy = {},
      .https_proxy = !env.https_proxy.value.empty() ? env.https_proxy : env.http_proxy,
      .no_proxy = env.no_proxy,
  };
  // SplitHostPort took the brackets off an IPv6 host; ProxyFor reads it either way.
  return ProxyFor(lookup, "https", host, port);
}

}  // namespace vexlo::base::net
