// The fake's HTTP side: the HTTP intake (upload requests and signed-URL uploads) and the web
// application's page.
//
// An upload request names the asset by its upload token and announces each file by SHA-256
// and size. A file the store holds already is answered NO_ACTION_ALREADY_EXISTS; a file that an
// intake filter `sha256 == "<hex>"` of the asset's environment names is answered
// NO_ACTION_EXCLUDED_BY_FILTER; any other gets UPLOAD with a signed URL of this listener, one
// use only, that wants the given form fields and headers and the content in the last part.
#include <google/protobuf/util/json_util.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <expected>
#include <memory>
#include <regex>

#include "base/text/strutils/strutils.h"
#include "intake/httpintake/api/intake.pb.h"
#include "tests/fake_platform/core.h"

namespace vexlo::tests::fake_platform {
namespace {

namespace http = ::dravenlok::corumbel::intake::http::api;

using base::text::Lower;

std::string JsonText(std::string_view s) {
  std::string out = "\"";
  for (char c : s) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (static_cast<unsigned char>(c) < 0x20) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\u%04x", c);
      out += buf;
    } else {
      out += c;
    }
  }
  return out + "\"";
}

HttpResponse Answer(int status, std::string body, std::string content_type = "text/plain") {
  HttpResponse r;
  r.status = status;
  r.body = std::move(body);
  if (!r.body.empty()) r.headers.emplace_back("Content-Type", std::move(content_type));
  return r;
}

// The platform explains a refused upload request in "message".
HttpResponse Refuse(int status, std::string_view message) {
  return Answer(status, "{\"message\":" + JsonText(message) + "}", "application/json");
}

// The parameters of a header value such as `form-data; name="a\"b"; filename="c"`.
std::map<std::string, std::string> HeaderParams(std::string_view v) {
  std::map<std::string, std::string> out;
  size_t i = v.find(';');
  while (i != std::string_view::npos && i < v.size()) {
    ++i;
    while (i < v.size() && v[i] == ' ') ++i;
    size_t eq = v.find('=', i);
    if (eq == std::string_view::npos) break;
    std::string key = Lower(v.substr(i, eq - i));
    std::string value;
    i = eq + 1;
    if (i < v.size() && v[i] == '"') {
      for (++i; i < v.size() && v[i] != '"'; ++i) {
        if (v[i] == '\\' && i + 1 < v.size()) ++i;
        value += v[i];
      }
      i = v.find(';', i);
    } else {
      size_t end = v.find(';', i);
      value = std::string(v.substr(i, end == std::string_view::npos ? end : end - i));
      i = end;
    }
    out[key] = value;
  }
  return out;
}

// From this announced size on, the file part goes into an in-memory file instead of a string:
// the first touch of fresh memory costs a page fault per page, which bounds how fast a large
// upload is taken in, while writing into a memfd costs none of those.
constexpr uint64_t kInFile = 8u << 20;

bool WriteAll(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

// The file part's bytes: kept once, in a string reserved for the announced size or, when
// large, in an in-memory file, and hashed as they arrive (the hashing threads follow the
// string in place, or read the file back). It stays where it was made while they follow it.
struct FileContent {
  explicit FileContent(uint64_t announced_size) : announced(announced_size) {
    if (announced >= kInFile) fd = ::memfd_create("fake-platform-object", MFD_CLOEXEC);
    if (fd >= 0) {
      digests = std::make_unique<DigestFollower>(fd, announced);
      return;
    }
    try {
      bytes.reserve(announced);
    } catch (const std::exception&) {
      oversized = true;  // more than this process can hold: it cannot match
    }
    digests = std::make_unique<DigestFollower>(bytes.data(), bytes.capacity());
  }
  ~FileContent() {
    digests.reset();  // the followers read the file until they finish
    if (fd >= 0) ::close(fd);
  }
  FileContent(const FileContent&) = delete;
  FileContent& operator=(const FileContent&) = delete;

  void Append(std::string_view data) {
    if (oversized || size + data.size() > announced) {
      oversized = true;
      return;
    }
    if (fd >= 0) {
      if (!WriteAll(fd, data)) {
        oversized = true;  // the memory is full: it cannot be kept
        return;
      }
    } else {
      bytes.append(data);
    }
    size += data.size();
    digests->Publish(size);
  }

  // The bytes as stored content; after Finish of the digests.
  Content Take() {
    if (fd >= 0) return Content::InFile(std::exchange(fd, -1), size);
    return Content(std::move(bytes));
  }

  const uint64_t announced;
  int fd = -1;
  std::string bytes;
  uint64_t size = 0;
  std::unique_ptr<DigestFollower> digests;
  bool oversized = false;  // outgrew the announced size, or could not be kept
};

// One part of a multipart/form-data body.
struct Part {
  std::string name;
  std::string filename;
  bool has_filename = false;
  std::string data;                   // every part but the file part
  std::unique_ptr<FileContent> file;  // the file part
};

// Reads a multipart/form-data body piece by piece, as it arrives. The file part is the part
// named `file_field` with a file name.
class FormReader {
 public:
  FormReader(const std::string& boundary, std::string file_field, uint64_t announced_size)
      : delim_("\r\n--" + boundary),
        file_field_(std::move(file_field)),
        announced_size_(announced_size) {
    // The body opens with the boundary without a line break before it: read as if it had
    // one, with a preamble that must stay empty.
    Feed("\r\n");
  }

  void Feed(std::string_view in) {
    while (!in.empty() && error_.empty() && state_ != State::kEnd) {
      switch (state_) {
        case State::kPreamble:
        case State::kData:
          in = FeedData(in);
          break;
        case State::kAfterBoundary:
          in = FeedAfterBoundary(in);
          break;
        case State::kHeaders:
          in = FeedHeaders(in);
          break;
        case State::kEnd:
          break;
      }
    }
  }

  // The parts, or why the form is malformed.
  std::expected<std::vector<Part>, std::string> Finish() {
    if (error_.empty()) {
      switch (state_) {
        case State::kPreamble:
          error_ = "the form does not open with its boundary";
          break;
        case State::kAfterBoundary:
          error_ = "malformed boundary line";
          break;
        case State::kHeaders:
          error_ = "a part's headers do not end";
          break;
        case State::kData:
          error_ = "a part does not end";
          break;
        case State::kEnd:
          break;
      }
    }
    if (!error_.empty()) return std::unexpected(error_);
    return std::move(parts_);
  }

 private:
  enum class State { kPreamble, kData, kAfterBoundary, kHeaders, kEnd };

  // Data up to the next boundary. Bytes that may begin a boundary split over two pieces wait
  // in pending_ (never more than the boundary's length).
  std::string_view FeedData(std::string_view in) {
    if (!pending_.empty()) {
      size_t old = pending_.size();
      size_t add = std::min(in.size(), delim_.size());
      pending_.append(in.substr(0, add));
      size_t at = pending_.find(delim_);
      if (at != std::string::npos) {
        Emit(std::string_view(pending_).substr(0, at));
        in.remove_prefix(at + delim_.size() - old);
        pending_.clear();
        EndPart();
        return in;
      }
      if (add == in.size()) {
        // All of `in` is in pending_ now; keep the tail that may begin a boundary.
        size_t keep = std::min(pending_.size(), delim_.size() - 1);
        Emit(std::string_view(pending_).substr(0, pending_.size() - keep));
        pending_.erase(0, pending_.size() - keep);
        return {};
      }
      // A boundary that began in the old bytes would have ended within those added: none did.
      Emit(std::string_view(pending_).substr(0, old));
      pending_.clear();
    }
    size_t at = in.find(delim_);
    if (at != std::string_view::npos) {
      Emit(in.substr(0, at));
      in.remove_prefix(at + delim_.size());
      EndPart();
      return in;
    }
    size_t keep = std::min(in.size(), delim_.size() - 1);
    Emit(in.substr(0, in.size() - keep));
    pending_.assign(in.substr(in.size() - keep));
    return {};
  }

  void Emit(std::string_view data) {
    if (data.empty()) return;
    if (state_ == State::kPreamble) {
      error_ = "the form does not open with its boundary";
      return;
    }
    Part& p = parts_.back();
    if (p.file) {
      p.file->Append(data);
    } else {
      p.data.append(data);
    }
  }

  void EndPart() {
    state_ = State::kAfterBoundary;
    head_.clear();
  }

  // "--" ends the form, a line break starts the next part.
  std::string_view FeedAfterBoundary(std::string_view in) {
    size_t add = std::min(in.size(), 2 - head_.size());
    head_.append(in.substr(0, add));
    in.remove_prefix(add);
    if (head_.size() < 2) return in;
    if (head_ == "--") {
      state_ = State::kEnd;
    } else if (head_ == "\r\n") {
      state_ = State::kHeaders;
      head_.clear();
    } else {
      error_ = "malformed boundary line";
    }
    return in;
  }

  std::string_view FeedHeaders(std::string_view in) {
    static constexpr size_t kMaxHeaders = 64 * 1024;
    size_t old = head_.size();
    head_.append(in.substr(0, std::min(in.size(), kMaxHeaders)));
    size_t end = std::string::npos, data_at = 0;
    if (head_.starts_with("\r\n")) {
      end = 0;
      data_at = 2;
    } else if (size_t e = head_.find("\r\n\r\n"); e != std::string::npos) {
      end = e + 2;
      data_at = e + 4;
    }
    if (end == std::string::npos) {
      if (head_.size() > kMaxHeaders) error_ = "a part's headers do not end";
      return in.substr(std::min(in.size(), kMaxHeaders));
    }
    Part part;
    for (size_t at = 0; at < end;) {
      size_t eol = head_.find("\r\n", at);
      std::string_view line = std::string_view(head_).substr(at, eol - at);
      size_t colon = line.find(':');
      if (colon != std::string_view::npos &&
          Lower(line.substr(0, colon)) == "content-disposition") {
        auto params = HeaderParams(line.substr(colon + 1));
        part.name = params["name"];
        if (auto f = params.find("filename"); f != params.end()) {
          part.filename = f->second;
          part.has_filename = true;
        }
      }
      at = eol + 2;
    }
    if (part.has_filename && part.name == file_field_)
      part.file = std::make_unique<FileContent>(announced_size_);
    parts_.push_back(std::move(part));
    state_ = State::kData;
    in.remove_prefix(data_at - old);
    head_.clear();
    return in;
  }

  const std::string delim_;
  const std::string file_field_;
  const uint64_t announced_size_;
  State state_ = State::kPreamble;
  std::string pending_;  // data that may begin a boundary
  std::string head_;     // the bytes after a boundary, or a part's headers, so far
  std::string error_;
  std::vector<Part> parts_;
};

Request Record(std::string_view listener, std::string_view step, const HttpRequest& req) {
  Request r;
  r.listener = std::string(listener);
  r.method = std::string(step);
  r.authority = req.Header("host");
  r.metadata = req.headers;
  r.tls = req.tls;
  r.http_method = req.method;
  r.target = req.target;
  if (step != kSignedUploadStep) r.body = req.body;
  return r;
}

// The fault's answer, or the normal answer sent the way the fault says.
HttpResponse WithFault(const std::optional<Fault>& fault,
                       const std::function<HttpResponse()>& serve) {
  HttpResponse r;
  if (fault && fault->http_status != 0) {
    r = Answer(fault->http_status, fault->http_body);
    for (const auto& h : fault->http_headers) r.headers.push_back(h);
  } else if (!(fault && fault->delivery.drop_connection)) {
    r = serve();
  }
  if (fault) r.delivery = fault->delivery;
  return r;
}

bool ExcludedByFilter(const State& s, const std::string& env, const std::string& sha256) {
  static const std::regex kSha(R"re(^\s*sha256\s*==\s*"([0-9A-Fa-f]+)"\s*$)re");
  for (const auto& f : s.filters) {
    std::smatch m;
    if (f.env_id().id() == env && std::regex_match(f.filter(), m, kSha) &&
        Lower(m[1].str()) == sha256)
      return true;
  }
  return false;
}

void AddEnvironment(model::Object& o, const std::string& env,
                    const google::protobuf::Timestamp& now) {
  for (const auto& e : o.environment_first_seen())
    if (e.environment_id().id() == env) return;
  auto* e = o.add_environment_first_seen();
  e->mutable_environment_id()->set_id(env);
  *e->mutable_environment_time() = now;
}

HttpResponse ServeUploadRequest(Core& core, const HttpRequest& req,
                                const http::ObjectIntakeRequest* m, const std::string& parse_error,
                                int port) {
  if (req.method != "POST") return Refuse(405, "the upload request is a POST");
  if (Lower(req.Header("content-type")).find("application/json") == std::string::npos)
    return Refuse(415, "Content-Type must be application/json");
  if (m == nullptr) return Refuse(400, "invalid upload request: " + parse_error);
  std::lock_guard lock(core.mu);
  State& s = core.state;
  const model::Asset* asset = core.index.AssetByToken(s, m->asset().id());
  if (m->asset().id().empty() || asset == nullptr)
    return Refuse(400, "unknown asset \"" + m->asset().id() + "\"");
  if (m->files_size() == 0) return Refuse(400, "the request announces no file");
  const std::string env = asset->environment_id().id();

  http::ObjectIntakeResponse out;
  for (const http::File& file : m->files()) {
    std::string sha;
    for (const auto& id : file.expected_attributes().identifiers())
      if (id.identifier_case() == http::ObjectId::kSha256) sha = Lower(id.sha256());
    if (sha.empty()) return Refuse(400, "file \"" + file.file_path() + "\" has no sha256");
    http::FileAction* a = out.add_file_actions();
    a->set_file_path(file.file_path());
    *a->mutable_expected_attributes() = file.expected_attributes();
    model::ObjectId object_id;
    object_id.set_sha256(sha);
    StoredObject* stored = core.index.Object(s, object_id);
    if (stored != nullptr) {
      AddEnvironment(stored->meta, env, s.now);
      a->set_action(http::FileAction::NO_ACTION_ALREADY_EXISTS);
      continue;
    }
    if (ExcludedByFilter(s, env, sha)) {
      a->set_action(http::FileAction::NO_ACTION_EXCLUDED_BY_FILTER);
      continue;
    }
    std::string id =
        core.NewId("signed", [&](const std::string& id) { return s.pending_uploads.contains(id); });
    PendingUpload p;
    p.asset_token = m->asset().id();
    p.environment_id = env;
    p.file_path = file.file_path();
    p.sha256 = sha;
    p.size = file.expected_attributes().size();
    p.format = http::File::Format_Name(file.format());
    p.password = file.password();
    p.fields = {{"key", "objects/" + sha}, {"policy", "fake-policy-" + id}};
    p.headers = {{"x-fake-upload-id", id}};
    p.file_field = "file";
    p.signature = HexDigest("sha256", "fake-platform:" + id).substr(0, 32);
    a->set_upload_url(std::string(req.tls ? "https" : "http") +
                      "://127.0.0.1:" + std::to_string(port) + std::string(kSignedUploadPath) +
                      "/" + id + "?signature=" + p.signature);
    a->set_file_field(p.file_field);
    a->set_method(http::FileAction::POST);
    for (const auto& [k, v] : p.fields) (*a->mutable_fields())[k] = v;
    for (const auto& [k, v] : p.headers) (*a->mutable_headers())[k] = v;
    a->set_action(http::FileAction::UPLOAD);
    s.pending_uploads.emplace(id, std::move(p));
  }
  std::string json;
  if (!google::protobuf::util::MessageToJsonString(out, &json).ok())
    return Refuse(500, "cannot encode the answer");
  return Answer(200, json, "application/json");
}

// Calls `take` with each piece of the request's body.
void ReadBody(const HttpRequest& req, const std::function<void(std::string_view)>& take) {
  if (req.body_stream == nullptr) {
    take(req.body);
    return;
  }
  for (std::string_view piece = req.body_stream->Next(); !piece.empty();
       piece = req.body_stream->Next())
    take(piece);
}

// A signed-URL upload, its body read as it arrives.
//
// The fake's lock is held only to look up the announced upload, to record the request and to
// store the content at the end; the body is parsed and hashed outside it. The request is
// recorded, and its fault applied, once the body is in, as for every other request.
HttpResponse ServeSignedUpload(Core& core, const HttpRequest& req) {
  std::string id = req.path.substr(kSignedUploadPath.size() + 1);
  std::optional<PendingUpload> p;
  {
    std::lock_guard lock(core.mu);
    if (auto it = core.state.pending_uploads.find(id); it != core.state.pending_uploads.end())
      p = it->second;
  }
  std::string content_type = req.Header("content-type");
  std::string boundary = HeaderParams(content_type)["boundary"];
  std::optional<FormReader> form;
  if (p && !core.options.discard_uploads && !boundary.empty())
    form.emplace(boundary, p->file_field, p->size);
  ReadBody(req, [&](std::string_view piece) {
    if (form) form->Feed(piece);
  });
  std::expected<std::vector<Part>, std::string> parts =
      form ? form->Finish() : std::unexpected(std::string("the form has no boundary"));

  std::optional<Fault> fault = core.Enter(Record(kHttpIntake, kSignedUploadStep, req));
  return WithFault(fault, [&] {
    if (!p) return Answer(403, "unknown or already used upload URL");
    if (req.query != "signature=" + p->signature) return Answer(403, "bad signature");
    if (req.method != "POST") return Answer(405, "the upload is a POST");
    for (const auto& [k, v] : p->headers)
      if (req.Header(k) != v) return Answer(400, "missing or changed header " + k);
    if (core.options.discard_uploads) {
      std::lock_guard lock(core.mu);
      core.state.pending_uploads.erase(id);
      return Answer(204, "");
    }
    if (!Lower(content_type).starts_with("multipart/form-data"))
      return Answer(400, "the upload must be multipart/form-data");
    if (boundary.empty()) return Answer(400, "the form has no boundary");
    if (!parts) return Answer(400, parts.error());
    for (const auto& [k, v] : p->fields) {
      auto f =
          std::find_if(parts->begin(), parts->end(), [&](const Part& x) { return x.name == k; });
      if (f == parts->end() || f->data != v || f->has_filename)
        return Answer(400, "form field \"" + k + "\" missing or changed");
    }
    if (parts->empty() || parts->back().name != p->file_field || !parts->back().has_filename)
      return Answer(400, "the content must come last, in the file part \"" + p->file_field + "\"");
    FileContent& file = *parts->back().file;
    // The answer waits for the SHA-256 only; a large file's SHA-1 and MD5 are settled before
    // anything reads them (Core::SettleDigests), a content in a string's at once.
    const bool in_file = file.fd >= 0;
    ObjectDigests digests;
    if (in_file) {
      digests.sha256 = file.digests->FinishSha256();
    } else {
      digests = file.digests->Finish();
    }
    if (file.oversized || file.size != p->size || digests.sha256 != p->sha256)
      return Answer(400, "content does not match the announced sha256 and size");

    StoredObject made;
    made.meta.set_sha256(digests.sha256);
    made.meta.set_sha1(std::move(digests.sha1));
    made.meta.set_md5(std::move(digests.md5));
    made.meta.set_size(static_cast<int64_t>(file.size));
    made.content = file.Take();

    std::lock_guard lock(core.mu);
    State& s = core.state;
    auto it = s.pending_uploads.find(id);
    if (it == s.pending_uploads.end()) return Answer(403, "unknown or already used upload URL");
    if (in_file) {
      core.pending_digests.push_back(
          {std::move(digests.sha256), std::move(file.digests), made.content});
    }
    model::ObjectId object_id;
    object_id.set_sha256(p->sha256);
    StoredObject* stored = core.index.Object(s, object_id);
    if (stored == nullptr) {
      *made.meta.mutable_global_first_seen_time() = s.now;
      s.objects.push_back(std::move(made));
      stored = &s.objects.back();
    }
    AddEnvironment(stored->meta, p->environment_id, s.now);
    CompletedUpload done;
    done.id = id;
    done.announced = *p;
    for (const auto& part : *parts) done.part_names.push_back(part.name);
    done.form_file_name = parts->back().filename;
    s.uploads.push_back(std::move(done));
    s.pending_uploads.erase(it);
    return Answer(204, "");
  });
}

}  // namespace

bool IsSignedUpload(const HttpRequest& head) {
  return head.path.starts_with(std::string(kSignedUploadPath) + "/");
}

HttpHandler MakeHttpIntakeHandler(Core& core, const std::atomic<int>& self_port) {
  return [&core, &self_port](const HttpRequest& req) {
    std::string upload_path = core.options.http_intake_path;
    while (upload_path.ends_with('/')) upload_path.pop_back();
    upload_path += "/v2021.05/upload";
    std::string_view step = kOtherHttpStep;
    if (req.path == upload_path) step = kUploadStep;
    if (IsSignedUpload(req)) step = kSignedUploadStep;

    if (step == kSignedUploadStep) return ServeSignedUpload(core, req);
    Request r = Record(kHttpIntake, step, req);
    std::shared_ptr<http::ObjectIntakeRequest> parsed;
    std::string parse_error;
    if (step == kUploadStep) {
      auto m = std::make_shared<http::ObjectIntakeRequest>();
      auto st = google::protobuf::util::JsonStringToMessage(req.body, m.get());
      if (st.ok()) {
        parsed = m;
        r.message = m;
      } else {
        parse_error = std::string(st.message());
      }
    }
    std::optional<Fault> fault = core.Enter(std::move(r));
    return WithFault(fault, [&] {
      if (step == kUploadStep)
        return ServeUploadRequest(core, req, parsed.get(), parse_error, self_port);
      return Answer(404, "not found");
    });
  };
}

HttpHandler MakeWebPageHandler(Core& core, std::string_view listener) {
  return [&core, listener](const HttpRequest& req) {
    std::optional<Fault> fault = core.Enter(Record(listener, kWebPageStep, req));
    return WithFault(fault, [] {
      return Answer(200, "<!doctype html><title>Dravenlok</title><p>fake web application</p>\n",
                    "text/html; charset=utf-8");
    });
  };
}

HttpHandler MakeNotFoundHandler(Core& core, std::string_view listener) {
  return [&core, listener](const HttpRequest& req) {
    std::optional<Fault> fault = core.Enter(Record(listener, kOtherHttpStep, req));
    return WithFault(fault, [] { return Answer(404, "not found"); });
  };
}

}  // namespace vexlo::tests::fake_platform
