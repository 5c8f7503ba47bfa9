// Call metadata and gRPC connections of Settings.
#include <grpc/grpc.h>
#include <grpc/support/log.h>
#include <grpcpp/create_channel.h>
#include <grpcpp/security/tls_certificate_verifier.h>
#include <grpcpp/security/tls_credentials_options.h>

#include <cstdlib>
#include <mutex>

#include "cli/internal/files.h"
#include "cli/internal/proxy.h"
#include "cli/internal/settings.h"

namespace vexlo::cli {
namespace {

// The system's root certificates: SSL_CERT_FILE, else the first bundle found in the usual
// places. Empty when none can be read, which leaves the TLS layer's own roots in force.
std::string SystemRoots() {
  if (const char* file = std::getenv("SSL_CERT_FILE"); file && *file) {
    if (auto pem = ReadRegularFile(file)) return *pem;
  }
  static constexpr const char* kBundles[] = {
      "/etc/ssl/certs/ca-certificates.crt",                 // Debian, Ubuntu
      "/etc/pki/tls/certs/ca-bundle.crt",                   // Fedora, RHEL
      "/etc/ssl/ca-bundle.pem",                             // openSUSE
      "/etc/pki/tls/cacert.pem",                            // OpenELEC
      "/etc/pki/ca-trust/extracted/pem/tls-ca-bundle.pem",  // CentOS, RHEL 7
      "/etc/ssl/cert.pem",                                  // Alpine
  };
  for (const char* path : kBundles) {
    if (auto pem = ReadRegularFile(path); pem && !pem->empty()) return *pem;
  }
  return "";
}

// The gRPC library's own log lines (a failed handshake, a refused connection) are not for
// the user: the failure reaches the command as the call's status.
void DropLibraryLog(gpr_log_func_args*) {}

void LiftReceiveLimit(DialConfig& c) { c.args.SetMaxReceiveMessageSize(-1); }

void Plaintext(DialConfig& c) { c.credentials = grpc::InsecureChannelCredentials(); }

// TLS that accepts any certificate chain and any host name. All three settings are needed:
// without the host check turned off every call fails on the name.
void InsecureTLS(DialConfig& c) {
  grpc::experimental::TlsChannelCredentialsOptions options;
  options.set_verify_server_certs(false);
  options.set_certificate_verifier(
      std::make_shared<grpc::experimental::NoOpCertificateVerifier>());
  options.set_check_call_host(false);
  c.credentials = grpc::experimental::TlsCredentials(options);
}

void VerifiedTLS(DialConfig& c) {
  grpc::SslCredentialsOptions options;
  options.pem_root_certs = SystemRoots();
  c.credentials = grpc::SslCredentials(options);
}

}  // namespace

errors::Result<base::context::CallContext> Settings::AuthContext(
    const base::context::CallContext& ctx) const {
  auto token = GetAuthToken();
  if (!token) return Fail(token.error());
  base::context::CallContext out = ctx.WithMetadata("authorization", *token);
  if (auto user = GetUserID()) out = out.WithMetadata("user-id", *user);
  auto org = GetOrganizationID();
  if (!org) return out;
  return out.WithMetadata("organization-id", *org);
}

errors::Result<std::vector<DialOption>> Settings::DefaultDialOptions() const {
  std::vector<DialOption> options = {LiftReceiveLimit};
  if (IsPlaintext()) {
    options.push_back(Plaintext);
  } else if (IsInsecure()) {
    options.push_back(InsecureTLS);
  } else {
    options.push_back(VerifiedTLS);
  }
  return options;
}

errors::Result<Connection> Settings::Conn(std::string_view address) const {
  auto fail = [&](const std::string& cause) {
    return Fail(errors::Errorf("dial({}, {}, {}): {}", address, IsInsecure(), IsPlaintext(), cause));
  };
  auto options = DefaultDialOptions();
  if (!options) return fail(options.error().message());
  options->insert(options->end(), extraDialOptions_.begin(), extraDialOptions_.end());

  static std::once_flag quiet;
  std::call_once(quiet, [] { gpr_set_log_function(DropLibraryLog); });

  DialConfig config;
  // Our own proxy lookup, which knows the upper-case variables too; without a proxy the
  // library's own lookup stays off.
  if (auto proxy = ProxyFor(address, ProxyEnvFromEnvironment())) {
    config.args.SetString(GRPC_ARG_HTTP_PROXY, *proxy);
  } else {
    config.args.SetInt(GRPC_ARG_ENABLE_HTTP_PROXY, 0);
  }
  for (const auto& option : *options) option(config);
  if (!config.credentials) return fail("the transport credentials could not be built");
  Connection conn =
      grpc::CreateCustomChannel(std::string(address), config.credentials, config.args);
  if (!conn) return fail("the channel could not be created");
  // Start connecting in the background; nothing waits for the server.
  conn->GetState(/*try_to_connect=*/true);
  return conn;
}

errors::Result<Connection> Settings::CorumbelConn() const { return Conn(CorumbelAPIAddr()); }

errors::Result<Connection> Settings::GRPCIntakeConn() const { return Conn(GRPCIntakeAddr()); }

}  // namespace vexlo::cli
