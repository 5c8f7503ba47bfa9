// The fake platform: a real server on 127.0.0.1 that speaks the platform's protocols, so that
// vexlo can be run end to end in tests, in the demo and in the benchmarks.
//
// It serves, each on an ephemeral port of its own:
//   - the front-end address: the front-end services User, Organizations, Environments, Query,
//     Rules, Tags and Objects and the public API's Assets, over gRPC;
//   - the web-application address: Auth (the maintenance token) over gRPC;
//   - both of these also answer HTTP(S) requests with the web application's page (200, with
//     a "Via" header), as the connectivity check expects of the web-application address;
//   - the gRPC intake address: the intake filters;
//   - the HTTP intake: the upload request (POST <base>/v2021.05/upload, proto3 JSON) answered
//     with one file action per file, and the signed-URL endpoint that takes the
//     multipart/form-data upload and checks it against what the request announced.
// Every port accepts plaintext and, with `Options::tls`, TLS with a certificate made at start.
//
// Tests seed the state, run the client, then read back the state and every request received
// (with its metadata), in order. Faults make a call or an HTTP step misbehave: a status, a
// delay, a cut stream, an HTTP status, a slow or stalled body, a dropped connection; a
// listener can also answer every HTTP/2 stream with fixed frames (a bare status 429, trailers
// without a gRPC status).
//
//   auto fake = FakePlatform::Start({});
//   (*fake)->Update([](State& s) {
//     s.users["tok"] = UserWithIds("user-1", "org-1");
//     s.environments.push_back(EnvironmentNamed("env-1", "prod"));
//   });
//   (*fake)->AddFault(kQueryAssets, Fault{.code = grpc::StatusCode::UNAVAILABLE, .times = 1});
//   ... run vexlo with corumbel_frontend_address = (*fake)->FrontendAddress() ...
//   auto calls = (*fake)->Requests(kQueryAssets);
//   EXPECT_EQ(calls[0].Metadata("authorization"), "tok");
//
// Every front-end and gRPC intake call must carry an "authorization" value that names a user
// of `State::users` (else UNAUTHENTICATED). Ids made by the fake come from one counter, and
// times from `State::now`, so the same run gives the same answers. Calls the fake does not
// serve answer UNIMPLEMENTED and are not recorded.
#pragma once

#include <google/protobuf/message.h>
#include <google/protobuf/timestamp.pb.h>
#include <grpcpp/support/status.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "api/asset.pb.h"
#include "api/auth.pb.h"
#include "api/behavior.pb.h"
#include "api/c2.pb.h"
#include "api/environment.pb.h"
#include "api/intake.pb.h"
#include "api/object.pb.h"
#include "api/organization.pb.h"
#include "api/rule.pb.h"
#include "api/tag.pb.h"
#include "base/errors/errors.h"
#include "tests/fake_platform/delivery.h"

namespace vexlo::tests::fake_platform {

namespace model = ::dravenlok::api;

// Listener names, as recorded in Request::listener.
inline constexpr std::string_view kFrontend = "frontend";
inline constexpr std::string_view kWebApp = "webapp";
inline constexpr std::string_view kGrpcIntake = "grpc_intake";
inline constexpr std::string_view kHttpIntake = "http_intake";

// The calls served, by full method path.
#define VEXLO_FAKE_FE "/dravenlok.corumbel.frontend.api."
inline constexpr std::string_view kGetUserData = VEXLO_FAKE_FE "User/GetUserData";
inline constexpr std::string_view kGenerateMaintenanceToken =
    VEXLO_FAKE_FE "Auth/GenerateMaintenanceToken";
inline constexpr std::string_view kListOrganizations =
    VEXLO_FAKE_FE "Organizations/ListOrganizations";
inline constexpr std::string_view kCreateEnvironment =
    VEXLO_FAKE_FE "Environments/CreateEnvironment";
inline constexpr std::string_view kGetEnvironments = VEXLO_FAKE_FE "Environments/GetEnvironments";
inline constexpr std::string_view kListEnvironments = VEXLO_FAKE_FE "Environments/ListEnvironments";
inline constexpr std::string_view kQueryAssets = VEXLO_FAKE_FE "Query/QueryAssets";
inline constexpr std::string_view kQueryObjects = VEXLO_FAKE_FE "Query/QueryObjects";
inline constexpr std::string_view kQueryYaraRules = VEXLO_FAKE_FE "Query/QueryYaraRules";
inline constexpr std::string_view kQueryIPAddresses = VEXLO_FAKE_FE "Query/QueryIPAddresses";
inline constexpr std::string_view kQueryHostnames = VEXLO_FAKE_FE "Query/QueryHostnames";
inline constexpr std::string_view kCreateRule = VEXLO_FAKE_FE "Rules/CreateRule";
inline constexpr std::string_view kDeleteRule = VEXLO_FAKE_FE "Rules/DeleteRule";
inline constexpr std::string_view kCreateTag = VEXLO_FAKE_FE "Tags/CreateTag";
inline constexpr std::string_view kDeleteTag = VEXLO_FAKE_FE "Tags/DeleteTag";
inline constexpr std::string_view kQueryTags = VEXLO_FAKE_FE "Tags/QueryTags";
inline constexpr std::string_view kGetObject = VEXLO_FAKE_FE "Objects/GetObject";
inline constexpr std::string_view kCreateDetonation = VEXLO_FAKE_FE "Objects/CreateDetonation";
inline constexpr std::string_view kGetDetonation = VEXLO_FAKE_FE "Objects/GetDetonation";
#undef VEXLO_FAKE_FE
inline constexpr std::string_view kCreateAsset =
    "/dravenlok.tolvane.api.v202112.Assets/CreateAsset";
inline constexpr std::string_view kListFilters =
    "/dravenlok.corumbel.intake.grpc.api.Intake/ListFilters";
inline constexpr std::string_view kCreateFilter =
    "/dravenlok.corumbel.intake.grpc.api.Intake/CreateFilter";
inline constexpr std::string_view kDeleteFilter =
    "/dravenlok.corumbel.intake.grpc.api.Intake/DeleteFilter";

// The HTTP steps, as recorded in Request::method and as fault keys.
inline constexpr std::string_view kUploadStep = "upload";               // POST .../v2021.05/upload
inline constexpr std::string_view kSignedUploadStep = "signed_upload";  // POST /signed-upload/<id>
inline constexpr std::string_view kWebPageStep = "web_page";      // any HTTP request to the web app
inline constexpr std::string_view kOtherHttpStep = "other_http";  // anything else

// The path of the signed-URL endpoint; an upload URL is this, "/", the upload's id and a
// signature in the query.
inline constexpr std::string_view kSignedUploadPath = "/signed-upload";

// The bytes of a stored object. They never change once stored, so copies of the state and a
// GetObject stream share them instead of copying them. They are held in a string, or, for a
// large upload, in an anonymous in-memory file (memfd): writing into one costs a fraction of
// what the first touch of as much fresh memory costs, and GetObject reads its slices back
// with pread. It converts from and to std::string implicitly, so that it is set and read like
// the string it holds; the bytes of a file are read into a string only when asked for so.
class Content {
 public:
  Content() = default;
  Content(std::string bytes);
  Content(const char* bytes) : Content(std::string(bytes)) {}
  // The first `size` bytes of the in-memory file `fd`, which the content takes over.
  static Content InFile(int fd, std::size_t size);

  std::size_t size() const;
  // Replaces `out` with the `n` bytes from `at` (fewer at the end), as one GetObject message.
  void Read(std::size_t at, std::size_t n, std::string& out) const;
  // Every byte; for content in a file, read once and kept.
  const std::string& Bytes() const;
  operator const std::string&() const { return Bytes(); }

  friend bool operator==(const Content& a, std::string_view b) { return a.Bytes() == b; }
  friend std::ostream& operator<<(std::ostream& out, const Content& c) { return out << c.Bytes(); }

 private:
  struct Stored;
  std::shared_ptr<const Stored> stored_;
};

// A stored object: its catalogue record and content. The environments it belongs to are the
// `environment_id`s of `meta.environment_first_seen`.
struct StoredObject {
  model::Object meta;
  Content content;
  std::vector<std::string> matched_rules;  // names of the YARA rules that match it
};

// An item of the catalogue that carries no environment of its own.
template <class T>
struct InEnvironment {
  std::string environment_id;
  T item;
};

// A signed-URL upload announced by an upload request and not yet received.
struct PendingUpload {
  std::string asset_token;
  std::string environment_id;
  std::string file_path;
  std::string sha256;  // lower-case hex
  uint64_t size = 0;
  std::string format;  // the File.Format name
  std::string password;
  std::map<std::string, std::string> fields;   // form fields the upload must carry
  std::map<std::string, std::string> headers;  // headers the upload must carry
  std::string file_field;
  std::string signature;
};

// A finished upload: what the request announced and what the form carried.
struct CompletedUpload {
  std::string id;
  PendingUpload announced;
  std::vector<std::string> part_names;  // the form's parts, in order
  std::string form_file_name;           // the file part's filename
};

struct State {
  std::map<std::string, model::User> users;  // by auth token
  std::vector<model::Organization> organizations;
  std::vector<model::Environment> environments;
  std::vector<model::Asset> assets;  // `token` is the upload token that the HTTP intake accepts
  std::vector<StoredObject> objects;
  std::vector<model::Rule> rules;  // current versions
  std::vector<model::Tag> tags;
  std::vector<model::Filter> filters;
  std::vector<InEnvironment<model::IpAddress>> ip_addresses;
  std::vector<InEnvironment<model::Hostname>> hostnames;
  std::vector<model::Detonation> detonations;
  std::map<std::string, std::string> maintenance_tokens;  // by environment id; else made up
  std::map<std::string, PendingUpload> pending_uploads;   // by upload id
  std::vector<CompletedUpload> uploads;
  google::protobuf::Timestamp now;  // the time of everything the fake creates
  int64_t next_id = 1;              // ids made by the fake: "<kind>-<n>"
};

// One request, as the fake received it.
struct Request {
  std::string listener;   // kFrontend, kWebApp, kGrpcIntake, kHttpIntake
  std::string method;     // gRPC: full method path; HTTP: the step
  std::string authority;  // gRPC :authority, HTTP Host
  std::vector<std::pair<std::string, std::string>> metadata;  // gRPC metadata or HTTP headers
  // gRPC: the request message; the upload step: the ObjectIntakeRequest, when it decoded.
  std::shared_ptr<const google::protobuf::Message> message;
  // HTTP only.
  bool tls = false;  // came over TLS
  std::string http_method;
  std::string target;
  std::string body;  // not kept for the signed upload, whose content goes to the objects

  // The first value of a metadata entry or header, empty when absent.
  std::string Metadata(std::string_view name) const;
  template <class M>
  const M* As() const {
    return dynamic_cast<const M*>(message.get());
  }
};

// A misbehaviour of one call or HTTP step. Faults of one key apply in the order added, each
// to `times` requests (every request when negative); an all-default fault serves normally.
struct Fault {
  // gRPC: answer with this status instead of serving.
  grpc::StatusCode code = grpc::StatusCode::OK;
  std::string message{};
  // GetObject: send this many bytes of the content, then end the stream with `code` (or
  // UNAVAILABLE "stream cut" when `code` is OK).
  std::optional<std::size_t> cut_after_bytes{};
  // GetObject: send these messages in place of the content, each as the bytes it holds, which
  // need not decode as an ObjectChunk (ChunkMessage gives one that does), then end the stream
  // with `code` and `message`.
  std::optional<std::vector<std::string>> raw_messages{};
  // QueryYaraRules: serve the page, but answer this next-page token in place of the fake's own.
  std::optional<std::string> next_page_token{};
  // HTTP: answer with this status, body and headers (a 3xx wants a "Location") instead of
  // serving.
  int http_status = 0;
  std::string http_body{};
  std::vector<std::pair<std::string, std::string>> http_headers{};
  // How the answer goes: its `delay` holds back gRPC and HTTP answers; the rest is HTTP only
  // (no answer at all, a slow body, a body that stalls half-way).
  Delivery delivery{};
  // gRPC: hold each call until this many calls of the key are held, then let them all go on,
  // so that calls a client makes at the same time are all under way before any of them ends.
  std::size_t hold_together = 0;
  int times = -1;
};

struct Options {
  // Accept TLS too, with a self-signed certificate made at start (see CertificatePath).
  bool tls = false;
  std::string tls_organization = "Fake Platform";  // O of the certificate's subject and issuer
  std::vector<std::string> tls_dns_names;          // names besides localhost and 127.0.0.1
  // Where the certificate is written; empty: a new directory under the temporary directory,
  // removed when the fake stops.
  std::filesystem::path cert_dir;
  // Path of the HTTP intake under its address ("/intake"); the upload request goes to this
  // path followed by "/v2021.05/upload".
  std::string http_intake_path;
  std::size_t object_chunk_size = 64 * 1024;  // bytes per GetObject message
  int default_page_size = 100;                // a query without page limit gets this many
  std::string via = "1.1 google";             // "Via" of every HTTP answer; empty: none
  bool record = true;                         // keep the requests for Requests()
  // CreateAsset: leave the deprecated `id` out of the answer and send the upload token only.
  bool asset_answer_without_id = false;
  // For benchmarks: the signed URL reads each upload's body and drops it, stores nothing and
  // answers 204, the way a receiver that only drains would.
  bool discard_uploads = false;
};

class FakePlatform {
 public:
  static Result<std::unique_ptr<FakePlatform>> Start(Options options);
  ~FakePlatform();
  FakePlatform(const FakePlatform&) = delete;
  FakePlatform& operator=(const FakePlatform&) = delete;

  // Ends every connection and call; the destructor does it too.
  void Stop();

  std::string FrontendAddress() const;  // "127.0.0.1:<port>"
  std::string WebAppAddress() const;    // "127.0.0.1:<port>"
  // A front-end address whose web-application address (without "api.") is WebAppAddress():
  // "api.127.0.0.1:<port>". It does not resolve, so only commands that dial the
  // web-application address alone can use it.
  std::string FrontendAddressForWebApp() const;
  std::string GrpcIntakeAddress() const;  // "127.0.0.1:<port>"
  std::string HttpIntakeUrl() const;      // "http://127.0.0.1:<port><path>" (https with tls)
  std::filesystem::path CertificatePath() const;  // PEM; empty without tls
  std::string CertificatePem() const;

  // The state, changed or read under the fake's one lock.
  void Update(const std::function<void(State&)>& change);
  State Snapshot() const;
  // Adds what a seed document (YAML or JSON) describes; see seed.h.
  Status Seed(std::string_view text);

  std::vector<Request> Requests() const;
  std::vector<Request> Requests(std::string_view method) const;
  void ClearRequests();

  // `key` is a method path (kQueryAssets) or an HTTP step (kUploadStep).
  void AddFault(std::string_view key, Fault fault);
  void ClearFaults();
  // Answers every HTTP/2 stream of new connections to a listener with `answer` (see
  // delivery.h), instead of serving it; an answer of status 0 ends it. A bare status, without
  // gRPC status, a gRPC client reports as UNAVAILABLE ("Received http2 header with status:
  // 429"); GrpcAnswerWithoutStatus is an answer in gRPC's form whose trailers lack the status.
  void SetHttp2Answer(std::string_view listener, Http2Answer answer);

  struct Impl;

 private:
  explicit FakePlatform(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

// Small builders for seeding.
model::User UserWithIds(std::string user_id, std::string organization_id);
model::Environment EnvironmentNamed(std::string id, std::string name);
// A stored object of `content` (digests and size computed) in the given environments.
StoredObject ObjectWithContent(std::string content, std::vector<std::string> environment_ids);
// The bytes of a GetObject message holding `data`.
std::string ChunkMessage(std::string_view data);
// An answer of gRPC's form (200, application/grpc, one empty message) whose trailers carry
// `trailers` and no "grpc-status".
Http2Answer GrpcAnswerWithoutStatus(Http2Answer::Fields trailers = {});
// A time from RFC 3339 text; the start of 1970 when it does not parse.
google::protobuf::Timestamp TimeFromText(std::string_view rfc3339);

}  // namespace vexlo::tests::fake_platform
