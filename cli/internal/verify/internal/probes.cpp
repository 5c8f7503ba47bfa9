#include "cli/internal/verify/internal/probes.h"

#include <fmt/format.h>
#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/objects.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/sha.h>
#include <openssl/x509.h>

#include <algorithm>
#include <ctime>
#include <memory>
#include <optional>
#include <string_view>
#include <utility>

#include "base/net/http.h"
#include "base/text/strutils/strutils.h"
#include "cli/internal/conn.h"
#include "crypto/hashes/hashes.h"
#include "intake/httpintake/client/client.h"

namespace vexlo::cli::verify::internal {
namespace {

namespace httpclient = intake::httpintake::client;

constexpr const char* kUserAgent = "vexlo-connectivity-verify";
// How much of an answer's body the HTTPS probe reads.
constexpr size_t kMaxBodyRead = 4096;
constexpr std::string_view kGoogleIssuer = "Google Trust Services";
// How often a wait for a gRPC state change looks at the context's cancellation.
constexpr std::chrono::milliseconds kStateWaitSlice{100};

// ---- the HTTPS probe ----

// What the probe learns about the certificate of the server that gave the final answer.
struct PeerCertificate {
  bool has_cert = false;
  std::vector<std::string> issuer_organizations;
  std::string issuer;  // RFC 2253, the most specific attribute first
};

std::string Utf8(const ASN1_STRING* s) {
  unsigned char* out = nullptr;
  const int n = ASN1_STRING_to_UTF8(&out, s);
  if (n < 0) return "";
  std::string text(reinterpret_cast<char*>(out), static_cast<size_t>(n));
  OPENSSL_free(out);
  return text;
}

// Reads the leaf certificate (PEM) that the server presented.
PeerCertificate InspectLeaf(const std::string& pem) {
  PeerCertificate peer;
  std::unique_ptr<BIO, decltype(&BIO_free)> in(
      BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())), BIO_free);
  if (!in) return peer;
  std::unique_ptr<X509, decltype(&X509_free)> cert(
      PEM_read_bio_X509(in.get(), nullptr, nullptr, nullptr), X509_free);
  if (!cert) return peer;
  peer.has_cert = true;
  X509_NAME* issuer = X509_get_issuer_name(cert.get());
  for (int i = -1; (i = X509_NAME_get_index_by_NID(issuer, NID_organizationName, i)) >= 0;) {
    peer.issuer_organizations.push_back(
        Utf8(X509_NAME_ENTRY_get_data(X509_NAME_get_entry(issuer, i))));
  }
  if (BIO* bio = BIO_new(BIO_s_mem())) {
    // RFC 2253 form, keeping UTF-8 text as it is rather than escaping every non-ASCII byte.
    X509_NAME_print_ex(bio, issuer, 0, XN_FLAG_RFC2253 & ~ASN1_STRFLGS_ESC_MSB);
    char* data = nullptr;
    const long n = BIO_get_mem_data(bio, &data);
    if (n > 0) peer.issuer.assign(data, static_cast<size_t>(n));
    BIO_free(bio);
  }
  return peer;
}

// ---- the gRPC probe ----

std::string_view StateName(grpc_connectivity_state s) {
  switch (s) {
    case GRPC_CHANNEL_IDLE:
      return "IDLE";
    case GRPC_CHANNEL_CONNECTING:
      return "CONNECTING";
    case GRPC_CHANNEL_READY:
      return "READY";
    case GRPC_CHANNEL_TRANSIENT_FAILURE:
      return "TRANSIENT_FAILURE";
    case GRPC_CHANNEL_SHUTDOWN:
      return "SHUTDOWN";
  }
  return "INVALID_STATE";
}

}  // namespace

Status HttpProbe(const CallContext& ctx, const std::string& url, bool insecure) {
  if (auto parsed = base::net::ParseURL(url, /*any_scheme=*/true); !parsed) {
    return Fail(Errorf("new request: parse {}: {}", Quote(url), W(parsed.error())));
  }
  base::net::HttpRequest get;
  get.url = url;
  get.headers = {{"User-Agent", kUserAgent}};
  get.follow_redirects = true;
  get.keep_body = [](long) { return false; };
  get.max_body = kMaxBodyRead;
  // The certificate belongs to a connection: this one is the probe's own.
  get.fresh_connection = true;
  get.peer_certificates = true;
  // Certificates are verified against the system's roots whatever `insecure` says: it only
  // waives the issuer check below. Once the final answer's head is in, what happens to its
  // body plays no part.
  // A client of the probe's own, made as the default one is: it reads the environment now.
  base::net::HttpClient http;
  Result<base::net::HttpResponse> resp = http.Do(ctx, get);
  if (!resp) return Fail(Errorf("Get {}: {}", Quote(url), W(resp.error())));

  const std::string via = resp->Header("Via").value_or("");
  const std::string lower = base::text::Lower(via);
  if (lower.find("google") == std::string::npos) {
    return Fail(Errorf("response missing `Via: ... google` header (got {}); possible MITM proxy",
                       Quote(via)));
  }
  if (!insecure && resp->tls && !resp->peer_certificates.empty()) {
    const PeerCertificate peer = InspectLeaf(resp->peer_certificates.front());
    if (peer.has_cert && !IssuedByGoogle(peer.issuer_organizations)) {
      return Fail(
          Errorf("TLS cert not issued by Google Trust Services (issuer={}); possible MITM proxy",
                 Quote(peer.issuer)));
    }
  }
  return {};
}

bool IssuedByGoogle(const std::vector<std::string>& issuer_organizations) {
  return std::any_of(
      issuer_organizations.begin(), issuer_organizations.end(),
      [](const std::string& o) { return o.find(kGoogleIssuer) != std::string::npos; });
}

Status GrpcProbe(const CallContext& ctx, const std::vector<DialOption>& options,
                 const std::string& addr) {
  Result<Connection> conn = Dial(addr, options);
  if (!conn) return Fail(Errorf("creating gRPC client for {}: {}", addr, W(conn.error())));

  grpc_connectivity_state state = (*conn)->GetState(/*try_to_connect=*/true);
  for (;;) {
    if (state == GRPC_CHANNEL_READY) return {};
    if (state == GRPC_CHANNEL_SHUTDOWN) {
      return Fail(errors::New("connection shut down before reaching READY"));
    }
    if (std::optional<Error> err = ctx.Err()) {
      return Fail(Errorf("timed out waiting for gRPC connection (last state: {}): {}",
                         StateName(state), W(*err)));
    }
    // An idle connection (after a failed attempt) is asked again to connect.
    if (state == GRPC_CHANNEL_IDLE) state = (*conn)->GetState(/*try_to_connect=*/true);
    auto until = CallContext::Clock::now() + kStateWaitSlice;
    if (auto deadline = ctx.deadline(); deadline && *deadline < until) until = *deadline;
    if ((*conn)->WaitForStateChange(state, until)) {
      state = (*conn)->GetState(/*try_to_connect=*/false);
    }
  }
}

std::vector<Probe> BuildProbes(const Platform& platform) {
  auto https = [](std::string url) {
    return [url = std::move(url)](const CallContext& ctx, const Platform& p) {
      return HttpProbe(ctx, url, p.insecure());
    };
  };
  auto grpc = [](std::string addr) {
    return [addr = std::move(addr)](const CallContext& ctx, const Platform& p) -> Status {
      auto options = p.dial_options();
      if (!options) return Fail(options.error());
      return GrpcProbe(ctx, *options, addr);
    };
  };
  const std::string webapp = "https://" + platform.web_app_addr();
  const std::string api = platform.api_addr();
  const std::string http_intake = platform.http_intake_addr();
  const std::string grpc_intake = platform.grpc_intake_addr();
  return {
      {"Corumbel webapp", "HTTPS", webapp, false, https(webapp)},
      {"Corumbel API", "gRPC ", api, true, grpc(api)},
      {"HTTP intake", "HTTPS", http_intake, false, https(http_intake)},
      {"gRPC intake", "gRPC ", grpc_intake, true, grpc(grpc_intake)},
  };
}

Status RunUploadProbe(const CallContext& ctx, base::io::Streams& out, const Platform& platform,
                      const std::string& asset_id) {
  std::string payload(kUploadProbeSize, '\0');
  if (RAND_bytes(reinterpret_cast<unsigned char*>(payload.data()),
                 static_cast<int>(payload.size())) != 1) {
    char text[256] = {};
    ERR_error_string_n(ERR_get_error(), text, sizeof text);
    return Fail(Errorf("generate random payload: {}", W(errors::New(text))));
  }
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(payload.data()), payload.size(), digest);
  auto hash = crypto::hashes::NewHashFromBytes(
      std::string_view(reinterpret_cast<const char*>(digest), sizeof digest),
      crypto::hashes::HashType::SHA256);
  if (!hash) return Fail(hash.error());

  httpclient::File file;
  auto* expected = file.mutable_expected_attributes();
  expected->add_identifiers()->set_sha256(hash->HexString());
  expected->set_size(kUploadProbeSize);
  file.set_file_path(fmt::format("vexlo-connectivity-verify-{}.bin", std::time(nullptr)));

  if (auto st = out.Outf("  uploading {} random bytes (sha256={}) to asset {}\n", kUploadProbeSize,
                         hash->HexString(), Quote(asset_id));
      !st) {
    return st;
  }
  // The intake client's failure records go straight to the error stream; what came before
  // them is shown first.
  if (auto st = out.Flush(); !st) return st;

  const httpclient::Client client = httpclient::New(platform.http_intake_addr());
  ByteSliceReader content(payload);
  return client.AddObject(ctx.WithTimeout(kUploadTimeout), content, asset_id, file);
}

}  // namespace vexlo::cli::verify::internal
