/*
 * Builds a throwaway server identity and turns it into a TLS context. One function generates and
 * signs a key and certificate and returns them as PEM text; the other parses that text and
 * installs it, so the two share only the Certificate value. Keys, certificates and buffers sit in
 * owning pointers, which also covers early returns, and failures carry OpenSSL's own text. The
 * context then settles the application protocol during each handshake.
 */
#include "tests/fake_platform/tls.h"

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509v3.h>

#include <memory>
#include <string_view>

namespace vexlo::tests::fake_platform {
namespace {

template <class T, void (*F)(T*)>
struct Deleter {
  void operator()(T* p) const { F(p); }
};
using KeyPtr = std::unique_ptr<EVP_PKEY, Deleter<EVP_PKEY, EVP_PKEY_free>>;
using CertPtr = std::unique_ptr<X509, Deleter<X509, X509_free>>;
using BioPtr = std::unique_ptr<BIO, Deleter<BIO, BIO_free_all>>;

// Takes the oldest entry of this thread's error queue and drops the rest, so a later failure
// cannot report stale text. An empty queue leaves "unknown error".
Error OpenSslError(std::string_view step) {
  unsigned long code = ERR_get_error();
  char text[256] = "unknown error";
  if (code != 0) ERR_error_string_n(code, text, sizeof text);
  ERR_clear_error();
  return Errorf("{}: {}", step, text);
}

// The certificate acts as issuer and subject alike. The value "hash" is computed from its public
// key, so the key must be set before this runs.
bool AddExtension(X509* cert, int nid, const std::string& value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, cert, cert, nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value.c_str());
  if (ext == nullptr) return false;
  // X509_add_ext stores a copy, so the extension is freed on success and failure; -1 appends it.
  bool ok = X509_add_ext(cert, ext, -1) == 1;
  X509_EXTENSION_free(ext);
  return ok;
}

// Copies the bytes, because the buffer belongs to the BIO and dies with it.
std::string BioText(BIO* bio) {
  char* data = nullptr;
  long n = BIO_get_mem_data(bio, &data);
  return std::string(data, static_cast<size_t>(n));
}

// Picks the protocol of a TLS connection from the client's offer (length-prefixed names).
int SelectAlpn(SSL*, const unsigned char** out, unsigned char* outlen, const unsigned char* in,
               unsigned int inlen, void*) {
  // Walks entries of one length byte plus a name. For 2,"h2",8,"http/1.1" (inlen 12), i goes 0, 3,
  // and the last entry ends exactly at 12. An entry running past the end stops the search.
  auto offered = [&](std::string_view want) -> bool {
    for (unsigned int i = 0; i < inlen;) {
      unsigned int n = in[i];
      if (i + 1 + n > inlen) return false;
      if (std::string_view(reinterpret_cast<const char*>(in + i + 1), n) == want) {
        *out = in + i + 1;
        *outlen = static_cast<unsigned char>(n);
        return true;
      }
      i += 1 + n;
    }
    return false;
  };
  // HTTP clients that can speak both get HTTP/1.1, which the fake's HTTP side serves; the
  // gRPC clients offer no HTTP/1.1.
  if (offered("http/1.1") || offered("h2") || offered("grpc-exp")) return SSL_TLSEXT_ERR_OK;
  // With no match the handshake goes on without a negotiated protocol.
  return SSL_TLSEXT_ERR_NOACK;
}

}  // namespace

Result<Certificate> MakeSelfSignedCertificate(const std::vector<std::string>& extra_dns_names,
                                              const std::string& organization) {
  KeyPtr key(EVP_EC_gen("P-256"));
  if (!key) return Fail(OpenSslError("generate key"));
  CertPtr cert(X509_new());
  if (!cert) return Fail(OpenSslError("new certificate"));
  // The field counts from zero: 2 means X.509 v3, which extensions require.
  X509_set_version(cert.get(), 2);
  ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), 1);
  X509_gmtime_adj(X509_getm_notBefore(cert.get()), -24L * 3600);
  X509_gmtime_adj(X509_getm_notAfter(cert.get()), 30L * 24 * 3600);
  X509_set_pubkey(cert.get(), key.get());

  X509_NAME* name = X509_get_subject_name(cert.get());
  auto add_name = [&](const char* field, const std::string& value) {
    return X509_NAME_add_entry_by_txt(name, field, MBSTRING_UTF8,
                                      reinterpret_cast<const unsigned char*>(value.c_str()), -1, -1,
                                      0) == 1;
  };
  if (!add_name("O", organization) || !add_name("CN", "localhost"))
    return Fail(OpenSslError("certificate name"));
  // Copies the subject, so it must follow both name entries; equal names make the certificate
  // self-issued.
  X509_set_issuer_name(cert.get(), name);

  std::string san = "DNS:localhost,IP:127.0.0.1";
  for (const auto& dns : extra_dns_names) san += ",DNS:" + dns;
  if (!AddExtension(cert.get(), NID_basic_constraints, "critical,CA:TRUE") ||
      !AddExtension(cert.get(), NID_key_usage, "critical,digitalSignature,keyCertSign") ||
      !AddExtension(cert.get(), NID_ext_key_usage, "serverAuth") ||
      !AddExtension(cert.get(), NID_subject_key_identifier, "hash") ||
      !AddExtension(cert.get(), NID_subject_alt_name, san))
    return Fail(OpenSslError("certificate extension"));
  // The signature covers all fields and extensions, so signing comes last.
  if (X509_sign(cert.get(), key.get(), EVP_sha256()) == 0)
    return Fail(OpenSslError("sign certificate"));

  BioPtr cert_bio(BIO_new(BIO_s_mem()));
  BioPtr key_bio(BIO_new(BIO_s_mem()));
  if (PEM_write_bio_X509(cert_bio.get(), cert.get()) != 1 ||
      PEM_write_bio_PrivateKey(key_bio.get(), key.get(), nullptr, nullptr, 0, nullptr, nullptr) !=
          1)
    return Fail(OpenSslError("write PEM"));
  return Certificate{BioText(cert_bio.get()), BioText(key_bio.get())};
}

Result<SSL_CTX*> NewServerContext(const Certificate& cert) {
  SSL_CTX* ctx = SSL_CTX_new(TLS_server_method());
  if (ctx == nullptr) return Fail(OpenSslError("new TLS context"));
  BioPtr cert_bio(BIO_new_mem_buf(cert.cert_pem.data(), static_cast<int>(cert.cert_pem.size())));
  BioPtr key_bio(BIO_new_mem_buf(cert.key_pem.data(), static_cast<int>(cert.key_pem.size())));
  CertPtr x509(PEM_read_bio_X509(cert_bio.get(), nullptr, nullptr, nullptr));
  KeyPtr key(PEM_read_bio_PrivateKey(key_bio.get(), nullptr, nullptr, nullptr));
  // The context takes its own references, so the local pointers may still free theirs. Installing
  // the key second lets OpenSSL reject one that does not match the certificate.
  if (!x509 || !key || SSL_CTX_use_certificate(ctx, x509.get()) != 1 ||
      SSL_CTX_use_PrivateKey(ctx, key.get()) != 1) {
    SSL_CTX_free(ctx);
    return Fail(OpenSslError("load certificate"));
  }
  SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION);
  SSL_CTX_set_alpn_select_cb(ctx, SelectAlpn, nullptr);
  return ctx;
}

}  // namespace vexlo::tests::fake_platform
