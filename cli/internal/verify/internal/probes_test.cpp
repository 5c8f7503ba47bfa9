/*
 * Runs the connectivity probes against a fake platform and checks what they return and which
 * requests reach it. ProbeEnv clears the proxy and certificate variables before each of its tests
 * and restores them afterwards. HttpProbe makes a client that reads the environment during the
 * call, so a test has to set SSL_CERT_FILE first. Failure texts are compared in full, or in part
 * where the rest varies or comes from lower layers. The last test passes the probes of BuildProbes
 * to RunConnectivity and compares the whole printed result.
 */
#include "cli/internal/verify/internal/probes.h"

#include <grpcpp/security/credentials.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <map>
#include <regex>

#include "base/io/streams.h"
#include "cli/framework/flags.h"
#include "cli/internal/conn.h"
#include "tests/fake_platform/fake_platform.h"
#include "tests/util.h"

namespace vexlo::cli::verify::internal {
namespace {

namespace fp = ::vexlo::tests::fake_platform;
using std::chrono::milliseconds;
using ::vexlo::tests::ClosedPort;

// The match is a case-sensitive substring, and one matching name among several is enough. An empty
// list gives false.
TEST(IssuedByGoogle, AnyOrganisationNameContainingIt) {
  EXPECT_TRUE(IssuedByGoogle({"Google Trust Services LLC"}));
  EXPECT_TRUE(IssuedByGoogle({"Other", "Google Trust Services"}));
  EXPECT_FALSE(IssuedByGoogle({"google trust services"}));
  EXPECT_FALSE(IssuedByGoogle({}));
}

// The end of the data is a successful read of 0 bytes, not an error: five bytes read in threes
// give 3, 2 and 0.
TEST(ByteSliceReader, ReadsToTheEnd) {
  ByteSliceReader r("hello");
  char buf[3];
  EXPECT_EQ(r.Read(buf, 3).value(), 3u);
  EXPECT_EQ(std::string(buf, 3), "hel");
  EXPECT_EQ(r.Read(buf, 3).value(), 2u);
  EXPECT_EQ(std::string(buf, 2), "lo");
  EXPECT_EQ(r.Read(buf, 3).value(), 0u);
}

// ---- the probes against the fake platform ----

class ProbeEnv : public ::testing::Test {
 protected:
  // A proxy or certificate file configured on the machine would otherwise change where the probes
  // connect and what they trust.
  void SetUp() override {
    for (const char* name : {"SSL_CERT_FILE", "HTTPS_PROXY", "https_proxy", "HTTP_PROXY",
                             "http_proxy", "NO_PROXY", "no_proxy", "ALL_PROXY", "all_proxy"}) {
      // Copied into the map before the variable is unset, since the pointer from getenv may not
      // stay valid after that. A variable set to an empty value is saved too.
      if (const char* v = std::getenv(name)) saved_[name] = v;
      ::unsetenv(name);
    }
  }
  void TearDown() override {
    ::unsetenv("SSL_CERT_FILE");
    // Only variables that were set come back; the others stay unset rather than becoming empty.
    for (const auto& [k, v] : saved_) ::setenv(k.c_str(), v.c_str(), 1);
  }
  // Gives null after recording the failure, so callers assert the pointer before using it.
  // ADD_FAILURE fits here because gtest's fatal assertions need a function that returns void.
  static std::unique_ptr<fp::FakePlatform> Start(fp::Options o) {
    auto f = fp::FakePlatform::Start(std::move(o));
    if (!f) ADD_FAILURE() << f.error().message();
    return f ? std::move(*f) : nullptr;
  }
  std::map<std::string, std::string> saved_;
};

// The probes called one by one below get a generous limit of their own: the runner's ten
// seconds per probe are checked above, and eleven TLS requests of the redirect case can take
// longer than that on a loaded machine under the sanitizers.
constexpr std::chrono::seconds kCallWait{60};

TEST_F(ProbeEnv, HttpProbe) {
  // `google` and `other` differ in the organisation of their certificate, which decides the issuer
  // check; `no_via` fails the header check, which comes before it.
  auto google = Start(fp::Options{.tls = true, .tls_organization = "Google Trust Services LLC"});
  auto other = Start(fp::Options{.tls = true});
  auto no_via = Start(fp::Options{.via = ""});
  ASSERT_TRUE(google && other && no_via);
  const std::string google_url = "https://" + google->WebAppAddress();
  const std::string other_url = "https://" + other->WebAppAddress();
  const std::string closed = "http://127.0.0.1:" + std::to_string(ClosedPort());

  // The insecure cases mark the limits of that flag: with a trusted certificate it waives the
  // issuer check, and without one the request still fails. Plain HTTP to `other` passes because
  // the issuer is looked at only on a TLS connection.
  struct Case {
    std::string name;
    std::string url;
    bool insecure = false;
    // When empty, the variable is unset and the fake's certificate has no root to verify against,
    // so an https request fails before its headers are checked.
    std::string cert_file;  // SSL_CERT_FILE
    std::string error;      // empty: passes; ends with "*": a prefix
  } cases[] = {
      {"TLS from Google", google_url, false, google->CertificatePath().string(), ""},
      {"plain HTTP has no certificate to check", "http://" + other->WebAppAddress(), false, "", ""},
      {"another issuer", other_url, false, other->CertificatePath().string(),
       "TLS cert not issued by Google Trust Services (issuer=\"CN=localhost,O=Fake Platform\"); "
       "possible MITM proxy"},
      {"another issuer with insecure", other_url, true, other->CertificatePath().string(), ""},
      {"certificate not trusted", google_url, false, "", "Get \"" + google_url + "\": *"},
      {"insecure still verifies", google_url, true, "", "Get \"" + google_url + "\": *"},
      {"no Via", "http://" + no_via->WebAppAddress() + "/", false, "",
       "response missing `Via: ... google` header (got \"\"); possible MITM proxy"},
      {"any status passes", google->HttpIntakeUrl() + "/no/such/page", false,
       google->CertificatePath().string(), ""},
      {"connection refused", closed, false, "", "Get \"" + closed + "\": *"},
      {"not a URL", "https://exa mple.com", false, "",
       "new request: parse \"https://exa mple.com\": *"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Done for each case, or the certificate file of the case before would still be in force.
    if (c.cert_file.empty()) {
      ::unsetenv("SSL_CERT_FILE");
    } else {
      ::setenv("SSL_CERT_FILE", c.cert_file.c_str(), 1);
    }
    // The context is made inside the loop, so each case has the full limit and a slow one takes
    // nothing from the next.
    auto st = HttpProbe(CallContext().WithTimeout(kCallWait), c.url, c.insecure);
    if (c.error.empty()) {
      EXPECT_TRUE(st.has_value()) << st.error().message();
    } else if (c.error.ends_with("*")) {
      ASSERT_FALSE(st.has_value());
      // Drops the "*" and compares the rest, which here ends with the colon and blank before the
      // underlying error's own text.
      EXPECT_TRUE(st.error().message().starts_with(c.error.substr(0, c.error.size() - 1)))
          << st.error().message();
    } else {
      ASSERT_FALSE(st.has_value());
      EXPECT_EQ(st.error().message(), c.error);
    }
  }
}

TEST_F(ProbeEnv, HttpProbeRequest) {
  auto fake = Start(fp::Options{.tls = true, .tls_organization = "Google Trust Services"});
  ASSERT_TRUE(fake);
  ::setenv("SSL_CERT_FILE", fake->CertificatePath().c_str(), 1);
  // Redirects are followed; the final answer is the one checked. A 503 still passes.
  fake->AddFault(
      fp::kWebPageStep,
      fp::Fault{.http_status = 302, .http_headers = {{"Location", "/next"}}, .times = 1});
  // The body is longer than the 4096 bytes HttpProbe asks for, so this also shows that an
  // oversized body does not fail the probe.
  fake->AddFault(fp::kWebPageStep,
                 fp::Fault{.http_status = 503, .http_body = std::string(10000, 'x'), .times = 1});
  auto st =
      HttpProbe(CallContext().WithTimeout(kCallWait), "https://" + fake->WebAppAddress(), false);
  EXPECT_TRUE(st.has_value()) << st.error().message();
  auto requests = fake->Requests(fp::kWebPageStep);
  // One request for the 302 and one for the page it points to. Fatal, because both entries are
  // indexed below.
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].http_method, "GET");
  EXPECT_EQ(requests[0].target, "/");
  EXPECT_TRUE(requests[0].tls);
  EXPECT_EQ(requests[0].Metadata("User-Agent"), "vexlo-connectivity-verify");
  EXPECT_EQ(requests[1].target, "/next");

  // More than ten redirects fail the probe.
  fake->ClearRequests();
  // With no `times`, this fault is expected to answer every request from here on, so the redirects
  // never end by themselves.
  fake->AddFault(fp::kWebPageStep,
                 fp::Fault{.http_status = 302, .http_headers = {{"Location", "/again"}}});
  auto loop =
      HttpProbe(CallContext().WithTimeout(kCallWait), "https://" + fake->WebAppAddress(), false);
  ASSERT_FALSE(loop.has_value());
  // The message names the address first asked for, not the redirect target at which the client
  // gave up.
  EXPECT_TRUE(loop.error().message().starts_with("Get \"https://" + fake->WebAppAddress() + "\": "))
      << loop.error().message();
  // The first request and the ten redirects followed make 11.
  EXPECT_EQ(fake->Requests(fp::kWebPageStep).size(), 11u);
}

// A dial option for a fake started without TLS. Some option has to supply credentials: with an
// empty list Dial fails, as the `no_credentials` case shows.
void Plaintext(DialConfig& c) { c.credentials = grpc::InsecureChannelCredentials(); }

TEST_F(ProbeEnv, GrpcProbe) {
  auto fake = Start(fp::Options{});
  ASSERT_TRUE(fake);
  auto ready =
      GrpcProbe(CallContext().WithTimeout(kCallWait), {Plaintext}, fake->FrontendAddress());
  EXPECT_TRUE(ready.has_value()) << ready.error().message();
  // No call is made: the fake sees no request.
  EXPECT_TRUE(fake->Requests().empty());

  const std::string closed = "127.0.0.1:" + std::to_string(ClosedPort());
  // A refused connection does not end GrpcProbe, which goes on waiting until its context ends; the
  // short limit is what finishes this case.
  auto unreachable = GrpcProbe(CallContext().WithTimeout(milliseconds(300)), {Plaintext}, closed);
  ASSERT_FALSE(unreachable.has_value());
  const std::string text = unreachable.error().message();
  // The state's name is left out of the comparison, since it depends on where the connection
  // attempt stands when time runs out.
  EXPECT_TRUE(text.starts_with("timed out waiting for gRPC connection (last state: ")) << text;
  EXPECT_TRUE(text.ends_with("): context deadline exceeded")) << text;
  // The context's error is wrapped and not just printed, so callers can still recognise it.
  EXPECT_TRUE(unreachable.error().Is(errors::DeadlineExceeded()));

  // This context and the one below are given no time limit: both cases rely on Dial failing before
  // GrpcProbe starts to wait.
  auto no_credentials = GrpcProbe(CallContext(), {}, closed);
  ASSERT_FALSE(no_credentials.has_value());
  EXPECT_EQ(no_credentials.error().message(), "creating gRPC client for " + closed +
                                                  ": the transport credentials could not be built");
  auto empty = GrpcProbe(CallContext(), {Plaintext}, "");
  ASSERT_FALSE(empty.has_value());
  EXPECT_EQ(empty.error().message(), "creating gRPC client for : the address is empty");
}

// The whole check with its real probes against the fake platform over TLS, one gRPC endpoint
// unreachable. That probe runs under a shorter limit than the command's ten seconds (the
// earlier deadline wins), so that the test does not wait for them.
class Connectivity : public ProbeEnv {};

TEST_F(Connectivity, UnreachableGrpcEndpointOnlyWarns) {
  auto p = Start(fp::Options{.tls = true, .tls_organization = "Google Trust Services"});
  ASSERT_TRUE(p);
  const std::string webapp = p->FrontendAddress();
  const std::string intake = p->HttpIntakeUrl();
  const std::string closed = "127.0.0.1:" + std::to_string(ClosedPort());
  ::setenv("SSL_CERT_FILE", p->CertificatePath().c_str(), 1);
  // The settings get streams of their own, so that nothing they print can mix with the output
  // compared below.
  base::io::CapturedStreams quiet;
  std::unique_ptr<Settings> settings = Settings::NewSettingsFromPath(quiet.streams(), "");
  framework::FlagSet flags;
  settings->AddFlags(flags);
  framework::FlagView view;
  view.Add(&flags);
  // Must come before BuildProbes, which copies the addresses into the probes when it is called; a
  // flag parsed later would not reach them.
  ASSERT_TRUE(framework::ParseFlags(
      view, {"--corumbel_frontend_address=" + webapp, "--intake_server_address=" + intake,
             "--grpc_intake_server_address=" + closed}));

  ConnectivityOptions opts;
  opts.platform = PlatformOf(*settings);
  opts.probes = BuildProbes(opts.platform);
  // Makes sure that index 3 is the unreachable endpoint before its function is wrapped, in case
  // the order of the probes changes.
  ASSERT_EQ(opts.probes[3].addr, closed);
  // The capture copies the old function before the assignment replaces it. Captured by reference,
  // the wrapper would end up calling itself.
  opts.probes[3].run = [run = opts.probes[3].run](const CallContext& ctx, const Platform& s) {
    return run(ctx.WithTimeout(milliseconds(300)), s);
  };
  base::io::CapturedStreams cs;
  auto st = RunConnectivity(opts, cs.streams());
  // The failed gRPC intake probe counts as a warning, so the check as a whole still succeeds.
  ASSERT_TRUE(st.has_value()) << st.error().message() << "\n" << cs.out();

  // Durations become <T>, and the table's padding (which depends on them) two blanks.
  static const std::regex kDuration("\\b(\\d+h)?(\\d+m)?\\d+(\\.\\d+)?(ms|s)\\b");
  static const std::regex kPadding(" {2,}");
  // Which of these three states is seen last depends on timing. Any other state is left as it is
  // and fails the comparison.
  static const std::regex kState("last state: (TRANSIENT_FAILURE|CONNECTING|IDLE)\\)");
  // Works from the inside out: durations, then padding, then the state. A latency of 1.5ms becomes
  // <T>, and a run of two or more blanks becomes exactly two, so column widths do not matter.
  const std::string out = std::regex_replace(
      std::regex_replace(std::regex_replace(cs.out(), kDuration, "<T>"), kPadding, "  "), kState,
      "last state: <S>)");
  const std::string warning =
      "timed out waiting for gRPC connection (last state: <S>): context deadline exceeded";
  // The warning appears twice, in the progress line and in the table. Rows that pass end in two
  // blanks because their DETAIL cell is empty.
  EXPECT_EQ(out,
            "Running 4 connectivity probe(s)...\n\n"
            "  [1/4] HTTPS https://" +
                webapp +
                " ... OK (<T>)\n"
                "  [2/4] gRPC  " +
                webapp +
                " ... OK (<T>)\n"
                "  [3/4] HTTPS " +
                intake +
                " ... OK (<T>)\n"
                "  [4/4] gRPC  " +
                closed + " ... WARN (<T>): " + warning +
                "\n"
                "\n"
                "RESULT  KIND  ENDPOINT  LATENCY  DETAIL\n"
                "PASS  HTTPS  https://" +
                webapp +
                "  <T>  \n"
                "PASS  gRPC  " +
                webapp +
                "  <T>  \n"
                "PASS  HTTPS  " +
                intake +
                "  <T>  \n"
                "WARN  gRPC  " +
                closed + "  <T>  " + warning +
                "\n"
                "\n(Skipping upload probe. Pass --asset_id to include a real object upload.)\n");
  // Warnings belong to the ordinary output; the error stream stays empty.
  EXPECT_EQ(cs.err(), "");
}

}  // namespace
}  // namespace vexlo::cli::verify::internal
