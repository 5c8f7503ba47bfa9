// TLS for the fake platform: a self-signed certificate made when the fake starts, and the
// server context that every listener uses to accept TLS connections.
//
// The certificate names localhost and 127.0.0.1 (and any extra host names asked for), carries
// the organisation given in both its subject and its issuer, and is its own trust anchor: a
// client that trusts this one certificate can verify the fake's host name and chain.
//
//   auto cert = MakeSelfSignedCertificate({"api.fake.test"}, "Fake Platform");
//   auto ctx = NewServerContext(*cert);   // SSL_CTX_free when done
#pragma once

#include <openssl/ssl.h>

#include <string>
#include <vector>

#include "base/errors/errors.h"

namespace vexlo::tests::fake_platform {

struct Certificate {
  std::string cert_pem;
  std::string key_pem;
};

// A new P-256 key and a certificate for it, valid from a day ago for 30 days.
Result<Certificate> MakeSelfSignedCertificate(const std::vector<std::string>& extra_dns_names,
                                              const std::string& organization);

// A server context holding the certificate. Its ALPN choice keeps HTTP clients on HTTP/1.1
// (they offer "http/1.1") and lets gRPC clients have HTTP/2 ("h2", or "grpc-exp").
Result<SSL_CTX*> NewServerContext(const Certificate& cert);

}  // namespace vexlo::tests::fake_platform
