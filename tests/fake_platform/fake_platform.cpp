/*
 * Runs the fake platform inside the test process: loopback listeners, the gRPC servers behind
 * three of them, and the Core whose state they share. Start builds from the inside out, since each
 * listener needs its server's port, and Stop closes the listeners before the servers. Core::Enter
 * records a request and hands out the fault queued for its method. Update, Snapshot and Seed first
 * settle the pending digests, then work on the state under the core's mutex. The rest builds
 * objects and messages for tests and keeps stored content, in memory or in a file.
 */
#include "tests/fake_platform/fake_platform.h"

#include <google/protobuf/util/time_util.h>
#include <grpcpp/grpcpp.h>
#include <openssl/ssl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <thread>

#include "base/text/strutils/strutils.h"
#include "shared-frontend/webapi/objects.pb.h"
#include "tests/fake_platform/core.h"
#include "tests/fake_platform/digests.h"
#include "tests/fake_platform/listener.h"
#include "tests/fake_platform/seed.h"
#include "tests/fake_platform/tls.h"

namespace vexlo::tests::fake_platform {

// Compares names without regard to case and gives the first match. A missing name and an empty
// value both give "".
std::string Request::Metadata(std::string_view name) const {
  const std::string want = base::text::Lower(name);
  for (const auto& [k, v] : metadata) {
    if (base::text::Lower(k) == want) return v;
  }
  return "";
}

// Takes the jobs under mu, waits without it, then writes back under it, so requests can go on
// during slow hashing. settle_mu_ is held throughout: a second caller that finds the queue empty
// would otherwise return before the first has written its digests. The order is settle_mu_, then
// mu; a caller already holding mu would deadlock.
void Core::SettleDigests() {
  std::lock_guard settle(settle_mu_);
  std::vector<PendingDigests> jobs;
  {
    std::lock_guard lock(mu);
    jobs.swap(pending_digests);
  }
  if (jobs.empty()) return;
  std::vector<ObjectDigests> done;
  for (PendingDigests& job : jobs) done.push_back(job.follower->Finish());
  std::lock_guard lock(mu);
  for (size_t i = 0; i < jobs.size(); ++i) {
    // One object per SHA-256; one stored before (a repeated upload) has its digests already.
    model::ObjectId id;
    id.set_sha256(jobs[i].sha256);
    // Looked up again by hash, because the object may have moved or gone while mu was free.
    StoredObject* o = index.Object(state, id);
    if (o == nullptr || !o->meta.md5().empty()) continue;
    o->meta.set_sha1(std::move(done[i].sha1));
    o->meta.set_md5(std::move(done[i].md5));
    // `o` points into state.objects, so the difference is its position there.
    index.DigestsSet(state, static_cast<size_t>(o - state.objects.data()));
  }
}

std::optional<Fault> Core::Enter(Request request) {
  std::lock_guard lock(mu);
  // Looked up before the request is moved away, since its method is the key.
  auto it = faults.find(request.method);
  if (options.record) requests.push_back(std::move(request));
  if (it == faults.end()) return std::nullopt;
  auto& queue = it->second;
  while (!queue.empty() && queue.front().times == 0) queue.pop_front();
  if (queue.empty()) return std::nullopt;
  // A positive `times` counts down and the fault leaves the queue at 0: with 2 it is handed out
  // twice. A negative one never runs out and stays in front of those queued behind it. The copy is
  // taken before the count changes.
  Fault f = queue.front();
  if (queue.front().times > 0 && --queue.front().times == 0) queue.pop_front();
  return f;
}

// One counter serves all kinds. With next_id at 7 and "x-7" taken, the result is "x-8" and the
// counter stands at 9.
std::string Core::NewId(std::string_view kind,
                        const std::function<bool(const std::string&)>& taken) {
  for (;;) {
    std::string id = std::string(kind) + "-" + std::to_string(state.next_id++);
    if (!taken(id)) return id;
  }
}

// Steps of at most 5 ms bound how late a cancellation or a stop is noticed. `ctx` may be null for
// callers without a gRPC call.
bool Core::Sleep(std::chrono::milliseconds d, grpc::ServerContext* ctx) {
  auto end = std::chrono::steady_clock::now() + d;
  while (std::chrono::steady_clock::now() < end) {
    if (stopping || (ctx != nullptr && ctx->IsCancelled())) return false;
    auto left = end - std::chrono::steady_clock::now();
    std::this_thread::sleep_for(
        std::min<std::chrono::steady_clock::duration>(left, std::chrono::milliseconds(5)));
  }
  return !(ctx != nullptr && ctx->IsCancelled());
}

// `released` numbers the groups. With a count of 3, two calls wait on group 0; the third resets
// `waiting`, raises `released` to 1 and both go on. A call arriving after that reads 1 and waits
// for the next group, even if the first two have not woken yet.
bool Core::HoldTogether(const std::string& key, std::size_t count, grpc::ServerContext* ctx) {
  std::unique_lock lock(hold_mu_);
  Hold& hold = holds_[key];
  const std::size_t group = hold.released;
  if (++hold.waiting >= count) {
    hold.waiting = 0;
    ++hold.released;
    hold_cv_.notify_all();
    return true;
  }
  // Woken in small steps to notice a cancelled call or a stopping fake.
  while (hold.released == group) {
    if (stopping || (ctx != nullptr && ctx->IsCancelled())) {
      // Gives its place back, so that the group is not released one call short.
      --hold.waiting;
      return false;
    }
    hold_cv_.wait_for(lock, std::chrono::milliseconds(5));
  }
  return true;
}

// Members are destroyed in reverse order, so the listeners and servers go before the services and
// the core they use.
struct FakePlatform::Impl {
  explicit Impl(Options o) : core(std::move(o)) {}
  ~Impl() {
    if (tls != nullptr) SSL_CTX_free(tls);
  }

  Core core;
  Services services;
  std::unique_ptr<grpc::Server> frontend_server;
  std::unique_ptr<grpc::Server> webapp_server;
  std::unique_ptr<grpc::Server> intake_server;
  SSL_CTX* tls = nullptr;
  Certificate cert;
  std::filesystem::path cert_path;
  std::filesystem::path made_cert_dir;  // removed at stop
  std::unique_ptr<Listener> frontend;
  std::unique_ptr<Listener> webapp;
  std::unique_ptr<Listener> grpc_intake;
  std::unique_ptr<Listener> http_intake;
  std::atomic<int> http_intake_port{0};
  bool stopped = false;
};

namespace {

Result<std::unique_ptr<grpc::Server>> StartServer(
    const std::vector<std::unique_ptr<grpc::Service>>& services, int* port) {
  grpc::ServerBuilder builder;
  // Port 0 lets the system choose; BuildAndStart stores the choice in `*port`. The builder takes
  // plain pointers to the services, which must outlive the server.
  builder.AddListeningPort("127.0.0.1:0", grpc::InsecureServerCredentials(), port);
  builder.SetMaxReceiveMessageSize(INT_MAX);
  builder.SetMaxSendMessageSize(INT_MAX);
  for (const auto& s : services) builder.RegisterService(s.get());
  std::unique_ptr<grpc::Server> server = builder.BuildAndStart();
  if (!server || *port == 0) return Fail(base::errors::New("start gRPC server on 127.0.0.1"));
  return server;
}

Result<std::unique_ptr<Listener>> OpenListener(
    int backend_port, HttpHandler http, SSL_CTX* tls, const std::string& via,
    std::function<bool(const HttpRequest&)> stream_body = {}) {
  Listener::Config c;
  c.grpc_backend_port = backend_port;
  c.http = std::move(http);
  c.stream_body = std::move(stream_body);
  c.tls = tls;
  c.via = via;
  return Listener::Open(std::move(c));
}

Status WriteFile(const std::filesystem::path& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
  // Closed before the check, so that a failure to flush the buffered text counts too.
  out.close();
  if (!out) return Fail(Errorf("write {}", path.string()));
  return {};
}

std::string Loopback(const std::unique_ptr<Listener>& l) {
  return "127.0.0.1:" + std::to_string(l->Port());
}

}  // namespace

FakePlatform::FakePlatform(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

FakePlatform::~FakePlatform() { Stop(); }

Result<std::unique_ptr<FakePlatform>> FakePlatform::Start(Options options) {
  auto impl = std::make_unique<Impl>(std::move(options));
  const Options& o = impl->core.options;
  impl->core.state.now = TimeFromText("2024-01-02T03:04:05Z");

  if (o.tls) {
    auto cert = MakeSelfSignedCertificate(o.tls_dns_names, o.tls_organization);
    if (!cert) return Fail(cert.error());
    impl->cert = *cert;
    auto ctx = NewServerContext(impl->cert);
    if (!ctx) return Fail(ctx.error());
    impl->tls = *ctx;
    std::filesystem::path dir = o.cert_dir;
    if (dir.empty()) {
      // An empty TMPDIR counts as unset.
      const char* tmp = std::getenv("TMPDIR");
      std::string pattern = (std::filesystem::path(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") /
                             "fake-platform-XXXXXX")
                                .string();
      // mkdtemp replaces the X's in place, so `pattern` then holds the real name.
      if (::mkdtemp(pattern.data()) == nullptr)
        return Fail(Errorf("make certificate directory {}", pattern));
      dir = pattern;
      // Set just for a directory made here; a caller's cert_dir is left in place by Stop.
      impl->made_cert_dir = dir;
    }
    impl->cert_path = dir / "cert.pem";
    if (auto st = WriteFile(impl->cert_path, impl->cert.cert_pem); !st) return Fail(st.error());
    if (auto st = WriteFile(dir / "key.pem", impl->cert.key_pem); !st) return Fail(st.error());
  }

  impl->services = MakeServices(impl->core);
  int frontend_port = 0, webapp_port = 0, intake_port = 0;
  auto fs = StartServer(impl->services.frontend, &frontend_port);
  if (!fs) return Fail(fs.error());
  impl->frontend_server = std::move(*fs);
  auto ws = StartServer(impl->services.webapp, &webapp_port);
  if (!ws) return Fail(ws.error());
  impl->webapp_server = std::move(*ws);
  auto is = StartServer(impl->services.grpc_intake, &intake_port);
  if (!is) return Fail(is.error());
  impl->intake_server = std::move(*is);

  Core& core = impl->core;
  auto fl = OpenListener(frontend_port, MakeWebPageHandler(core, kFrontend), impl->tls, o.via);
  if (!fl) return Fail(fl.error());
  impl->frontend = std::move(*fl);
  auto wl = OpenListener(webapp_port, MakeWebPageHandler(core, kWebApp), impl->tls, o.via);
  if (!wl) return Fail(wl.error());
  impl->webapp = std::move(*wl);
  auto gl = OpenListener(intake_port, MakeNotFoundHandler(core, kGrpcIntake), impl->tls, o.via);
  if (!gl) return Fail(gl.error());
  impl->grpc_intake = std::move(*gl);
  // No gRPC server stands behind this one, hence port 0. Its handler gets a reference to
  // http_intake_port, because the port is known only once the listener is open.
  auto hl = OpenListener(0, MakeHttpIntakeHandler(core, impl->http_intake_port), impl->tls, o.via,
                         IsSignedUpload);
  if (!hl) return Fail(hl.error());
  impl->http_intake = std::move(*hl);
  impl->http_intake_port = impl->http_intake->Port();

  return std::unique_ptr<FakePlatform>(new FakePlatform(std::move(impl)));
}

// May be called again, as the destructor does. `stopping` is set first, so that calls waiting in
// Sleep or HoldTogether give up. The servers' deadline is now, so calls still running are
// cancelled rather than waited for.
void FakePlatform::Stop() {
  Impl& i = *impl_;
  if (i.stopped) return;
  i.stopped = true;
  i.core.stopping = true;
  for (auto* l : {&i.frontend, &i.webapp, &i.grpc_intake, &i.http_intake})
    if (*l) (*l)->Stop();
  for (auto* s : {&i.frontend_server, &i.webapp_server, &i.intake_server})
    if (*s) (*s)->Shutdown(std::chrono::system_clock::now());
  if (!i.made_cert_dir.empty()) {
    std::error_code ec;
    // The error_code form does not throw on a failed removal, which matters because the destructor
    // runs this.
    std::filesystem::remove_all(i.made_cert_dir, ec);
  }
}

std::string FakePlatform::FrontendAddress() const { return Loopback(impl_->frontend); }
std::string FakePlatform::WebAppAddress() const { return Loopback(impl_->webapp); }
// Built on the web app's address, not the frontend's: port 4000 gives "api.127.0.0.1:4000".
std::string FakePlatform::FrontendAddressForWebApp() const { return "api." + WebAppAddress(); }
std::string FakePlatform::GrpcIntakeAddress() const { return Loopback(impl_->grpc_intake); }

std::string FakePlatform::HttpIntakeUrl() const {
  return std::string(impl_->core.options.tls ? "https://" : "http://") +
         Loopback(impl_->http_intake) + impl_->core.options.http_intake_path;
}

std::filesystem::path FakePlatform::CertificatePath() const { return impl_->cert_path; }
std::string FakePlatform::CertificatePem() const { return impl_->cert.cert_pem; }

// `change` runs with mu held, so it must not call back into methods that lock it, such as
// Snapshot. It can alter anything in the state, so the index is dropped afterwards.
void FakePlatform::Update(const std::function<void(State&)>& change) {
  impl_->core.SettleDigests();
  std::lock_guard lock(impl_->core.mu);
  change(impl_->core.state);
  impl_->core.index.Forget();
}

State FakePlatform::Snapshot() const {
  impl_->core.SettleDigests();
  std::lock_guard lock(impl_->core.mu);
  return impl_->core.state;
}

Status FakePlatform::Seed(std::string_view text) {
  impl_->core.SettleDigests();
  std::lock_guard lock(impl_->core.mu);
  // Dropped before seeding and under the same lock, so no stale index remains even when the seed
  // fails.
  impl_->core.index.Forget();
  return ApplySeed(text, impl_->core.state);
}

std::vector<Request> FakePlatform::Requests() const {
  std::lock_guard lock(impl_->core.mu);
  return impl_->core.requests;
}

std::vector<Request> FakePlatform::Requests(std::string_view method) const {
  std::lock_guard lock(impl_->core.mu);
  std::vector<Request> out;
  for (const auto& r : impl_->core.requests)
    if (r.method == method) out.push_back(r);
  return out;
}

void FakePlatform::ClearRequests() {
  std::lock_guard lock(impl_->core.mu);
  impl_->core.requests.clear();
}

// Faults of one key apply in the order added; Enter matches the key against the request's method.
void FakePlatform::AddFault(std::string_view key, Fault fault) {
  std::lock_guard lock(impl_->core.mu);
  impl_->core.faults[std::string(key)].push_back(std::move(fault));
}

void FakePlatform::ClearFaults() {
  std::lock_guard lock(impl_->core.mu);
  impl_->core.faults.clear();
}

// A name that matches no listener changes nothing.
void FakePlatform::SetHttp2Answer(std::string_view listener, Http2Answer answer) {
  Impl& i = *impl_;
  for (auto [name, l] :
       {std::pair{kFrontend, i.frontend.get()}, std::pair{kWebApp, i.webapp.get()},
        std::pair{kGrpcIntake, i.grpc_intake.get()}, std::pair{kHttpIntake, i.http_intake.get()}})
    if (name == listener) l->SetHttp2Answer(answer);
}

std::string ChunkMessage(std::string_view data) {
  ::dravenlok::corumbel::frontend::api::ObjectChunk chunk;
  chunk.set_data(std::string(data));
  return chunk.SerializeAsString();
}

Http2Answer GrpcAnswerWithoutStatus(Http2Answer::Fields trailers) {
  // `trailers` is set even when the list is empty, so the data frame and a closing HEADERS frame
  // are still sent.
  return {.status = 200,
          .headers = {{"content-type", "application/grpc"}},
          .data = std::string(5, '\0'),  // not compressed, 0 bytes long
          .trailers = std::move(trailers)};
}

model::User UserWithIds(std::string user_id, std::string organization_id) {
  model::User u;
  u.mutable_id()->set_id(std::move(user_id));
  u.mutable_organization_id()->set_id(std::move(organization_id));
  return u;
}

model::Environment EnvironmentNamed(std::string id, std::string name) {
  model::Environment e;
  e.mutable_id()->set_id(std::move(id));
  e.set_name(std::move(name));
  return e;
}

// Shared by the copies of a Content, so the file is closed when the last of them goes. Not
// copyable itself, or the descriptor would be closed twice.
struct Content::Stored {
  std::string bytes;  // the content, unless it is in a file
  int fd = -1;        // the in-memory file holding the content, or -1
  std::size_t size = 0;
  mutable std::once_flag read_once;
  mutable std::string read;  // a file's bytes, once asked for

  Stored() = default;
  Stored(const Stored&) = delete;
  Stored& operator=(const Stored&) = delete;
  ~Stored() {
    if (fd >= 0) ::close(fd);
  }
};

namespace {

// Reads up to `n` bytes at `at` into `p`; fewer at the end of the file or on a failure.
std::size_t ReadAt(int fd, std::size_t at, char* p, std::size_t n) {
  std::size_t got = 0;
  while (got < n) {
    // pread leaves the file's offset alone, so several readers can share the descriptor. A short
    // read is continued from where it ended.
    ssize_t k = ::pread(fd, p + got, n - got, static_cast<off_t>(at + got));
    if (k < 0 && errno == EINTR) continue;
    if (k <= 0) break;
    got += static_cast<std::size_t>(k);
  }
  return got;
}

}  // namespace

Content::Content(std::string bytes) {
  auto stored = std::make_shared<Stored>();
  stored->size = bytes.size();
  stored->bytes = std::move(bytes);
  stored_ = std::move(stored);
}

// Takes over `fd`, which is closed with the last copy of the content.
Content Content::InFile(int fd, std::size_t size) {
  auto stored = std::make_shared<Stored>();
  stored->fd = fd;
  stored->size = size;
  Content c;
  c.stored_ = std::move(stored);
  return c;
}

std::size_t Content::size() const { return stored_ ? stored_->size : 0; }

// Clamps the range to the content: of 10 bytes, 5 asked for at 8 give 2, and a start past the end
// gives an empty string. Clamping `at` first keeps the subtraction from wrapping.
void Content::Read(std::size_t at, std::size_t n, std::string& out) const {
  const std::size_t total = size();
  at = std::min(at, total);
  n = std::min(n, total - at);
  if (!stored_ || stored_->fd < 0) {
    out.assign(Bytes(), at, n);
    return;
  }
  // The returned count becomes the length of `out`, so a read that falls short leaves no filler
  // bytes.
  out.resize_and_overwrite(n, [&](char* p, std::size_t) { return ReadAt(stored_->fd, at, p, n); });
}

const std::string& Content::Bytes() const {
  static const std::string kEmpty;
  if (!stored_) return kEmpty;
  if (stored_->fd < 0) return stored_->bytes;
  // The first call reads the whole file and keeps it for all copies; calls at the same time wait
  // for it. Read does not come back here for a file, so there is no recursion.
  std::call_once(stored_->read_once, [&] { Read(0, stored_->size, stored_->read); });
  return stored_->read;
}

StoredObject ObjectWithContent(std::string content, std::vector<std::string> environment_ids) {
  StoredObject o;
  // Taken before the content is moved away. With its MD5 set, SettleDigests leaves such an object
  // alone.
  ObjectDigests d = DigestsOf(content);
  o.meta.set_sha256(std::move(d.sha256));
  o.meta.set_sha1(std::move(d.sha1));
  o.meta.set_md5(std::move(d.md5));
  o.meta.set_size(static_cast<int64_t>(content.size()));
  for (auto& env : environment_ids)
    o.meta.add_environment_first_seen()->mutable_environment_id()->set_id(std::move(env));
  o.content = std::move(content);
  return o;
}

google::protobuf::Timestamp TimeFromText(std::string_view rfc3339) {
  google::protobuf::Timestamp t;
  // Text that does not parse gives the zero timestamp, the start of 1970, and no error.
  if (!google::protobuf::util::TimeUtil::FromString(std::string(rfc3339), &t)) t.Clear();
  return t;
}

}  // namespace vexlo::tests::fake_platform
