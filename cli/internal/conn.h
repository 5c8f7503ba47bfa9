// What the connections of Settings are made of, for Settings itself, for the few callers that
// build a connection of their own (the connectivity check, with the dial options of Platform's
// dial_options step) and for the commands that vet a value before it goes into call metadata
// (`auth login`).
//
//   if (auto st = CheckCredentialsMetadata(creds); !st) return st;
//   auto conn = Dial("api.example.com", *platform.dial_options());  // port 443
#pragma once

#include <grpcpp/channel.h>
#include <grpcpp/security/credentials.h>
#include <grpcpp/support/channel_arguments.h>

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/errors/errors.h"
#include "cli/internal/settings.h"

namespace vexlo::cli {

// What a gRPC connection is opened with: transport credentials and channel arguments.
struct DialConfig {
  std::shared_ptr<grpc::ChannelCredentials> credentials;
  grpc::ChannelArguments args;
};

// The port an address without one is dialled on.
inline constexpr std::string_view kDefaultPort = "443";

// The dial options that Settings::DefaultDialOptions chooses from: no limit on the size of a
// message received; plain text; TLS that accepts any certificate chain for any name; TLS
// verified against the system's roots (base/net/roots.h).
void LiftReceiveLimit(DialConfig& c);
void Plaintext(DialConfig& c);
void InsecureTLS(DialConfig& c);
void VerifiedTLS(DialConfig& c);

// Fails when `value` holds a byte that gRPC call metadata cannot carry: only printable ASCII
// (0x20-0x7E) can be sent. The error names `setting`, never the value, which may be a secret.
Status CheckMetadataValue(std::string_view setting, std::string_view value);

// The most call metadata that one call can carry: the gRPC library's default limit
// (GRPC_ARG_MAX_METADATA_SIZE, 8 KiB), counted as HTTP/2 counts a header list, each entry its
// name, its value and 32 bytes. A server built on the library refuses a call whose metadata
// goes beyond it ("received initial metadata size exceeds limit") or closes the connection.
inline constexpr size_t kMaxCallMetadata = 8 * 1024;
// What the library's own entries of a call take of it, with room to spare: the method, the
// path, the address, the scheme, "te", the content type, the user agent, the encodings
// accepted and the timeout took 505 bytes for a call of ours to a 15-character address.
inline constexpr size_t kLibraryCallMetadata = 1024;

// Fails when the credentials cannot go in the metadata of every call, as "authorization", and
// "user-id" and "organization-id" when not empty: a value with a byte that CheckMetadataValue
// refuses (the first such value, in that order), or values too long to fit together beside
// the library's own entries (naming the longest value's setting and how long it may be). The
// error never shows a value.
Status CheckCredentialsMetadata(const DefaultCredentials& creds);

// `address` with the default port added when it names none ("host", "[v6]", "dns:///host");
// an address of another resolver (unix:, ipv4:, ...) and an empty one stay as they are.
std::string WithDefaultPort(std::string_view address);

// Sets GRPC_EXPERIMENTS to the value the library is to start with: the experiments this
// program turns off, then the user's own list (whose entries win). The library reads it once,
// as it starts. Called first in main, before any thread but the logger's (which reads no
// environment) could read the environment while it changes.
void SetLibraryExperiments();

// A channel to `address` (the default port added) built with `options`, through the proxy
// that the environment names for it (base/net/proxy.h), asked to start connecting in the
// background. Fails when the address is empty, when that proxy cannot be used (a value that
// does not read as a proxy address, or one that is not http://: gRPC speaks only HTTP
// CONNECT), when the channel cannot be built, when the limit on open files cannot hold what the
// gRPC library and its first connection open (checked before the library starts, and left as
// it is), or when the library could not start its threads (under a process or thread limit:
// without them its calls never end); the cause's
// text names what failed, and never a proxy's password. The first call starts the library
// and sends its error lines to the diagnostic log. The channel stays open until the process ends,
// whatever becomes of the connection returned: its teardown could wait forever.
Result<Connection> Dial(std::string_view address, const std::vector<DialOption>& options);

}  // namespace vexlo::cli
