#include "base/net/http.h"

#include <strings.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstring>

#include "base/net/curl.h"
#include "base/net/roots.h"
#include "base/text/strutils/strutils.h"

namespace vexlo::base::net {
namespace {

using base::context::CallContext;
using base::text::Quote;

// libcurl's upload buffer: how much of a streamed body one read asks for (its maximum, 2 MiB,
// which moves a loopback upload fastest).
constexpr long kUploadBufferSize = 2 << 20;

// Idle connections kept per pooled connection cache: as many as a handle of curl_easy_perform
// keeps.
constexpr long kIdleConnections = 5;

// Owners of what libcurl makes, each freed by the function of the table that frees it.
using EasyHandle = std::unique_ptr<CURL, decltype(CurlApi::easy_cleanup)>;
using MultiHandle = std::unique_ptr<CURLM, decltype(CurlApi::multi_cleanup)>;
using UrlHandle = std::unique_ptr<CURLU, decltype(CurlApi::url_cleanup)>;
using SList = std::unique_ptr<curl_slist, decltype(CurlApi::slist_free_all)>;
using CurlText = std::unique_ptr<char, decltype(CurlApi::free)>;

std::string_view TrimBlanks(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() &&
         (s.back() == '\r' || s.back() == '\n' || s.back() == ' ' || s.back() == '\t')) {
    s.remove_suffix(1);
  }
  return s;
}

// One exchange as libcurl's callbacks see it, and as it ended.
struct Transfer {
  const HttpRequest* req = nullptr;
  const CallContext* ctx = nullptr;
  // libcurl's account of a failure.
  char errbuf[CURL_ERROR_SIZE] = {};
  // The answer being received; a new status line starts the next one (after an interim
  // answer).
  long status = 0;
  Headers headers;
  // The next line is the status line of an answer: the first line, and the first after the
  // head of an interim (1xx) answer. Every other line of a head is a header.
  bool at_status_line = true;
  // The status line of an answer has arrived.
  bool head_begun = false;
  // The head of the final answer (not an interim one) has arrived.
  bool final_head = false;
  bool keep = true;
  std::string body;
  size_t body_read = 0;
  bool body_stopped = false;  // max_body reached: the transfer was ended on purpose
  std::optional<Error> reader_error;
  // The answer could not be read (a status line that is none), which ended the transfer.
  std::optional<Error> malformed;
};

// The status code of a status line: "HTTP/" (in any letter case), a version of one digit or
// two around a ".", a blank and any white space, then three digits from 100 to 999 and
// anything but a digit after them ("HTTP/1.1 200 OK", "HTTP/2 204"). None for a line that is
// not one, which libcurl would take for a 200 of HTTP/1.0 ("HTTP/x 404").
std::optional<long> StatusCode(std::string_view line) {
  auto digit = [&](size_t at) { return at < line.size() && line[at] >= '0' && line[at] <= '9'; };
  if (line.size() < 5 || strncasecmp(line.data(), "HTTP/", 5) != 0 || !digit(5)) {
    return std::nullopt;
  }
  size_t i = 6;
  if (i < line.size() && line[i] == '.') {
    if (!digit(i + 1)) return std::nullopt;
    i += 2;
  }
  if (i >= line.size() || line[i] != ' ') return std::nullopt;
  while (i < line.size() && std::isspace(static_cast<unsigned char>(line[i])) != 0) ++i;
  if (!digit(i) || line[i] == '0' || !digit(i + 1) || !digit(i + 2) || digit(i + 3)) {
    return std::nullopt;
  }
  return (line[i] - '0') * 100 + (line[i + 1] - '0') * 10 + (line[i + 2] - '0');
}

size_t OnHeader(char* data, size_t size, size_t n, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const std::string_view line(data, size * n);
  if (t->at_status_line) {
    // A new answer: what an interim one gave is not this one's.
    t->at_status_line = false;
    t->head_begun = true;
    t->headers.clear();
    t->final_head = false;
    t->body.clear();
    t->body_read = 0;
    const std::optional<long> status = StatusCode(line);
    if (!status) {
      t->malformed = Errorf("malformed answer: its status line is {}", Quote(TrimBlanks(line)));
      return 0;
    }
    t->status = *status;
    return size * n;
  }
  if (line == "\r\n" || line == "\n") {
    if (t->status >= 200) {
      t->final_head = true;
      t->keep = !t->req->keep_body || t->req->keep_body(t->status);
    } else {
      t->at_status_line = true;
    }
    return size * n;
  }
  const size_t colon = line.find(':');
  if (colon != std::string_view::npos) {
    t->headers.emplace_back(std::string(TrimBlanks(line.substr(0, colon))),
                            std::string(TrimBlanks(line.substr(colon + 1))));
  }
  return size * n;
}

size_t OnBody(char* data, size_t size, size_t n, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const size_t len = size * n;
  size_t take = len;
  if (t->req->max_body) take = std::min(len, *t->req->max_body - t->body_read);
  if (t->keep) {
    const size_t room =
        t->req->max_kept ? *t->req->max_kept - std::min(*t->req->max_kept, t->body.size()) : take;
    t->body.append(data, std::min(take, room));
  }
  t->body_read += take;
  if (take < len) {
    // Enough has been read: stop the transfer, which closes the answer's body.
    t->body_stopped = true;
    return 0;
  }
  return len;
}

// Fills libcurl's buffer as far as the body goes: libcurl sends what one call gives before it
// asks again, so a body whose reader gives it in small parts (a form's head, the content, its
// tail) would otherwise go out in as many packets.
size_t OnRead(char* buf, size_t size, size_t n, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const size_t want = size * n;
  size_t got = 0;
  while (got < want) {
    Result<size_t> r = t->req->body_reader(buf + got, want - got);
    if (!r) {
      t->reader_error = r.error();
      return CURL_READFUNC_ABORT;
    }
    if (*r == 0) break;
    got += *r;
  }
  return got;
}

// Takes the streamed body back to its start, as libcurl asks before it sends the request again
// on a new connection; no other seek can be made.
int OnSeek(void* user, curl_off_t offset, int origin) {
  auto* t = static_cast<Transfer*>(user);
  if (offset != 0 || origin != SEEK_SET) return CURL_SEEKFUNC_CANTSEEK;
  if (Status s = t->req->body_rewind(); !s) {
    t->reader_error = s.error();
    return CURL_SEEKFUNC_FAIL;
  }
  return CURL_SEEKFUNC_OK;
}

int OnProgress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto* t = static_cast<Transfer*>(user);
  return t->ctx->Err() ? 1 : 0;
}

// The PEM certificates of the last handshake, leaf first.
std::vector<std::string> PeerCertificates(const CurlApi& curl, CURL* h) {
  std::vector<std::string> out;
  curl_certinfo* info = nullptr;
  if (curl.easy_getinfo(h, CURLINFO_CERTINFO, &info) != CURLE_OK || info == nullptr) return out;
  for (int i = 0; i < info->num_of_certs; ++i) {
    for (curl_slist* e = info->certinfo[i]; e != nullptr; e = e->next) {
      if (std::string_view field = e->data; field.starts_with("Cert:")) {
        out.emplace_back(field.substr(5));
        break;
      }
    }
  }
  return out;
}

// Sets options of one handle, each value of the type its option takes.
struct SetOption {
  const CurlApi& curl;
  CURL* h;
  template <typename T>
  void operator()(CURLoption option, T value) const {
    curl.easy_setopt(h, option, value);
  }
};

// The request's headers as libcurl's list. "Expect: 100-continue" costs a round trip (or a
// second's wait) per body: an empty "Expect:" turns it off, unless the request sends an Expect
// of its own.
SList HeaderList(const CurlApi& curl, const Headers& headers) {
  curl_slist* list = nullptr;
  bool has_expect = false;
  for (const auto& [name, value] : headers) {
    if (strcasecmp(name.c_str(), "Expect") == 0) has_expect = true;
    // "Name;" is libcurl's spelling of a header sent with an empty value.
    const std::string line = value.empty() ? name + ";" : name + ": " + value;
    list = curl.slist_append(list, line.c_str());
  }
  if (!has_expect) list = curl.slist_append(list, "Expect:");
  return SList(list, curl.slist_free_all);
}

// The names resolved without DNS as libcurl's list; null when there are none.
SList ResolveList(const CurlApi& curl, const std::vector<std::string>& entries) {
  curl_slist* list = nullptr;
  for (const std::string& entry : entries) list = curl.slist_append(list, entry.c_str());
  return SList(list, curl.slist_free_all);
}

// What the request is: its URL, the protocols it may use, its headers, the names it resolves
// without DNS, the connection it wants. The lists must outlive the transfer.
void SetRequest(const SetOption& set, const HttpRequest& req, curl_slist* headers,
                curl_slist* resolve) {
  set(CURLOPT_URL, req.url.c_str());
  set(CURLOPT_NOSIGNAL, 1L);
  set(CURLOPT_PROTOCOLS_STR, "http,https");
  set(CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  set(CURLOPT_USERAGENT, "vexlo");
  set(CURLOPT_ACCEPT_ENCODING, "");
  set(CURLOPT_HTTPHEADER, headers);
  if (resolve != nullptr) set(CURLOPT_RESOLVE, resolve);
  // A proxy's answer to CONNECT is the proxy's, not the server's: it never reaches the
  // header callback, and a refused tunnel fails the transfer.
  set(CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
  if (req.fresh_connection) {
    set(CURLOPT_FRESH_CONNECT, 1L);
    set(CURLOPT_FORBID_REUSE, 1L);
  }
  if (req.peer_certificates) set(CURLOPT_CERTINFO, 1L);
}

// The callbacks that fill `t` with the answer, and the progress callback that ends the
// transfer once the call context has ended.
void SetCallbacks(const SetOption& set, Transfer& t) {
  set(CURLOPT_ERRORBUFFER, t.errbuf);
  set(CURLOPT_HEADERFUNCTION, OnHeader);
  set(CURLOPT_HEADERDATA, static_cast<void*>(&t));
  set(CURLOPT_WRITEFUNCTION, OnBody);
  set(CURLOPT_WRITEDATA, static_cast<void*>(&t));
  set(CURLOPT_NOPROGRESS, 0L);
  set(CURLOPT_XFERINFOFUNCTION, OnProgress);
  set(CURLOPT_XFERINFODATA, static_cast<void*>(&t));
}

// Whether `url` names `scheme` (lower case), as libcurl reads a URL's scheme: in any case.
bool SchemeIs(std::string_view url, std::string_view scheme) {
  return url.size() > scheme.size() && url[scheme.size()] == ':' &&
         strncasecmp(url.data(), scheme.data(), scheme.size()) == 0;
}

// The roots that gRPC connections trust too, for the server and for an HTTPS proxy alike;
// with none read (an empty blob), libcurl's own default. libcurl does not copy the blob when
// it is set, but copies it into every connection it considers for the transfer: so it is set
// only where TLS is spoken, for an https URL (every hop of a redirect is a request of its
// own) and for an https proxy, and a plain-HTTP request does not copy the bundle twice.
void SetRoots(const SetOption& set, curl_blob* roots, const HttpRequest& req,
              const std::optional<Proxy>& proxy) {
  if (roots->len == 0) return;
  if (SchemeIs(req.url, "https")) {
    set(CURLOPT_CAINFO_BLOB, roots);
    set(CURLOPT_CAPATH, static_cast<const char*>(nullptr));
  }
  if (proxy && proxy->scheme == "https") set(CURLOPT_PROXY_CAINFO_BLOB, roots);
}

// Our own proxy choice; the empty text keeps libcurl from reading the environment itself (it
// would take ALL_PROXY and ignore an upper-case HTTP_PROXY). libcurl gets the address without
// its user-info and the decoded credentials apart, so that it parses nothing of ours and no
// text of its own can show the password. Its own NO_PROXY matching stays off (the empty list:
// it would read NO_PROXY by rules of its own): the choice is made here, as for gRPC
// connections, and for every hop of a redirect anew. libcurl copies these texts.
void SetProxy(const SetOption& set, const std::optional<Proxy>& proxy) {
  const std::string address = proxy ? proxy->Address() : std::string();
  set(CURLOPT_PROXY, address.c_str());
  set(CURLOPT_NOPROXY, "");
  if (proxy && proxy->user) {
    set(CURLOPT_PROXYUSERNAME, proxy->user->c_str());
    set(CURLOPT_PROXYPASSWORD, proxy->password.value_or("").c_str());
  }
}

// The body, of known length or streamed through `t`'s reader, and the method: libcurl's POST
// with a body, its GET without one, the request's own method named when it is neither.
void SetBody(const SetOption& set, const HttpRequest& req, Transfer& t) {
  if (req.body_reader) {
    set(CURLOPT_POST, 1L);
    set(CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(-1));
    set(CURLOPT_READFUNCTION, OnRead);
    set(CURLOPT_READDATA, static_cast<void*>(&t));
    set(CURLOPT_UPLOAD_BUFFERSIZE, kUploadBufferSize);
    if (req.body_rewind) {
      set(CURLOPT_SEEKFUNCTION, OnSeek);
      set(CURLOPT_SEEKDATA, static_cast<void*>(&t));
    }
  } else if (req.body) {
    set(CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(req.body->size()));
    set(CURLOPT_POSTFIELDS, req.body->data());
  } else {
    set(CURLOPT_HTTPGET, 1L);
  }
  const bool is_post = req.body_reader || req.body;
  if (req.method != (is_post ? "POST" : "GET")) set(CURLOPT_CUSTOMREQUEST, req.method.c_str());
}

// The time the call context has left, at least a millisecond; no limit without a deadline.
void SetDeadline(const SetOption& set, const CallContext& ctx) {
  if (std::optional<CallContext::Clock::time_point> deadline = ctx.deadline()) {
    const auto left =
        std::chrono::ceil<std::chrono::milliseconds>(*deadline - CallContext::Clock::now());
    set(CURLOPT_TIMEOUT_MS, static_cast<long>(std::max<int64_t>(1, left.count())));
  }
}

// The answer as far as `t` received it, and how it came: over TLS or not, from which
// certificates when the request asked.
HttpResponse ResponseOf(const CurlApi& curl, CURL* h, const HttpRequest& req, Transfer& t) {
  HttpResponse resp;
  resp.status = t.status;
  resp.headers = std::move(t.headers);
  resp.body_size = t.body_read;
  resp.body = std::move(t.body);
  resp.body_cut = t.body_stopped;
  char* scheme = nullptr;
  if (curl.easy_getinfo(h, CURLINFO_SCHEME, &scheme) == CURLE_OK && scheme != nullptr) {
    resp.tls = strcasecmp(scheme, "https") == 0;
  }
  if (req.peer_certificates) resp.peer_certificates = PeerCertificates(curl, h);
  return resp;
}

// Why a transfer ended with `rc` before its answer was whole: the body reader's error, the
// call context's own, the deadline, else libcurl's account.
Error TransferError(const CurlApi& curl, CURLcode rc, const Transfer& t, const CallContext& ctx) {
  if (t.reader_error) return *t.reader_error;
  if (std::optional<Error> ctx_err = ctx.Err()) return *ctx_err;
  if (rc == CURLE_OPERATION_TIMEDOUT && ctx.deadline()) return errors::DeadlineExceeded();
  if (t.malformed) return *t.malformed;
  // libcurl refuses a header line it cannot store (one that begins with a blank and so would
  // continue a header, where there is none before it) with this code and no account of its
  // own.
  if (rc == CURLE_BAD_FUNCTION_ARGUMENT && t.head_begun && t.errbuf[0] == '\0') {
    return errors::New("malformed answer: a header line continues no header");
  }
  // libcurl's account may quote what the server sent.
  return errors::New(
      base::text::EscapeControls(t.errbuf[0] != '\0' ? t.errbuf : curl.easy_strerror(rc)));
}

// The text of `part` of a parsed URL; empty when the URL has none.
std::string Text(const CurlApi& curl, CURLU* u, CURLUPart part) {
  char* v = nullptr;
  if (curl.url_get(u, part, &v, 0) != CURLUE_OK || v == nullptr) return std::string();
  const CurlText text(v, curl.free);
  return text.get();
}

// The proxy for a request to `url`; none for a URL that does not parse, which fails later.
Result<std::optional<Proxy>> ChooseProxy(const ProxyEnv& env, const std::string& url) {
  Result<URL> u = ParseURL(url);
  if (!u) return std::nullopt;
  return ProxyFor(env, u->scheme, u->host, u->port);
}

// The scheme, host and port that a URL reaches, the port spelled out; empty for a URL that
// does not parse.
std::string OriginOf(const std::string& url) {
  Result<URL> u = ParseURL(url);
  if (!u) return "";
  std::string port = u->port;
  if (port.empty()) port = u->scheme == "https" ? "443" : "80";
  return u->scheme + "://" + u->host + ":" + port;
}

// The Location of an answer that redirects (301, 302, 303, 307 or 308), if it names one.
std::optional<std::string> RedirectLocation(const HttpResponse& resp) {
  const long s = resp.status;
  if (s != 301 && s != 302 && s != 303 && s != 307 && s != 308) return std::nullopt;
  return resp.Header("Location");
}

// Whether the request that follows an answer of `status` to `method` is a GET without body:
// 301 and 302 turn a POST into one, 303 any method but HEAD; 307 and 308 keep the method.
bool RedirectsToGet(long status, const std::string& method) {
  const bool keeps_method = status == 307 || status == 308;
  return (method == "POST" && !keeps_method) ||
         (status == 303 && method != "GET" && method != "HEAD");
}

// `url` with `part` set to `value` (`flags` as curl_url_set takes them), whole again; the
// error is libcurl's reason alone.
Result<std::string> SetURLPart(const CurlApi& curl, const std::string& url, CURLUPart part,
                               const std::string& value, unsigned int flags) {
  auto fail = [&](CURLUcode rc) { return Fail(errors::New(curl.url_strerror(rc))); };
  const UrlHandle u(curl.url(), curl.url_cleanup);
  if (!u) return Fail(errors::New("out of memory"));
  if (CURLUcode rc = curl.url_set(u.get(), CURLUPART_URL, url.c_str(), 0); rc != CURLUE_OK) {
    return fail(rc);
  }
  if (CURLUcode rc = curl.url_set(u.get(), part, value.c_str(), flags); rc != CURLUE_OK) {
    return fail(rc);
  }
  char* raw = nullptr;
  if (CURLUcode rc = curl.url_get(u.get(), CURLUPART_URL, &raw, 0); rc != CURLUE_OK) {
    return fail(rc);
  }
  const CurlText out(raw, curl.free);
  return std::string(out.get());
}

// The URL that `location` names, taken against `base` (the URL that answered). Only http
// and https are followed; the Location itself is never shown, since it may carry a secret in
// its query.
Result<std::string> RedirectTarget(const CurlApi& curl, const std::string& base,
                                   const std::string& location) {
  // As libcurl takes a Location itself: blanks and bytes that a URL cannot hold are
  // percent-encoded.
  const unsigned int flags = CURLU_NON_SUPPORT_SCHEME | CURLU_URLENCODE | CURLU_ALLOW_SPACE;
  Result<std::string> next = SetURLPart(curl, base, CURLUPART_URL, location, flags);
  if (!next) {
    return Fail(
        Errorf("following a redirect: its Location does not parse: {}", next.error().message()));
  }
  Result<URL> u = ParseURL(*next, /*any_scheme=*/true);
  if (!u) return Fail(u.error());
  if (u->scheme != "http" && u->scheme != "https") {
    return Fail(Errorf("following a redirect: scheme {} is not http or https", Quote(u->scheme)));
  }
  return next;
}

void RemoveHeaders(Headers& headers, const std::function<bool(const std::string&)>& named) {
  std::erase_if(headers, [&](const auto& h) { return named(h.first); });
}

// Turns `hop` into the request that follows its redirect to `url`: a GET without body when
// `to_get`, and without credentials once it leaves `first_origin`, where the first request went.
void FollowTo(HttpRequest& hop, std::string url, bool to_get, const std::string& first_origin) {
  hop.url = std::move(url);
  if (to_get) {
    hop.method = "GET";
    hop.body.reset();
    hop.body_reader = nullptr;
    // What described the body goes with it.
    RemoveHeaders(hop.headers, [](const std::string& name) {
      return strncasecmp(name.c_str(), "Content-", 8) == 0;
    });
  }
  // Credentials are for the server they were meant for: another scheme, host or port does
  // not get them (as browsers and libcurl do).
  if (OriginOf(hop.url) != first_origin) {
    RemoveHeaders(hop.headers, [](const std::string& name) {
      return strcasecmp(name.c_str(), "Authorization") == 0 ||
             strcasecmp(name.c_str(), "Cookie") == 0;
    });
  }
}

// Runs the transfer of `h` on `connections` (a multi handle with no other transfer) to its
// end, as curl_easy_perform runs one on a multi handle of its own, and gives its result.
CURLcode Perform(const CurlApi& curl, CURLM* connections, CURL* h) {
  auto failed = [](CURLMcode mc) {
    return mc == CURLM_OUT_OF_MEMORY ? CURLE_OUT_OF_MEMORY : CURLE_BAD_FUNCTION_ARGUMENT;
  };
  if (CURLMcode mc = curl.multi_add_handle(connections, h); mc != CURLM_OK) return failed(mc);
  for (;;) {
    int running = 0;
    if (CURLMcode mc = curl.multi_perform(connections, &running); mc != CURLM_OK) {
      return failed(mc);
    }
    if (running == 0) break;
    // libcurl's own timers (the deadline among them) end the wait earlier when due.
    if (CURLMcode mc = curl.multi_poll(connections, nullptr, 0, 1000, nullptr); mc != CURLM_OK) {
      return failed(mc);
    }
  }
  int left = 0;
  while (CURLMsg* msg = curl.multi_info_read(connections, &left)) {
    if (msg->msg == CURLMSG_DONE && msg->easy_handle == h) return msg->data.result;
  }
  return CURLE_BAD_FUNCTION_ARGUMENT;
}

}  // namespace

struct HttpClient::Connections {
  MultiHandle multi;
};

void HttpClient::GiveBack::operator()(Connections* connections) const {
  std::unique_ptr<Connections> owned(connections);
  std::lock_guard lock(client->mu_);
  client->idle_.push_back(std::move(owned));
}

Status HttpClient::CheckProxy(const std::string& url) const {
  Result<std::optional<Proxy>> chosen = ChooseProxy(proxy_env_, url);
  if (!chosen) return Fail(chosen.error());
  return {};
}

std::optional<std::string> HttpResponse::Header(std::string_view name) const {
  const std::string wanted(name);
  for (const auto& [n, v] : headers) {
    if (strcasecmp(n.c_str(), wanted.c_str()) == 0) return v;
  }
  return std::nullopt;
}

HttpClient::HttpClient(Options options) : options_(std::move(options)) {
  proxy_env_ = ProxyEnvFrom(options_.getenv);
  roots_ = SystemRoots(options_.getenv);
}

HttpClient::~HttpClient() = default;

HttpClient::Lease HttpClient::Take() {
  {
    std::lock_guard lock(mu_);
    if (!idle_.empty()) {
      Lease taken(idle_.back().release(), GiveBack{this});
      idle_.pop_back();
      return taken;
    }
  }
  const CurlApi& curl = **Curl();
  MultiHandle multi(curl.multi_init(), curl.multi_cleanup);
  if (!multi) return Lease(nullptr, GiveBack{this});
  // As many idle connections as curl_easy_perform keeps on a handle of its own.
  curl.multi_setopt(multi.get(), CURLMOPT_MAXCONNECTS, kIdleConnections);
  return Lease(new Connections{std::move(multi)}, GiveBack{this});
}

Result<HttpResponse> HttpClient::Send(const CallContext& ctx, const HttpRequest& req) {
  bool unanswered = false;
  Result<HttpResponse> first = SendOnce(ctx, req, unanswered);
  if (!unanswered) return first;
  // The server closed the connection, idle in the pool, as the request went out on it: the
  // request had no answer, so it may go again (RFC 9112, 9.3.1), on a connection of its own.
  // libcurl does so itself only when it sees the close while waiting for the answer.
  if (req.body_reader) {
    if (!req.body_rewind) return first;
    if (Status rewound = req.body_rewind(); !rewound) return Fail(rewound.error());
  }
  HttpRequest again = req;
  again.fresh_connection = true;
  return SendOnce(ctx, again, unanswered);
}

Result<HttpResponse> HttpClient::SendOnce(const CallContext& ctx, const HttpRequest& req,
                                          bool& unanswered) {
  unanswered = false;
  if (std::optional<Error> err = ctx.Err()) return Fail(*err);
  Result<const CurlApi*> loaded = Curl();
  if (!loaded) return Fail(loaded.error());
  const CurlApi& curl = **loaded;

  // The proxy first: one that cannot be used fails the request before anything is sent.
  Result<std::optional<Proxy>> proxy = ChooseProxy(proxy_env_, req.url);
  if (!proxy) return Fail(proxy.error());

  // What the handle points at and runs on is made before it, so that the handle goes first:
  // the exchange its callbacks fill, the lists of the request, and the connections, from the
  // pool, which go back to it once the handle is gone.
  Transfer t;
  t.req = &req;
  t.ctx = &ctx;
  const SList headers = HeaderList(curl, req.headers);
  const SList resolve = ResolveList(curl, options_.resolve);
  const Lease connections = Take();
  if (!connections) return Fail(errors::New("cannot make an HTTP connection pool"));
  // A handle of its own, so that nothing of an earlier answer is left in it for this one's
  // to meet: libcurl 7.88 unfolds a folded first header line onto the previous transfer's
  // last header, which a reset handle still points at after freeing it.
  const EasyHandle handle(curl.easy_init(), curl.easy_cleanup);
  if (!handle) return Fail(errors::New("cannot make an HTTP transfer handle"));
  CURL* h = handle.get();

  curl_blob roots{roots_.data(), roots_.size(), CURL_BLOB_NOCOPY};
  const SetOption set{curl, h};
  SetRequest(set, req, headers.get(), resolve.get());
  SetCallbacks(set, t);
  SetRoots(set, &roots, req, *proxy);
  SetProxy(set, *proxy);
  SetBody(set, req, t);
  SetDeadline(set, ctx);

  const CURLcode rc = Perform(curl, connections->multi.get(), h);
  HttpResponse resp = ResponseOf(curl, h, req, t);
  long connects = -1;  // new connections the transfer made: none on a reused one
  curl.easy_getinfo(h, CURLINFO_NUM_CONNECTS, &connects);
  unanswered = rc == CURLE_SEND_ERROR && connects == 0 && !req.fresh_connection && !t.head_begun &&
               !t.reader_error && !ctx.Err();
  // The connection stays in the pool's cache; the handle leaves it.
  curl.multi_remove_handle(connections->multi.get(), h);

  if (rc == CURLE_OK || (t.body_stopped && t.final_head)) return resp;
  const Error err = TransferError(curl, rc, t, ctx);
  // A final answer whose head arrived is the result, with the error that cut its body short.
  if (t.final_head && !t.reader_error) {
    resp.body_error = err;
    return resp;
  }
  return Fail(err);
}

Result<HttpResponse> HttpClient::Do(const CallContext& ctx, const HttpRequest& req) {
  if (!req.follow_redirects) return Send(ctx, req);
  Result<const CurlApi*> loaded = Curl();
  if (!loaded) return Fail(loaded.error());
  const std::string first_origin = OriginOf(req.url);
  HttpRequest hop = req;
  for (long redirects = 0;; ++redirects) {
    Result<HttpResponse> resp = Send(ctx, hop);
    if (!resp) return resp;
    const std::optional<std::string> location = RedirectLocation(*resp);
    if (!location) return resp;
    const bool to_get = RedirectsToGet(resp->status, hop.method);
    // A streamed body has been read: it cannot be sent again.
    if (!to_get && hop.body_reader) return resp;
    if (resp->body_error) return Fail(*resp->body_error);
    if (redirects == kMaxRedirects) {
      return Fail(Errorf("stopped after {} redirects", kMaxRedirects));
    }
    Result<std::string> next = RedirectTarget(**loaded, hop.url, *location);
    if (!next) return Fail(next.error());
    FollowTo(hop, *std::move(next), to_get, first_origin);
  }
}

std::shared_ptr<HttpClient> DefaultHttpClient() {
  static const std::shared_ptr<HttpClient> c = std::make_shared<HttpClient>();
  return c;
}

Result<URL> ParseURL(const std::string& url, bool any_scheme) {
  Result<const CurlApi*> loaded = Curl();
  if (!loaded) return Fail(loaded.error());
  const CurlApi& curl = **loaded;
  const UrlHandle u(curl.url(), curl.url_cleanup);
  if (!u) return Fail(errors::New("out of memory"));
  const unsigned int flags = any_scheme ? CURLU_NON_SUPPORT_SCHEME : 0;
  if (CURLUcode rc = curl.url_set(u.get(), CURLUPART_URL, url.c_str(), flags); rc != CURLUE_OK) {
    return Fail(errors::New(curl.url_strerror(rc)));
  }
  URL parts;
  parts.scheme = Text(curl, u.get(), CURLUPART_SCHEME);
  parts.host = Text(curl, u.get(), CURLUPART_HOST);
  parts.port = Text(curl, u.get(), CURLUPART_PORT);
  parts.path = Text(curl, u.get(), CURLUPART_PATH);
  return parts;
}

Result<std::string> WithPath(const std::string& url, const std::string& path) {
  Result<const CurlApi*> loaded = Curl();
  if (!loaded) return Fail(loaded.error());
  return SetURLPart(**loaded, url, CURLUPART_PATH, path, 0);
}

}  // namespace vexlo::base::net
