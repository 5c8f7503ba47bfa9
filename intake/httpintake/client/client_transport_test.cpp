// How the intake client reaches the intake: proxies from our own lookup only, and TLS
// verified against the system roots.
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "intake/httpintake/client/client.h"
#include "intake/httpintake/client/client_test_server.h"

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
    errors::Status s = client.AddObject(CallContext(), content, kToken, Meta("a", 3));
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
    errors::Status s = client.AddObject(CallContext(), content, kToken, Meta("a", 3));
    unsetenv("ALL_PROXY");
    unsetenv("http_proxy");
    ASSERT_TRUE(s) << s.error().message();
    EXPECT_EQ(intake_.Instructions().size(), 1u);
    EXPECT_EQ(proxy.Requests().size(), 1u);
  }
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
  errors::Status s = client.AddObject(CallContext(), content, kToken, Meta("a", 3));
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
