// The proxy variables on any text: the input's lines are a proxy address, NO_PROXY, and the
// host and port of a request (the first byte's low bit picks http or https). Reading never
// crashes; an address that ParseProxy reads prints (without its user-info) as one that reads
// as the same scheme, host and port; the proxy that a request follows is the one its variable
// names.
#include "base/net/proxy.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

namespace net = ::vexlo::base::net;

namespace {

[[noreturn]] void Fail(const char* what, const std::string& value) {
  std::fprintf(stderr, "%s: %s\n", what, value.c_str());
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const std::string scheme = (data[0] & 1) != 0 ? "https" : "http";
  std::string_view rest(reinterpret_cast<const char*>(data) + 1, size - 1);
  std::vector<std::string> lines;
  while (lines.size() < 3) {
    const size_t nl = rest.find('\n');
    lines.emplace_back(rest.substr(0, nl));
    rest = nl == std::string_view::npos ? std::string_view{} : rest.substr(nl + 1);
  }
  const std::string& value = lines[0];
  const std::string& no_proxy = lines[1];
  const std::string& host = lines[2];
  const std::string port(rest);

  (void)net::RedactProxy(value);
  auto parsed = net::ParseProxy("HTTPS_PROXY", value);
  if (parsed) {
    (void)parsed->BasicAuthorization();
    const std::string address = parsed->Address();
    auto again = net::ParseProxy("HTTPS_PROXY", address);
    if (!again) Fail("the printed address does not read back", address);
    if (again->Address() != address || again->user || again->password) {
      Fail("the printed address reads back otherwise", address + " " + again->Address());
    }
  }

  const net::ProxyEnv env{
      .http_proxy = {.name = "HTTP_PROXY", .value = value},
      .https_proxy = {.name = "HTTPS_PROXY", .value = value},
      .no_proxy = {.name = "NO_PROXY", .value = no_proxy},
  };
  auto chosen = net::ProxyFor(env, scheme, host, port);
  if (chosen && *chosen && (!parsed || (*chosen)->Address() != parsed->Address())) {
    Fail("the proxy chosen is not the one the variable names", (*chosen)->Address());
  }
  if (!chosen && parsed) Fail("a proxy that reads fails the request", value);
  (void)net::ProxyForTarget(env, host + ":" + port);
  (void)net::ProxyForTarget(env, host);
  return 0;
}
