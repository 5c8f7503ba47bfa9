#include "intake/httpintake/client/client.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstring>
#include <optional>

#include "base/errors/base_error.h"
#include "base/file/file.h"
#include "base/log/log.h"
#include "base/proto/proto.h"
#include "base/text/strutils/strutils.h"
#include "intake/httpintake/client/internal/answer.h"
#include "intake/httpintake/client/internal/multipart.h"

namespace vexlo::intake::httpintake::client {
namespace {

namespace api = ::dravenlok::corumbel::intake::http::api;
using base::context::CallContext;
using base::net::HttpRequest;
using base::net::HttpResponse;
using internal::FileActionRecord;
using internal::RedactURL;

constexpr std::string_view kUploadPath = "/v2021.05/upload";
// An instruction answer is a few hundred bytes; one that goes on past this is not read
// further, so that a broken or hostile intake cannot fill the memory.
constexpr size_t kMaxAnswer = 1 << 20;

// The proto3 JSON form of a message, fields in declared order; fails on invalid UTF-8.
Result<std::string> EncodeJSON(const google::protobuf::Message& m) {
  return base::proto::ToJSON(m);
}

// The instruction URL: the base with the upload path joined to its path; its query stays.
Result<std::string> InstructionURL(const std::string& base) {
  auto fail = [&](const Error& cause) {
    return Fail(errors::New(fmt::format("parse {}: {}", Quote(base), cause.message())));
  };
  Result<base::net::URL> u = base::net::ParseURL(base);
  if (!u) return fail(u.error());
  Result<std::string> url =
      base::net::WithPath(base, base::file::CleanPath(base::file::JoinPath(u->path, kUploadPath)));
  if (!url) return fail(url.error());
  return url;
}

// An HTTP token (RFC 9110): a method or a header name.
bool IsToken(std::string_view s) {
  if (s.empty()) return false;
  for (unsigned char c : s) {
    if (std::isalnum(c)) continue;
    if (std::strchr("!#$%&'*+-.^_`|~", c) == nullptr || c == '\0') return false;
  }
  return true;
}

bool HasLineBreakOrNul(std::string_view s) {
  return s.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos;
}

// "content-type" → "Content-Type": the first letter and every letter after a hyphen upper
// case, the rest lower case.
std::string CanonicalHeaderName(std::string_view name) {
  std::string out(name);
  bool upper = true;
  for (char& c : out) {
    c = upper ? static_cast<char>(std::toupper(static_cast<unsigned char>(c)))
              : static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    upper = c == '-';
  }
  return out;
}

// Sets `name` in `headers`, replacing any earlier value under the same name.
void SetHeader(internal::StringPairs& headers, std::string name, std::string value) {
  for (auto& [n, v] : headers) {
    if (n == name) {
      v = std::move(value);
      return;
    }
  }
  headers.emplace_back(std::move(name), std::move(value));
}

// The upload request's headers as the action names them, after the checks that keep an
// answer from smuggling anything into the request.
Result<internal::StringPairs> UploadHeaders(const FileActionRecord& a) {
  static constexpr std::string_view kReserved[] = {"Host", "Content-Length", "Transfer-Encoding",
                                                   "Connection"};
  if (!IsToken(a.Method)) {
    return Fail(Errorf("method {} is not a valid HTTP method", Quote(a.Method)));
  }
  if (Result<base::net::URL> u = base::net::ParseURL(a.UploadURL); !u) {
    return Fail(Errorf("parse {}: {}", Quote(RedactURL(a.UploadURL)), u.error().message()));
  }
  internal::StringPairs headers;
  for (const auto& [name, value] : a.Headers) {
    if (!IsToken(name)) {
      return Fail(Errorf("header name {} is not a valid HTTP token", Quote(name)));
    }
    if (HasLineBreakOrNul(value)) {
      return Fail(Errorf("the value of header {} holds a CR, LF or NUL character", Quote(name)));
    }
    std::string canonical = CanonicalHeaderName(name);
    if (std::find(std::begin(kReserved), std::end(kReserved), canonical) != std::end(kReserved)) {
      return Fail(Errorf("header {} cannot be set by upload instructions", Quote(name)));
    }
    SetHeader(headers, std::move(canonical), value);
  }
  return headers;
}

// The wait as a person reads it: "750ms", "1.5s".
std::string FormatWait(base::retry::Duration d) {
  using namespace std::chrono;
  auto trim = [](std::string s) {
    if (s.find('.') != std::string::npos) {
      while (s.back() == '0') s.pop_back();
      if (s.back() == '.') s.pop_back();
    }
    return s;
  };
  const double ns = static_cast<double>(d.count());
  if (d >= seconds(1)) return trim(fmt::format("{:.9f}", ns / 1e9)) + "s";
  return trim(fmt::format("{:.6f}", ns / 1e6)) + "ms";
}

std::string FieldNames(const internal::StringPairs& fields) {
  std::string out = "[";
  for (size_t i = 0; i < fields.size(); ++i) {
    if (i > 0) out += ' ';
    out += fields[i].first;
  }
  return out + "]";
}

// The request as the retry warning shows it: the upload token and every password left out.
std::string LoggedPayload(const api::ObjectIntakeRequest& request) {
  api::ObjectIntakeRequest shown = request;
  shown.mutable_asset()->set_id("REDACTED");
  for (api::File& f : *shown.mutable_files()) f.clear_password();
  Result<std::string> json = EncodeJSON(shown);
  return json ? *json : "<unavailable>";
}

// The form as the upload's body, made as the request reads it and on the request's thread:
// the fields and the head of the file part, then the content, read in the pool's buffers,
// then the closing boundary. A failure to make or read it fails the request once the bytes
// made before it are read. Rewind starts the same form (the same boundary) anew, the content
// from its start again.
class FormBody {
 public:
  FormBody(const FileActionRecord& a, std::string_view filename, Reader& content, BufferPool& pool,
           std::string boundary)
      : action_(a),
        filename_(filename),
        content_(content),
        pool_(pool),
        form_([this](std::string_view d) { return Made(d); }, std::move(boundary)) {}
  ~FormBody() {
    if (buf_) pool_.Put(std::move(buf_));
  }
  FormBody(const FormBody&) = delete;
  FormBody& operator=(const FormBody&) = delete;

  std::string ContentType() const { return form_.FormDataContentType(); }

  Status Rewind() {
    if (Status s = content_.Rewind(); !s) return s;
    form_ =
        internal::MultipartWriter([this](std::string_view d) { return Made(d); }, form_.Boundary());
    stage_ = Stage::kHead;
    made_.clear();
    made_at_ = 0;
    held_ = {};
    failed_.reset();
    return {};
  }

  Result<size_t> Read(char* out, size_t n) {
    for (;;) {
      if (made_at_ < made_.size()) {
        const size_t k = Copy(std::string_view(made_).substr(made_at_), out, n);
        made_at_ += k;
        if (made_at_ == made_.size()) {
          made_.clear();
          made_at_ = 0;
        }
        return k;
      }
      if (!held_.empty()) {
        const size_t k = Copy(held_, out, n);
        held_.remove_prefix(k);
        return k;
      }
      if (failed_) return Fail(*failed_);
      switch (stage_) {
        case Stage::kHead:
          stage_ = Stage::kContent;
          if (Status s = Head(); !s) failed_ = s.error();
          break;
        case Stage::kContent: {
          if (!buf_) buf_ = pool_.Get();
          Result<size_t> got = content_.Read(buf_.get(), BufferPool::kBufferSize);
          if (!got) {
            failed_ = got.error();
          } else if (*got > 0) {
            held_ = std::string_view(buf_.get(), *got);
          } else {
            pool_.Put(std::move(buf_));
            stage_ = Stage::kDone;
            if (Status closed = form_.Close(); !closed) failed_ = closed.error();
          }
          break;
        }
        case Stage::kDone:
          return 0;
      }
    }
  }

 private:
  enum class Stage { kHead, kContent, kDone };

  Status Made(std::string_view d) {
    made_.append(d);
    return {};
  }
  Status Head() {
    for (const auto& [name, value] : action_.Fields) {
      if (Status w = form_.WriteField(name, value); !w) return w;
    }
    return form_.CreateFormFile(action_.FileField, filename_);
  }
  // Copies as much of `from` as fits into `out`; how much that was.
  static size_t Copy(std::string_view from, char* out, size_t n) {
    const size_t k = std::min(n, from.size());
    std::memcpy(out, from.data(), k);
    return k;
  }

  const FileActionRecord& action_;
  const std::string_view filename_;
  Reader& content_;
  BufferPool& pool_;
  internal::MultipartWriter form_;
  Stage stage_ = Stage::kHead;
  std::string made_;  // form bytes made, read up to made_at_
  size_t made_at_ = 0;
  std::unique_ptr<char[]> buf_;  // the pool's, while the content is read
  std::string_view held_;        // content read into buf_ and not yet handed on
  std::optional<Error> failed_;
};

}  // namespace

Result<size_t> IstreamReader::Read(char* buf, size_t n) {
  if (in_.eof()) return 0;
  in_.read(buf, static_cast<std::streamsize>(n));
  const auto got = static_cast<size_t>(in_.gcount());
  if (in_.bad() || (in_.fail() && !in_.eof())) {
    if (got > 0) {
      in_.clear(in_.rdstate() & ~std::ios::failbit);
      return got;
    }
    return Fail(errors::New("reading the content: input stream error"));
  }
  return got;
}

IstreamReader::IstreamReader(std::istream& in) : in_(in), start_(in.tellg()) {}

Status IstreamReader::Rewind() {
  if (start_ == std::streampos(-1)) {
    return Fail(errors::New("the content cannot be read again: the input stream cannot seek"));
  }
  in_.clear();
  if (!in_.seekg(start_)) {
    return Fail(errors::New("reading the content again: input stream error"));
  }
  return {};
}

Result<size_t> StringReader::Read(char* buf, size_t n) {
  const size_t k = std::min(n, rest_.size());
  std::memcpy(buf, rest_.data(), k);
  rest_.remove_prefix(k);
  return k;
}

Status StringReader::Rewind() {
  rest_ = data_;
  return {};
}

Status Reader::Rewind() { return Fail(errors::New("the content cannot be read again")); }

const Error& ErrNoFileActions() {
  static const Error e = errors::Newf("returned no upload instructions");
  return e;
}

std::unique_ptr<char[]> BufferPool::Get() {
  {
    std::lock_guard lock(mu_);
    if (!free_.empty()) {
      std::unique_ptr<char[]> b = std::move(free_.back());
      free_.pop_back();
      return b;
    }
  }
  return std::make_unique_for_overwrite<char[]>(kBufferSize);
}

void BufferPool::Put(std::unique_ptr<char[]> buf) {
  std::lock_guard lock(mu_);
  free_.push_back(std::move(buf));
}

Client::Client(std::string base, std::shared_ptr<base::net::HttpClient> http)
    : Base(std::move(base)), httpClient(std::move(http)), bufPool(std::make_shared<BufferPool>()) {}

Client New(std::string base) { return NewHttp(std::move(base), base::net::DefaultHttpClient()); }

Client NewHttp(std::string base, std::shared_ptr<base::net::HttpClient> http) {
  return Client(std::move(base), std::move(http));
}

Status Client::CheckProxy() const {
  Result<std::string> url = InstructionURL(Base);
  if (!url) return {};
  if (auto st = httpClient->CheckProxy(*url); !st) {
    return Fail(errors::Newf("POST {}: {}", Quote(kUploadPath), W(st.error())));
  }
  return {};
}

namespace {

// The upload instructions for `request` (one file): its JSON posted to `url`, retried with
// the instruction back-off while that fails; the one file action of the answer.
Result<FileActionRecord> AskForInstructions(const CallContext& ctx, base::net::HttpClient& http,
                                            const std::string& url,
                                            const api::ObjectIntakeRequest& request,
                                            const std::string& json,
                                            const base::retry::Clock& clock) {
  const File& fileMeta = request.files(0);
  const std::string& file_path = fileMeta.file_path();
  const std::string size =
      fileMeta.has_expected_attributes() && fileMeta.expected_attributes().size() != 0
          ? std::to_string(fileMeta.expected_attributes().size())
          : "<unspecified>";
  // Made for the first retry warning only: a request that goes through needs none.
  std::optional<std::string> logged_payload;

  HttpRequest post;
  post.method = "POST";
  post.url = url;
  post.headers = {{"Content-Type", "application/json"}};
  post.body = std::string_view(json);
  post.follow_redirects = true;
  post.keep_body = [](long status) { return status == 200 || status == 400; };
  post.max_body = kMaxAnswer;
  std::optional<Error> bad_auth;
  if (std::optional<std::string> auth = ctx.Get("authorization")) {
    if (HasLineBreakOrNul(*auth)) {
      bad_auth = errors::New("the Authorization value holds a CR, LF or NUL character");
    } else {
      post.headers.emplace_back("Authorization", *auth);
    }
  }

  auto ask = [&]() -> Result<FileActionRecord> {
    if (bad_auth) return Fail(errors::Newf("creating request: {}", W(*bad_auth)));
    Result<HttpResponse> resp = http.Do(ctx, post);
    if (!resp) return Fail(errors::Newf("POST {}: {}", Quote(kUploadPath), W(resp.error())));
    if (resp->status != 200 && resp->status != 400) {
      return Fail(errors::Newf("POST {} response has status code {}, want 200", Quote(kUploadPath),
                               resp->status));
    }
    if (resp->body_cut) {
      return Fail(errors::Newf("POST {}: answer too large: more than {} bytes", Quote(kUploadPath),
                               kMaxAnswer));
    }
    // A body that could not be read to its end is not the answer, even when the part that came
    // reads as one: the try fails on the transfer's error. The answer as far as it was read may
    // hold a signed URL (never its query is shown) and anything else a server cares to send.
    auto undecoded = [&](const Error& cause) {
      return Fail(
          errors::Newf("decoding JSON answer ({}): {}", internal::QuoteBody(resp->body), W(cause)));
    };
    if (resp->body_error) return undecoded(*resp->body_error);
    Result<internal::AnswerRecord> answer = internal::DecodeAnswer(resp->body);
    if (!answer) return undecoded(answer.error());
    if (answer->FileActions.size() > 1) {
      return Fail(errors::Newf("returned multiple upload instructions: {}",
                               internal::QuoteBody(internal::FormatActions(answer->FileActions))));
    }
    if (answer->FileActions.empty()) {
      return Fail(
          errors::Newf("{}: {}", W(ErrNoFileActions()), internal::QuoteBody(answer->Message)));
    }
    return std::move(answer->FileActions.front());
  };
  auto warn = [&](const Error& err, base::retry::Duration wait) {
    if (!logged_payload) logged_payload = LoggedPayload(request);
    base::log::Warningf(
        "httpintake.Client.AddObject({}, size: {}): failed to get upload instructions from {}, "
        "will retry in {}: {} -- request payload: {}",
        Quote(file_path), size, internal::RedactPassword(url), FormatWait(wait), err.message(),
        *logged_payload);
  };
  return base::retry::Retry(ask, kInstructionBackOff, warn, clock);
}

// The file's content, as a multipart form made as the request reads it, sent to the signed
// URL of `action`.
Status UploadToSignedURL(const CallContext& ctx, base::net::HttpClient& http,
                         const FileActionRecord& action, const std::string& file_path,
                         Reader& content, BufferPool& pool) {
  const std::string shown_url = RedactURL(action.UploadURL);
  Result<internal::StringPairs> headers = UploadHeaders(action);
  if (!headers) return Fail(errors::Newf("creating upload request: {}", W(headers.error())));

  const std::string filename = file_path.empty() ? "uploaded_file" : file_path;
  FormBody form(action, filename, content, pool, internal::RandomBoundary());
  SetHeader(*headers, "Content-Type", form.ContentType());
  HttpRequest upload;
  upload.method = action.Method;
  upload.url = action.UploadURL;
  upload.headers = std::move(*headers);
  upload.body_reader = [&form](char* buf, size_t n) { return form.Read(buf, n); };
  upload.body_rewind = [&form] { return form.Rewind(); };
  upload.follow_redirects = false;
  // Only the body of a failure is kept, and only as much of it as its message quotes; past
  // that it is only counted, up to a bound.
  upload.keep_body = [](long status) { return status < 200 || status >= 300; };
  upload.max_kept = internal::kMaxQuotedBody;
  upload.max_body = internal::kMaxReadBody;
  Result<HttpResponse> resp = http.Do(ctx, upload);

  if (!resp) {
    base::log::Errorf("uploading file {} to signed URL {}: {}", Quote(file_path), Quote(shown_url),
                      resp.error().message());
    return Fail(errors::Newf("uploading file {} to signed URL {}: {}", Quote(file_path),
                             Quote(shown_url), W(resp.error())));
  }
  if (resp->status >= 200 && resp->status < 300) return {};
  if (resp->body_error) {
    return Fail(
        errors::Newf("uploading file {} to signed URL {} response code {}, error reading body: {}",
                     Quote(file_path), Quote(shown_url), resp->status, W(*resp->body_error)));
  }
  base::log::Errorf("uploading file {} to signed URL {} failed (status {}), fields: {}",
                    Quote(file_path), Quote(shown_url), resp->status,
                    internal::QuoteBody(FieldNames(action.Fields)));
  return Fail(errors::Newf("uploading file {} to signed URL {} failed (status {}): {}",
                           Quote(file_path), Quote(shown_url), resp->status,
                           internal::QuoteBody(resp->body, resp->body_size, !resp->body_cut)));
}

}  // namespace

Status Client::AddObject(const CallContext& ctx, Reader& fileToAdd, std::string_view assetID,
                         const File& fileMeta) const {
  // 1. The request, encoded once for every try.
  api::ObjectIntakeRequest request;
  request.mutable_asset()->set_id(std::string(assetID));
  *request.add_files() = fileMeta;
  Result<std::string> json = EncodeJSON(request);
  if (!json) return Fail(errors::Newf("marshalling file metadata into JSON: {}", W(json.error())));

  // 2. Where it goes.
  Result<std::string> url = InstructionURL(Base);
  if (!url) return Fail(url.error());
  // A proxy that cannot be used is not retried: no try could use it.
  if (auto st = CheckProxy(); !st) return st;

  // 3. The upload instructions, retried.
  Result<FileActionRecord> action =
      AskForInstructions(ctx, *httpClient, *url, request, *json, retry_clock_);
  if (!action) return Fail(action.error());

  // 4. Only an upload needs the content; the platform may hold the file already, or an
  // intake filter may exclude it.
  if (action->Action != api::FileAction_Action_Name(api::FileAction::UPLOAD)) {
    if (action->Action == api::FileAction_Action_Name(api::FileAction::NO_ACTION_ALREADY_EXISTS) ||
        action->Action ==
            api::FileAction_Action_Name(api::FileAction::NO_ACTION_EXCLUDED_BY_FILTER)) {
      return {};
    }
    return Fail(
        errors::Newf("unexpected file action {}", Quote(internal::RedactURLsIn(action->Action))));
  }

  // 5. The content, as a form streamed as the request reads it.
  return UploadToSignedURL(ctx, *httpClient, *action, fileMeta.file_path(), fileToAdd, *bufPool);
}

}  // namespace vexlo::intake::httpintake::client
