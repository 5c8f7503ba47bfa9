// Dialling gRPC connections: the library's start, the dial options, the channel.
#include "cli/internal/conn.h"

#include <grpc/grpc.h>
#include <grpc/support/log.h>
#include <grpcpp/create_channel.h>
#include <grpcpp/security/tls_certificate_verifier.h>
#include <grpcpp/security/tls_credentials_options.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <mutex>
#include <thread>
#include <vector>

#include "base/log/log.h"
#include "base/net/proxy.h"
#include "base/net/roots.h"
#include "base/text/strutils/strutils.h"
#include "base/thread/thread.h"
#include "base/workers/process_limits.h"

namespace vexlo::cli {
namespace {

// The library's channel arguments of its CONNECT handshake (not in its public headers): the
// "host:port" to ask the proxy for, and extra request headers, one "Name:value" a line.
constexpr char kHttpConnectServer[] = "grpc.http_connect_server";
constexpr char kHttpConnectHeaders[] = "grpc.http_connect_headers";

// The library's switch for its experiments: a comma-separated list, a name with "-" in front
// turns one off, and a later entry wins over an earlier one.
constexpr char kExperimentsVariable[] = "GRPC_EXPERIMENTS";

constexpr int kMaxReadChunk = 256 << 10;

// The descriptors that the library opens as it starts and with the first connection: the epoll
// sets and wake-up eventfds of its pollers, and the connection's socket. Measured under
// prlimit --nofile with the three standard streams open: `query files` ends with its answer
// from 8 on, and at 7 fails to connect ("Too many open files"); below that, the library's start
// fails, which aborts the process or logs a line that finds no descriptor for the log's file
// (and the logger then ends the process).
constexpr int64_t kLibraryDescriptors = 5;

// The gRPC library's own error lines (a failed handshake, a refused connection, a thread it
// could not start) go to the diagnostic log's files as warnings, escaped: they are not for the
// terminal, where the failure reaches the user as the call's status. Lines of lower severity
// do not reach this function unless GRPC_VERBOSITY asks for them, and are dropped.
void LogLibraryError(gpr_log_func_args* args) {
  if (args->severity != GPR_LOG_SEVERITY_ERROR) return;
  base::log::Warningf("gRPC library: {}:{}: {}", base::text::EscapeControls(args->file), args->line,
                      base::text::EscapeControls(args->message));
}

// Every channel stays open until the process ends: the entry point ends the process without
// destroying anything. Destroying the last channel tears the library down (its timers, its
// executors, its event engine), and that teardown waits forever for any of the library's
// threads that could not be started under a process or thread limit.
void KeepForTheProcess(const Connection& conn) {
  static std::mutex mu;
  static auto* const kept = new std::vector<Connection>;
  std::lock_guard lock(mu);
  kept->push_back(conn);
}

// The value of GRPC_EXPERIMENTS that the library starts with, given the user's (or none): the
// experiments this program turns off first, then the user's, which win.
//
// Reading the socket in chunks sized by what the last reads took (on by default in this
// library version) sizes the next reads by the backlog, without a bound: when the receiver
// falls behind (a download starved of CPU, or writing to a slow disk) the read buffers grew
// with the transfer, to 57-127 MiB for 1 GiB. The library's former reads, each of at most
// the largest read chunk (Dial), keep the speed.
std::string GrpcExperiments(const char* user) {
  std::string value = "-tcp_read_chunks";
  if (user != nullptr && *user != '\0') value = value + "," + user;
  return value;
}

// Starts the library, once, for the rest of the process (it is never shut down: see
// KeepForTheProcess), and fails when the process could not give it the threads it asked for.
// A library that some other part of the process started first is taken as it is.
//
// A start without the descriptors that the library and its connection open is refused before
// anything of the library runs (its failures there abort or end the process through the
// logger), with the limit named. The limit is left as it is: only a batch raises it
// (base/workers/process_limits.h).
//
// The library starts its threads as it starts, on the calling thread, and goes on without one
// that the system refuses (with none, its calls never end). This rests on gRPC 1.51.1 over
// glibc 2.36 (Debian 12): the library does not report the refusal to its caller, and the one
// trace is the errno that glibc's internal clone leaves behind. errno is not specific to the
// refusal, so a thread of our own is asked for too: when something failed while the library started
// and that thread is refused now, the process has reached its limit with the library short of its
// threads, and the connection fails with the system's reason. A thread that another process frees
// in between lets a short library pass. A library that logs its own "pthread_create failed" has
// that line written to the log by LogLibraryError.
const Status& StartLibrary() {
  static const Status started = []() -> Status {
    gpr_set_log_function(LogLibraryError);
    const bool ours = !grpc_is_initialized();
    if (ours) {
      if (Status room = base::workers::RoomForDescriptors(kLibraryDescriptors, "a connection");
          !room) {
        return room;
      }
    }
    errno = 0;
    grpc_init();
    if (!ours || errno == 0) return {};
    Result<base::thread::Thread> probe = base::thread::Start([] {});
    if (!probe) {
      return Fail(
          Errorf("the gRPC library could not start its threads: {}", probe.error().message()));
    }
    probe->join();
    return {};
  }();
  return started;
}

}  // namespace

void SetLibraryExperiments() {
  ::setenv(kExperimentsVariable, GrpcExperiments(std::getenv(kExperimentsVariable)).c_str(), 1);
}

// Nothing else of the library's flow control is set: its window probing is what lets a large
// download stream at the link's speed (with a fixed window, 1 GiB over loopback took four
// times as long), and the download bounds what that costs in memory (objects/download.cpp).
void LiftReceiveLimit(DialConfig& c) { c.args.SetMaxReceiveMessageSize(-1); }

void Plaintext(DialConfig& c) { c.credentials = grpc::InsecureChannelCredentials(); }

// TLS that accepts any certificate chain and any host name. All three settings are needed:
// without the host check turned off every call fails on the name.
void InsecureTLS(DialConfig& c) {
  grpc::experimental::TlsChannelCredentialsOptions options;
  options.set_verify_server_certs(false);
  options.set_certificate_verifier(std::make_shared<grpc::experimental::NoOpCertificateVerifier>());
  options.set_check_call_host(false);
  c.credentials = grpc::experimental::TlsCredentials(options);
}

void VerifiedTLS(DialConfig& c) {
  grpc::SslCredentialsOptions options;
  options.pem_root_certs = base::net::SystemRoots();
  c.credentials = grpc::SslCredentials(options);
}

Status CheckMetadataValue(std::string_view setting, std::string_view value) {
  for (unsigned char c : value) {
    if (c < 0x20 || c > 0x7E) {
      return Fail(Errorf(
          "{} holds a character that cannot be sent in call metadata (only printable ASCII is "
          "allowed)",
          setting));
    }
  }
  return {};
}

Status CheckCredentialsMetadata(const DefaultCredentials& creds) {
  struct Entry {
    std::string_view setting, key, value;
    // What the entry takes of a header list's size.
    size_t Size() const { return key.size() + value.size() + 32; }
  };
  std::vector<Entry> entries = {{"auth_token", "authorization", creds.auth_token}};
  if (!creds.user_id.empty()) entries.push_back({"user_id", "user-id", creds.user_id});
  if (!creds.organization_id.empty()) {
    entries.push_back({"organization_id", "organization-id", creds.organization_id});
  }
  size_t total = 0;
  for (const Entry& e : entries) {
    if (auto st = CheckMetadataValue(e.setting, e.value); !st) return st;
    total += e.Size();
  }
  constexpr size_t kRoom = kMaxCallMetadata - kLibraryCallMetadata;
  if (total <= kRoom) return {};
  const Entry& longest =
      *std::ranges::max_element(entries, {}, [](const Entry& e) { return e.value.size(); });
  const size_t others = total - longest.Size();
  const size_t fits = kRoom - std::min(kRoom, others + longest.key.size() + 32);
  return Fail(Errorf("{} is too long to be sent in call metadata ({} bytes, where at most {} fit)",
                     longest.setting, longest.value.size(), fits));
}

std::string WithDefaultPort(std::string_view address) {
  if (address.empty() || base::net::IsOtherResolver(address)) return std::string(address);
  std::string scheme;
  if (address.starts_with("dns:")) {
    // "dns:host", "dns:///host" or "dns://authority/host": the host and port come last.
    size_t at = 4;
    if (address.substr(at).starts_with("//")) {
      const size_t slash = address.find('/', at + 2);
      at = slash == std::string_view::npos ? address.size() : slash + 1;
    }
    scheme = std::string(address.substr(0, at));
    address.remove_prefix(at);
  }
  std::string_view host, port;
  base::net::SplitHostPort(address, host, port);
  if (!port.empty() || host.empty()) return scheme + std::string(address);
  // An IPv6 address needs its brackets once a port follows it.
  const bool v6 = host.find(':') != std::string_view::npos;
  return scheme + (v6 ? "[" + std::string(host) + "]" : std::string(host)) + ":" +
         std::string(kDefaultPort);
}

Result<Connection> Dial(std::string_view address, const std::vector<DialOption>& options) {
  if (address.empty()) return Fail(errors::New("the address is empty"));
  const std::string target = WithDefaultPort(address);

  // The library starts before the first credentials or channel, below.
  if (const Status& started = StartLibrary(); !started) return Fail(started.error());

  DialConfig config;
  // The library's own proxy lookup stays off: it reads only the lower-case variables, takes
  // the user-info of the address as it stands (not decoded) and connects directly to any
  // address it cannot read. With our lookup's proxy, the channel dials the proxy and the
  // library's CONNECT handshake asks it for the target, with our credentials; the authority
  // (and with it the name that TLS checks) stays the target's.
  config.args.SetInt(GRPC_ARG_ENABLE_HTTP_PROXY, 0);
  // Each read of the socket takes at most this much (the library's default is 4 MiB): a
  // receiver that falls behind holds its backlog in blocks of this size, and fresh 4 MiB blocks
  // cost more system time than the reads they save.
  config.args.SetInt(GRPC_ARG_TCP_MAX_READ_CHUNK_SIZE, kMaxReadChunk);
  // The library's own retries stay off: our retries are our own, and its retry layer
  // aborts the process on an answer whose trailers carry no status (without it, the call
  // fails with UNKNOWN "No status received").
  config.args.SetInt(GRPC_ARG_ENABLE_RETRIES, 0);
  Result<std::optional<base::net::Proxy>> proxy =
      base::net::ProxyForTarget(base::net::ProxyEnvFrom(), target);
  if (!proxy) return Fail(proxy.error());
  std::string channel_target = target;
  if (*proxy) {
    const base::net::Proxy& p = **proxy;
    if (p.scheme != "http") {
      return Fail(
          p.Unusable("gRPC connections can only use an http:// proxy, not " + p.scheme + "://"));
    }
    const std::string server(base::net::TargetHostPort(target));
    channel_target = "dns:///" + p.HostPort();
    config.args.SetString(kHttpConnectServer, server);
    config.args.SetString(GRPC_ARG_DEFAULT_AUTHORITY, server);
    if (p.user) {
      config.args.SetString(kHttpConnectHeaders, "Proxy-Authorization:" + p.BasicAuthorization());
    }
  }
  for (const auto& option : options) option(config);
  if (!config.credentials) return Fail(errors::New("the transport credentials could not be built"));
  Connection conn = grpc::CreateCustomChannel(channel_target, config.credentials, config.args);
  if (!conn) return Fail(errors::New("the channel could not be created"));
  KeepForTheProcess(conn);
  // Start connecting in the background; nothing waits for the server.
  conn->GetState(/*try_to_connect=*/true);
  return conn;
}

}  // namespace vexlo::cli
