#include "base/net/http.h"

#include <strings.h>

#include <algorithm>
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

std::string_view TrimBlanks(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() &&
         (s.back() == '\r' || s.back() == '\n' || s.back() == ' ' || s.back() == '\t')) {
    s.remove_suffix(1);
  }
  return s;
}

struct Transfer {
  const HttpRequest* req = nullptr;
  const CallContext* ctx = nullptr;
  // The answer being received; a new status line starts the next one (after an interim
  // answer).
  long status = 0;
  Headers headers;
  // The head of the final answer (not an interim one) has arrived.
  bool final_head = false;
  bool keep = true;
  std::string body;
  size_t body_read = 0;
  bool body_stopped = false;  // max_body reached: the transfer was ended on purpose
  std::optional<Error> reader_error;
};

size_t OnHeader(char* data, size_t size, size_t n, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const std::string_view line(data, size * n);
  if (line.starts_with("HTTP/")) {
    t->status = 0;
    t->headers.clear();
    t->final_head = false;
    t->body.clear();
    t->body_read = 0;
    const size_t sp = line.find(' ');
    if (sp != std::string_view::npos) {
      for (size_t i = sp + 1; i < line.size() && line[i] >= '0' && line[i] <= '9'; ++i) {
        t->status = t->status * 10 + (line[i] - '0');
      }
    }
    return size * n;
  }
  if (line == "\r\n" || line == "\n") {
    if (t->status >= 200) {
      t->final_head = true;
      t->keep = !t->req->keep_body || t->req->keep_body(t->status);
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

size_t OnRead(char* buf, size_t size, size_t n, void* user) {
  auto* t = static_cast<Transfer*>(user);
  Result<size_t> r = t->req->body_reader(buf, size * n);
  if (!r) {
    t->reader_error = r.error();
    return CURL_READFUNC_ABORT;
  }
  return *r;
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

Result<std::string> Text(const CurlApi& curl, CURLU* u, CURLUPart part) {
  char* v = nullptr;
  if (curl.url_get(u, part, &v, 0) != CURLUE_OK || v == nullptr) return std::string();
  std::string text = v;
  curl.free(v);
  return text;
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

bool IsFollowedStatus(long status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// `url` with `part` set to `value` (`flags` as curl_url_set takes them), whole again; the
// error is libcurl's reason alone.
Result<std::string> SetURLPart(const CurlApi& curl, const std::string& url, CURLUPart part,
                               const std::string& value, unsigned int flags) {
  auto fail = [&](CURLUcode rc) { return Fail(errors::New(curl.url_strerror(rc))); };
  std::unique_ptr<CURLU, decltype(curl.url_cleanup)> u(curl.url(), curl.url_cleanup);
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
  std::string out = raw;
  curl.free(raw);
  return out;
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

}  // namespace

errors::Status HttpClient::CheckProxy(const std::string& url) const {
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

HttpClient::~HttpClient() {
  if (idle_.empty()) return;
  Result<const CurlApi*> curl = Curl();
  for (void* h : idle_) (*curl)->easy_cleanup(static_cast<CURL*>(h));
}

void* HttpClient::Take() {
  {
    std::lock_guard lock(mu_);
    if (!idle_.empty()) {
      void* h = idle_.back();
      idle_.pop_back();
      return h;
    }
  }
  return (*Curl())->easy_init();
}

void HttpClient::Give(void* handle) {
  std::lock_guard lock(mu_);
  idle_.push_back(handle);
}

Result<HttpResponse> HttpClient::Send(const CallContext& ctx, const HttpRequest& req) {
  if (std::optional<Error> err = ctx.Err()) return Fail(*err);
  Result<const CurlApi*> loaded = Curl();
  if (!loaded) return Fail(loaded.error());
  const CurlApi& curl = **loaded;

  // The proxy first: one that cannot be used fails the request before anything is sent.
  Result<std::optional<Proxy>> chosen = ChooseProxy(proxy_env_, req.url);
  if (!chosen) return Fail(chosen.error());
  const std::optional<Proxy>& proxy = *chosen;

  CURL* h = static_cast<CURL*>(Take());
  if (h == nullptr) return Fail(errors::New("cannot make an HTTP transfer handle"));
  // A reset keeps the handle's open connections, which is what the pool is for.
  curl.easy_reset(h);

  Transfer t;
  t.req = &req;
  t.ctx = &ctx;
  char errbuf[CURL_ERROR_SIZE] = {};
  curl_slist* headers = nullptr;
  bool has_expect = false;
  for (const auto& [name, value] : req.headers) {
    if (strcasecmp(name.c_str(), "Expect") == 0) has_expect = true;
    // "Name;" is libcurl's spelling of a header sent with an empty value.
    const std::string line = value.empty() ? name + ";" : name + ": " + value;
    headers = curl.slist_append(headers, line.c_str());
  }
  // "Expect: 100-continue" costs a round trip (or a second's wait) per body.
  if (!has_expect) headers = curl.slist_append(headers, "Expect:");

  curl_slist* resolve = nullptr;
  for (const std::string& entry : options_.resolve) {
    resolve = curl.slist_append(resolve, entry.c_str());
  }

  auto set = [&](CURLoption option, auto value) { curl.easy_setopt(h, option, value); };
  set(CURLOPT_URL, req.url.c_str());
  set(CURLOPT_NOSIGNAL, 1L);
  set(CURLOPT_PROTOCOLS_STR, "http,https");
  set(CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  set(CURLOPT_ERRORBUFFER, errbuf);
  set(CURLOPT_USERAGENT, "vexlo");
  set(CURLOPT_ACCEPT_ENCODING, "");
  set(CURLOPT_HTTPHEADER, headers);
  if (resolve != nullptr) set(CURLOPT_RESOLVE, resolve);
  set(CURLOPT_HEADERFUNCTION, OnHeader);
  set(CURLOPT_HEADERDATA, static_cast<void*>(&t));
  set(CURLOPT_WRITEFUNCTION, OnBody);
  set(CURLOPT_WRITEDATA, static_cast<void*>(&t));
  set(CURLOPT_NOPROGRESS, 0L);
  set(CURLOPT_XFERINFOFUNCTION, OnProgress);
  set(CURLOPT_XFERINFODATA, static_cast<void*>(&t));
  // A proxy's answer to CONNECT is the proxy's, not the server's: it never reaches the
  // header callback, and a refused tunnel fails the transfer.
  set(CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
  if (req.fresh_connection) {
    set(CURLOPT_FRESH_CONNECT, 1L);
    set(CURLOPT_FORBID_REUSE, 1L);
  }
  if (req.peer_certificates) set(CURLOPT_CERTINFO, 1L);

  // The roots that gRPC connections trust too; none read: libcurl's own default.
  curl_blob roots_blob{roots_.data(), roots_.size(), CURL_BLOB_NOCOPY};
  if (!roots_.empty()) {
    set(CURLOPT_CAINFO_BLOB, &roots_blob);
    set(CURLOPT_CAPATH, static_cast<const char*>(nullptr));
  }

  // Our own proxy choice; the empty text keeps libcurl from reading the environment itself
  // (it would take ALL_PROXY and ignore an upper-case HTTP_PROXY). libcurl gets the address
  // without its user-info and the decoded credentials apart, so that it parses nothing of
  // ours and no text of its own can show the password. Its own NO_PROXY matching stays off
  // (the empty list: it would read NO_PROXY by rules of its own): the choice is made here, as
  // for gRPC connections, and for every hop of a redirect anew.
  const std::string proxy_address = proxy ? proxy->Address() : std::string();
  set(CURLOPT_PROXY, proxy_address.c_str());
  set(CURLOPT_NOPROXY, "");
  if (proxy && proxy->user) {
    set(CURLOPT_PROXYUSERNAME, proxy->user->c_str());
    set(CURLOPT_PROXYPASSWORD, proxy->password.value_or("").c_str());
  }
  if (!roots_.empty()) set(CURLOPT_PROXY_CAINFO_BLOB, &roots_blob);

  if (req.body_reader) {
    set(CURLOPT_POST, 1L);
    set(CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(-1));
    set(CURLOPT_READFUNCTION, OnRead);
    set(CURLOPT_READDATA, static_cast<void*>(&t));
    set(CURLOPT_UPLOAD_BUFFERSIZE, kUploadBufferSize);
  } else if (req.body) {
    set(CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(req.body->size()));
    set(CURLOPT_POSTFIELDS, req.body->data());
  } else {
    set(CURLOPT_HTTPGET, 1L);
  }
  const bool is_post = req.body_reader || req.body;
  if (req.method != (is_post ? "POST" : "GET")) set(CURLOPT_CUSTOMREQUEST, req.method.c_str());

  if (std::optional<CallContext::Clock::time_point> deadline = ctx.deadline()) {
    const auto left =
        std::chrono::ceil<std::chrono::milliseconds>(*deadline - CallContext::Clock::now());
    set(CURLOPT_TIMEOUT_MS, static_cast<long>(std::max<int64_t>(1, left.count())));
  }

  const CURLcode rc = curl.easy_perform(h);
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
  set(CURLOPT_HTTPHEADER, static_cast<curl_slist*>(nullptr));
  set(CURLOPT_RESOLVE, static_cast<curl_slist*>(nullptr));
  curl.slist_free_all(headers);
  curl.slist_free_all(resolve);
  Give(h);

  if (rc == CURLE_OK || (t.body_stopped && t.final_head)) return resp;
  std::optional<Error> err;
  if (t.reader_error) {
    err = t.reader_error;
  } else if (std::optional<Error> ctx_err = ctx.Err()) {
    err = ctx_err;
  } else if (rc == CURLE_OPERATION_TIMEDOUT && ctx.deadline()) {
    err = errors::DeadlineExceeded();
  } else {
    // libcurl's account may quote what the server sent.
    err = errors::New(
        base::text::EscapeControls(errbuf[0] != '\0' ? errbuf : curl.easy_strerror(rc)));
  }
  if (t.final_head && !t.reader_error) {
    resp.body_error = err;
    return resp;
  }
  return Fail(*err);
}

Result<HttpResponse> HttpClient::Do(const CallContext& ctx, const HttpRequest& req) {
  if (!req.follow_redirects) return Send(ctx, req);
  Result<const CurlApi*> loaded = Curl();
  if (!loaded) return Fail(loaded.error());
  const std::string first_origin = OriginOf(req.url);
  HttpRequest hop = req;
  for (long redirects = 0;; ++redirects) {
    Result<HttpResponse> resp = Send(ctx, hop);
    if (!resp || !IsFollowedStatus(resp->status)) return resp;
    const std::optional<std::string> location = resp->Header("Location");
    if (!location) return resp;
    const bool keeps_method = resp->status == 307 || resp->status == 308;
    const bool to_get = (hop.method == "POST" && !keeps_method) ||
                        (resp->status == 303 && hop.method != "GET" && hop.method != "HEAD");
    // A streamed body has been read: it cannot be sent again.
    if (!to_get && hop.body_reader) return resp;
    if (resp->body_error) return Fail(*resp->body_error);
    if (redirects == kMaxRedirects) {
      return Fail(Errorf("stopped after {} redirects", kMaxRedirects));
    }
    Result<std::string> next = RedirectTarget(**loaded, hop.url, *location);
    if (!next) return Fail(next.error());
    hop.url = std::move(*next);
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
}

std::shared_ptr<HttpClient> DefaultHttpClient() {
  static const std::shared_ptr<HttpClient> c = std::make_shared<HttpClient>();
  return c;
}

Result<URL> ParseURL(const std::string& url, bool any_scheme) {
  Result<const CurlApi*> loaded = Curl();
  if (!loaded) return Fail(loaded.error());
  const CurlApi& curl = **loaded;
  std::unique_ptr<CURLU, decltype(curl.url_cleanup)> u(curl.url(), curl.url_cleanup);
  if (!u) return Fail(errors::New("out of memory"));
  const unsigned int flags = any_scheme ? CURLU_NON_SUPPORT_SCHEME : 0;
  if (CURLUcode rc = curl.url_set(u.get(), CURLUPART_URL, url.c_str(), flags); rc != CURLUE_OK) {
    return Fail(errors::New(curl.url_strerror(rc)));
  }
  URL parts;
  parts.scheme = *Text(curl, u.get(), CURLUPART_SCHEME);
  parts.host = *Text(curl, u.get(), CURLUPART_HOST);
  parts.port = *Text(curl, u.get(), CURLUPART_PORT);
  parts.path = *Text(curl, u.get(), CURLUPART_PATH);
  return parts;
}

Result<std::string> WithPath(const std::string& url, const std::string& path) {
  Result<const CurlApi*> loaded = Curl();
  if (!loaded) return Fail(loaded.error());
  return SetURLPart(**loaded, url, CURLUPART_PATH, path, 0);
}

}  // namespace vexlo::base::net
