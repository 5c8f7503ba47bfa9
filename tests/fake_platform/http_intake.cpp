// The fake's HTTP side: the HTTP intake (upload requests and signed-URL uploads) and the web
// application's page.
//
// An upload request names the asset by its upload token and announces each file by SHA-256
// and size. A file the store holds already is answered NO_ACTION_ALREADY_EXISTS; a file that an
// intake filter `sha256 == "<hex>"` of the asset's environment names is answered
// NO_ACTION_EXCLUDED_BY_FILTER; any other gets UPLOAD with a signed URL of this listener, one
// use only, that wants the given form fields and headers and the content in the last part.
#include <google/protobuf/util/json_util.h>
#include <openssl/evp.h>

#include <algorithm>
#include <expected>
#include <regex>

#include "intake/httpintake/api/intake.pb.h"
#include "tests/fake_platform/core.h"

namespace vexlo::tests::fake_platform {
namespace {

namespace http = ::dravenlok::corumbel::intake::http::api;

std::string Lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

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
    std::string key = Lower(std::string(v.substr(i, eq - i)));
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

struct Part {
  std::string name;
  std::string filename;
  bool has_filename = false;
  std::string data;
};

std::expected<std::vector<Part>, std::string> ParseMultipart(std::string_view body,
                                                             const std::string& boundary) {
  const std::string delim = "--" + boundary;
  if (!body.starts_with(delim)) return std::unexpected("the form does not open with its boundary");
  std::vector<Part> parts;
  size_t pos = delim.size();
  for (;;) {
    if (body.substr(pos).starts_with("--")) return parts;
    if (!body.substr(pos).starts_with("\r\n")) return std::unexpected("malformed boundary line");
    pos += 2;
    Part part;
    size_t data_at;
    if (body.substr(pos).starts_with("\r\n")) {
      data_at = pos + 2;
    } else {
      size_t end = body.find("\r\n\r\n", pos);
      if (end == std::string_view::npos) return std::unexpected("a part's headers do not end");
      for (size_t at = pos; at < end + 2;) {
        size_t eol = body.find("\r\n", at);
        std::string_view line = body.substr(at, eol - at);
        size_t colon = line.find(':');
        if (colon != std::string_view::npos &&
            Lower(std::string(line.substr(0, colon))) == "content-disposition") {
          auto params = HeaderParams(line.substr(colon + 1));
          part.name = params["name"];
          if (auto f = params.find("filename"); f != params.end()) {
            part.filename = f->second;
            part.has_filename = true;
          }
        }
        at = eol + 2;
      }
      data_at = end + 4;
    }
    size_t next = body.find("\r\n" + delim, data_at);
    if (next == std::string_view::npos) return std::unexpected("a part does not end");
    part.data = std::string(body.substr(data_at, next - data_at));
    parts.push_back(std::move(part));
    pos = next + 2 + delim.size();
  }
}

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
HttpResponse WithFault(const std::optional<Fault>& fault, const std::function<HttpResponse()>& serve) {
  HttpResponse r;
  if (fault && fault->http_status != 0) {
    r = Answer(fault->http_status, fault->http_body);
    for (const auto& h : fault->http_headers) r.headers.push_back(h);
  } else if (!(fault && fault->drop_connection)) {
    r = serve();
  }
  if (fault) {
    r.drop_connection = fault->drop_connection;
    r.delay = fault->delay;
    r.body_interval = fault->slow_body_interval;
    r.body_piece = fault->slow_body_piece;
    r.stall_body = fault->stall_body;
  }
  return r;
}

bool ExcludedByFilter(const State& s, const std::string& env, const std::string& sha256) {
  static const std::regex kSha(R"re(^\s*sha256\s*==\s*"([0-9A-Fa-f]+)"\s*$)re");
  for (const auto& f : s.filters) {
    std::smatch m;
    if (f.env_id().id() == env && std::regex_match(f.filter(), m, kSha) && Lower(m[1]) == sha256)
      return true;
  }
  return false;
}

void AddEnvironment(model::Object& o, const std::string& env, const google::protobuf::Timestamp& now) {
  for (const auto& e : o.environment_first_seen())
    if (e.environment_id().id() == env) return;
  auto* e = o.add_environment_first_seen();
  e->mutable_environment_id()->set_id(env);
  *e->mutable_environment_time() = now;
}

HttpResponse ServeUploadRequest(Core& core, const HttpRequest& req, const http::ObjectIntakeRequest* m,
                                const std::string& parse_error, int port) {
  if (req.method != "POST") return Refuse(405, "the upload request is a POST");
  if (Lower(req.Header("content-type")).find("application/json") == std::string::npos)
    return Refuse(415, "Content-Type must be application/json");
  if (m == nullptr) return Refuse(400, "invalid upload request: " + parse_error);
  std::lock_guard lock(core.mu);
  State& s = core.state;
  auto asset = std::find_if(s.assets.begin(), s.assets.end(),
                            [&](const model::Asset& a) { return a.token().id() == m->asset().id(); });
  if (m->asset().id().empty() || asset == s.assets.end())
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
    auto stored = std::find_if(s.objects.begin(), s.objects.end(),
                               [&](const StoredObject& o) { return Lower(o.meta.sha256()) == sha; });
    if (stored != s.objects.end()) {
      AddEnvironment(stored->meta, env, s.now);
      a->set_action(http::FileAction::NO_ACTION_ALREADY_EXISTS);
      continue;
    }
    if (ExcludedByFilter(s, env, sha)) {
      a->set_action(http::FileAction::NO_ACTION_EXCLUDED_BY_FILTER);
      continue;
    }
    std::string id = core.NewId("signed", [&](const std::string& id) {
      return s.pending_uploads.contains(id);
    });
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
    a->set_upload_url(std::string(req.tls ? "https" : "http") + "://127.0.0.1:" +
                      std::to_string(port) + std::string(kSignedUploadPath) + "/" + id +
                      "?signature=" + p.signature);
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

HttpResponse ServeSignedUpload(Core& core, const HttpRequest& req) {
  std::string id = req.path.substr(kSignedUploadPath.size() + 1);
  std::lock_guard lock(core.mu);
  State& s = core.state;
  auto it = s.pending_uploads.find(id);
  if (it == s.pending_uploads.end()) return Answer(403, "unknown or already used upload URL");
  const PendingUpload& p = it->second;
  if (req.query != "signature=" + p.signature) return Answer(403, "bad signature");
  if (req.method != "POST") return Answer(405, "the upload is a POST");
  for (const auto& [k, v] : p.headers)
    if (req.Header(k) != v) return Answer(400, "missing or changed header " + k);
  std::string content_type = req.Header("content-type");
  if (!Lower(content_type).starts_with("multipart/form-data"))
    return Answer(400, "the upload must be multipart/form-data");
  std::string boundary = HeaderParams(content_type)["boundary"];
  if (boundary.empty()) return Answer(400, "the form has no boundary");
  auto parts = ParseMultipart(req.body, boundary);
  if (!parts) return Answer(400, parts.error());
  for (const auto& [k, v] : p.fields) {
    auto f = std::find_if(parts->begin(), parts->end(), [&](const Part& x) { return x.name == k; });
    if (f == parts->end() || f->data != v || f->has_filename)
      return Answer(400, "form field \"" + k + "\" missing or changed");
  }
  if (parts->empty() || parts->back().name != p.file_field || !parts->back().has_filename)
    return Answer(400, "the content must come last, in the file part \"" + p.file_field + "\"");
  const std::string& content = parts->back().data;
  if (content.size() != p.size || HexDigest("sha256", content) != p.sha256)
    return Answer(400, "content does not match the announced sha256 and size");

  auto stored = std::find_if(s.objects.begin(), s.objects.end(),
                             [&](const StoredObject& o) { return Lower(o.meta.sha256()) == p.sha256; });
  if (stored == s.objects.end()) {
    StoredObject o = ObjectWithContent(content, {});
    *o.meta.mutable_global_first_seen_time() = s.now;
    s.objects.push_back(std::move(o));
    stored = std::prev(s.objects.end());
  }
  AddEnvironment(stored->meta, p.environment_id, s.now);
  CompletedUpload done;
  done.id = id;
  done.announced = p;
  for (const auto& part : *parts) done.part_names.push_back(part.name);
  done.form_file_name = parts->back().filename;
  s.uploads.push_back(std::move(done));
  s.pending_uploads.erase(it);
  return Answer(204, "");
}

}  // namespace

std::string HexDigest(std::string_view algorithm, std::string_view data) {
  const EVP_MD* md = algorithm == "sha256" ? EVP_sha256() : algorithm == "sha1" ? EVP_sha1() : EVP_md5();
  unsigned char sum[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  EVP_Digest(data.data(), data.size(), sum, &n, md, nullptr);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (unsigned int i = 0; i < n; ++i) {
    out += kHex[sum[i] >> 4];
    out += kHex[sum[i] & 15];
  }
  return out;
}

HttpHandler MakeHttpIntakeHandler(Core& core, const std::atomic<int>& self_port) {
  return [&core, &self_port](const HttpRequest& req) {
    std::string upload_path = core.options.http_intake_path;
    while (upload_path.ends_with('/')) upload_path.pop_back();
    upload_path += "/v2021.05/upload";
    std::string_view step = kOtherHttpStep;
    if (req.path == upload_path) step = kUploadStep;
    if (req.path.starts_with(std::string(kSignedUploadPath) + "/")) step = kSignedUploadStep;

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
      if (step == kUploadStep) return ServeUploadRequest(core, req, parsed.get(), parse_error, self_port);
      if (step == kSignedUploadStep) return ServeSignedUpload(core, req);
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
