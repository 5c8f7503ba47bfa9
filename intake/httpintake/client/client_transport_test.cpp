// How the intake client reaches the intake: proxies from our own lookup only, for every hop
// of a redirect, the redirects themselves, and TLS verified against the system roots.
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "base/net/testing/connect_proxy.h"
#include "intake/httpintake/client/client.h"
#include "intake/httpintake/client/client_test_server.h"
#include "tests/util.h"

namespace vexlo::intake::httpintake::client {
namespace {

using base::context::CallContext;
using base::net::HttpClient;
using namespace std::chrono_literals;

TEST_F(ClientTest, ProxiesComeFromOurOwnLookup) {
  RawHttpServer proxy([](const Recorded&, int) -> std::optional<Reply> {
    return Answer("NO_ACTION_ALREADY_EXISTS");
  });
  // HTTP_PROXY names the proxy for an http URL: the request goes to it in absolute form.
  {
    auto http = std::make_shared<HttpClient>(
        HttpClient::Options{.getenv = [&](const char* name) -> std::optional<std::string> {
          if (std::string_view(name) == "HTTP_PROXY") return proxy.Base();
          return std::nullopt;
        }});
    Client client = NewHttp("http://intake.invalid/base", http);
    client.SetRetryClock(clock_);
    StringReader content("abc");
    Status s = client.AddObject(CallContext(), content, kToken, Meta("a", 3));
    ASSERT_TRUE(s) << s.error().message();
    ASSERT_EQ(proxy.Requests().size(), 1u);
    EXPECT_EQ(proxy.Requests()[0].target, "http://intake.invalid/base/v2021.05/upload");
  }
  // libcurl's own reading of the environment is off: ALL_PROXY and a lower-case http_proxy
  // would send this loopback request to the proxy.
  {
    setenv("ALL_PROXY", proxy.Base().c_str(), 1);
    setenv("http_proxy", proxy.Base().c_str(), 1);
    intake_.on_instructions = [](const Recorded&, int) {
      return Answer("NO_ACTION_ALREADY_EXISTS");
    };
    auto http = std::make_shared<HttpClient>();
    Client client = NewHttp(intake_.Base(), http);
    StringReader content("abc");
    Status s = client.AddObject(CallContext(), content, kToken, Meta("a", 3));
    unsetenv("ALL_PROXY");
    unsetenv("http_proxy");
    ASSERT_TRUE(s) << s.error().message();
    EXPECT_EQ(intake_.Instructions().size(), 1u);
    EXPECT_EQ(proxy.Requests().size(), 1u);
  }
}

// An HTTP client that reads the process environment, as the program's does, and resolves the
// made-up names intake.test and hop.test at `port` to 127.0.0.1 without asking DNS.
std::shared_ptr<HttpClient> ResolvingHttp(int port, bool from_environment) {
  HttpClient::Options options{.resolve = {"intake.test:" + std::to_string(port) + ":127.0.0.1",
                                          "hop.test:" + std::to_string(port) + ":127.0.0.1"}};
  if (!from_environment) options.getenv = [](const char*) { return std::optional<std::string>(); };
  return std::make_shared<HttpClient>(std::move(options));
}

// How a request reached `server`: "proxied" (its target in absolute form) or "direct", its
// method and the host it names.
std::vector<std::string> Seen(RawHttpServer& server) {
  std::vector<std::string> out;
  for (const Recorded& r : server.Requests()) {
    out.push_back(std::string(r.target.starts_with("http://") ? "proxied " : "direct ") + r.method +
                  " " + r.Header("Host"));
  }
  return out;
}

template <typename T>
std::vector<T> Repeated(const std::vector<T>& v, int times) {
  std::vector<T> out;
  for (int i = 0; i < times; ++i) out.insert(out.end(), v.begin(), v.end());
  return out;
}

// Each hop of a redirect chooses its proxy by our own rules for its own URL, and libcurl's
// reading of NO_PROXY plays no part. `server` is at once the origin of intake.test and
// hop.test and the HTTP proxy; the HTTPS proxy refuses every tunnel, which shows what it was
// asked for.
TEST_F(ClientTest, EveryRedirectHopChoosesItsOwnProxy) {
  int redirect_status = 0;  // 0: intake.test answers itself
  std::string location;
  RawHttpServer server([&](const Recorded& r, int) -> std::optional<Reply> {
    if (r.method == "CONNECT") return Reply{.status = 404};
    if (redirect_status != 0 && r.Header("Host").starts_with("intake.test")) {
      return Reply{.status = redirect_status, .headers = {{"Location", location}}};
    }
    return Answer("NO_ACTION_ALREADY_EXISTS");
  });
  base::net::testing::ConnectProxy https_proxy(
      {.answer = "HTTP/1.1 403 Forbidden\r\nContent-Length: 0\r\n\r\n", .tunnel = false});
  const std::string intake = "intake.test:" + std::to_string(server.port);
  const std::string hop = "hop.test:" + std::to_string(server.port);
  struct Case {
    std::string name;
    std::string no_proxy;
    int status;
    std::string location;
    std::vector<std::string> seen;     // by `server`, one try
    std::vector<std::string> tunnels;  // asked of the HTTPS proxy, one try
    std::string error;                 // after the request id; empty: success
  };
  std::vector<Case> cases;
  for (int status : {301, 302, 307, 308}) {
    const std::string method = status < 303 ? "GET" : "POST";
    cases.push_back({"NO_PROXY names the intake, not the hop: " + std::to_string(status),
                     "intake.test",
                     status,
                     "http://" + hop + "/v2021.05/upload",
                     {"direct POST " + intake, "proxied " + method + " " + hop},
                     {},
                     ""});
  }
  cases.push_back({"an https hop follows HTTPS_PROXY",
                   "",
                   307,
                   "https://hop.test/v2021.05/upload",
                   {"proxied POST " + intake},
                   {"CONNECT hop.test:443 HTTP/1.1"},
                   R"(POST "/v2021.05/upload": CONNECT tunnel failed, response 403)"});
  cases.push_back({"a leading dot leaves out the domain itself",
                   ".intake.test",
                   0,
                   "",
                   {"proxied POST " + intake},
                   {},
                   ""});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    redirect_status = c.status;
    location = c.location;
    const size_t seen_before = server.Requests().size();
    const size_t tunnels_before = https_proxy.requests().size();
    tests::ScopedEnv http_proxy("HTTP_PROXY", server.Base());
    tests::ScopedEnv https_proxy_env("HTTPS_PROXY", https_proxy.Url());
    tests::ScopedEnv no_proxy("NO_PROXY", c.no_proxy);
    Client client = NewHttp("http://" + intake, ResolvingHttp(server.port, true));
    client.SetRetryClock(clock_);
    StringReader content("abc");
    Status s = client.AddObject(CallContext(), content, kToken, Meta("a", 3));
    const int tries = c.error.empty() ? 1 : 7;
    if (c.error.empty()) {
      EXPECT_TRUE(s) << s.error().message();
    } else {
      ASSERT_FALSE(s);
      EXPECT_EQ(s.error().message().substr(39), c.error);
    }
    std::vector<std::string> seen = Seen(server);
    seen.erase(seen.begin(), seen.begin() + static_cast<long>(seen_before));
    EXPECT_EQ(seen, Repeated(c.seen, tries));
    std::vector<std::string> tunnels = https_proxy.requests();
    tunnels.erase(tunnels.begin(), tunnels.begin() + static_cast<long>(tunnels_before));
    EXPECT_EQ(tunnels, Repeated(c.tunnels, tries));
  }
}

// The rules of a redirect: 301, 302 and 303 turn the POST into a GET without its body,
// 307 and 308 send it again as it was; the Authorization header stays with the intake's
// scheme, host and port; at most ten redirects, to http and https only.
TEST_F(ClientTest, RedirectRules) {
  int redirect_status = 0;
  std::string location;
  bool loop = false;
  RawHttpServer server([&](const Recorded& r, int) -> std::optional<Reply> {
    if (r.path == "/v2021.05/upload" || loop) {
      return Reply{.status = redirect_status, .headers = {{"Location", location}}};
    }
    return Answer("NO_ACTION_ALREADY_EXISTS");
  });
  const std::string intake = "http://intake.test:" + std::to_string(server.port);
  const std::string hop = "http://hop.test:" + std::to_string(server.port);
  struct Case {
    std::string name;
    int status;
    std::string location;
    bool loop = false;
    // The second request: its method, whether it carries the body and its Content-Type,
    // and its Authorization.
    std::string method = "";
    bool body = false;
    std::string authorization = "";
    std::string error = "";  // after the request id; empty: success
    size_t requests_per_try = 2;
  } cases[] = {
      {"301", 301, "/next", false, "GET", false, "tok-auth"},
      {"302", 302, "/next", false, "GET", false, "tok-auth"},
      {"303", 303, intake + "/next", false, "GET", false, "tok-auth"},
      {"307", 307, "/next", false, "POST", true, "tok-auth"},
      {"308", 308, "../next", false, "POST", true, "tok-auth"},
      {"another host", 307, hop + "/next", false, "POST", true, ""},
      {"eleven redirects", 302, "/again", true, "", false, "",
       R"(POST "/v2021.05/upload": stopped after 10 redirects)", 11},
      {"ftp", 302, "ftp://hop.test/x", false, "", false, "",
       R"(POST "/v2021.05/upload": following a redirect: scheme "ftp" is not http or https)", 1},
      {"file", 307, "FILE:///etc/passwd", false, "", false, "",
       R"(POST "/v2021.05/upload": following a redirect: scheme "file" is not http or https)", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    redirect_status = c.status;
    location = c.location;
    loop = c.loop;
    const size_t before = server.Requests().size();
    Client client = NewHttp(intake, ResolvingHttp(server.port, false));
    client.SetRetryClock(clock_);
    StringReader content("abc");
    Status s = client.AddObject(CallContext().WithMetadata("authorization", "tok-auth"), content,
                                kToken, Meta("a", 3));
    std::vector<Recorded> got = server.Requests();
    got.erase(got.begin(), got.begin() + static_cast<long>(before));
    if (!c.error.empty()) {
      ASSERT_FALSE(s);
      EXPECT_EQ(s.error().message().substr(39), c.error);
      EXPECT_EQ(got.size(), 7 * c.requests_per_try);
      continue;
    }
    ASSERT_TRUE(s) << s.error().message();
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].method, "POST");
    EXPECT_EQ(got[0].Header("Authorization"), "tok-auth");
    EXPECT_EQ(got[1].target, "/next");
    EXPECT_EQ(got[1].method, c.method);
    EXPECT_EQ(got[1].body, c.body ? got[0].body : "");
    EXPECT_EQ(got[1].Header("Content-Type"), c.body ? "application/json" : "");
    EXPECT_EQ(got[1].HasHeader("Content-Length"), c.body);
    EXPECT_EQ(got[1].Header("Authorization"), c.authorization);
  }
}

// The call context's deadline bounds the whole exchange, redirects included: a hop that
// never answers ends when the deadline passes.
TEST_F(ClientTest, TheDeadlineBoundsEveryHop) {
  std::mutex mu;
  std::condition_variable cv;
  bool released = false;
  RawHttpServer server([&](const Recorded&, int n) -> std::optional<Reply> {
    if (n == 1) return Reply{.status = 307, .headers = {{"Location", "/stalled"}}};
    std::unique_lock lock(mu);
    cv.wait(lock, [&] { return released; });
    return std::nullopt;
  });
  Client client = MakeClient(server.Base());
  StringReader content("abc");
  Status s = client.AddObject(CallContext().WithTimeout(1s), content, kToken, Meta("a", 3));
  {
    std::lock_guard lock(mu);
    released = true;
  }
  cv.notify_all();
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().message().substr(39),
            R"(POST "/v2021.05/upload": context deadline exceeded)");
  EXPECT_TRUE(s.error().Is(errors::DeadlineExceeded()));
  EXPECT_EQ(server.Requests().size(), 2u);
  EXPECT_EQ(server.Requests()[1].target, "/stalled");
}

// Writes a self-signed certificate for 127.0.0.1 and its key to the two paths.
void WriteSelfSignedCert(const std::string& cert_path, const std::string& key_path) {
  EVP_PKEY* key = EVP_EC_gen("P-256");
  X509* x = X509_new();
  ASN1_INTEGER_set(X509_get_serialNumber(x), 1);
  X509_gmtime_adj(X509_getm_notBefore(x), -60);
  X509_gmtime_adj(X509_getm_notAfter(x), 3600);
  X509_set_pubkey(x, key);
  X509_NAME* name = X509_get_subject_name(x);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                             reinterpret_cast<const unsigned char*>("127.0.0.1"), -1, -1, 0);
  X509_set_issuer_name(x, name);
  X509_sign(x, key, EVP_sha256());
  FILE* f = std::fopen(cert_path.c_str(), "w");
  PEM_write_X509(f, x);
  std::fclose(f);
  f = std::fopen(key_path.c_str(), "w");
  PEM_write_PrivateKey(f, key, nullptr, nullptr, 0, nullptr, nullptr);
  std::fclose(f);
  X509_free(x);
  EVP_PKEY_free(key);
}

TEST_F(ClientTest, TLSIsVerifiedAgainstTheSystemRoots) {
  const std::string cert = LogDir() + "/cert.pem";
  const std::string key = LogDir() + "/key.pem";
  WriteSelfSignedCert(cert, key);
  httplib::SSLServer tls(cert.c_str(), key.c_str());
  ASSERT_TRUE(tls.is_valid());
  std::atomic<int> served{0};
  tls.Post(".*", [&](const httplib::Request&, httplib::Response& res) {
    ++served;
    res.set_content(Answer("NO_ACTION_ALREADY_EXISTS").body, "application/json");
  });
  const int port = tls.bind_to_any_port("127.0.0.1");
  std::thread t([&] { tls.listen_after_bind(); });
  while (!tls.is_running()) std::this_thread::sleep_for(1ms);

  Client client = MakeClient("https://127.0.0.1:" + std::to_string(port));
  StringReader content("abc");
  Status s = client.AddObject(CallContext(), content, kToken, Meta("a", 3));
  tls.stop();
  t.join();
  ASSERT_FALSE(s);
  EXPECT_TRUE(s.error().message().substr(39).starts_with(
      R"(POST "/v2021.05/upload": SSL certificate problem)"))
      << s.error().message();
  EXPECT_EQ(served, 0);
  EXPECT_EQ(WaitsMs(), kNominalWaitsMs);
}

}  // namespace
}  // namespace vexlo::intake::httpintake::client
