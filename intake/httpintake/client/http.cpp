/*
 * Sends one HTTP request at a time per libcurl handle and turns the outcome into a response or an
 * error. Do takes a handle from a mutex-guarded pool, sets it up from the request, runs it and
 * puts it back, so that later requests can reuse its connections. While libcurl runs, its
 * callbacks share one Transfer on the stack of Do: they parse the status, collect the body, feed
 * the upload and watch the call context. Do then reads the Transfer to decide which error to
 * report.
 */
#include "intake/httpintake/client/http.h"

#include <curl/curl.h>

#include <chrono>
#include <cstring>

namespace vexlo::intake::httpintake::client {
namespace {

using base::context::CallContext;

// libcurl's upload buffer: how much of a streamed body one read asks for (its maximum, 2 MiB,
// which moves a loopback upload fastest).
constexpr long kUploadBufferSize = 2 << 20;

// Has to run before the first handle is made, which is why the constructor calls it; call_once
// lets several clients be constructed on different threads.
void GlobalInit() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct Transfer {
  const HttpRequest* req = nullptr;
  const CallContext* ctx = nullptr;
  long status = 0;
  bool headers_done = false;
  bool keep = true;
  std::string body;
  std::optional<Error> reader_error;
};

// libcurl passes one header line per call, the status line and the closing blank line included.
// For "HTTP/1.1 307 X" the status grows 3, 30, 307. An interim 100 stays below 200, so its blank
// line does not count as the end of the headers.
size_t OnHeader(char* data, size_t size, size_t n, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const std::string_view line(data, size * n);
  if (line.starts_with("HTTP/")) {
    // A new answer begins: an interim one, or the next one after a redirect.
    t->status = 0;
    t->headers_done = false;
    t->body.clear();
    const size_t sp = line.find(' ');
    if (sp != std::string_view::npos) {
      for (size_t i = sp + 1; i < line.size() && line[i] >= '0' && line[i] <= '9'; ++i) {
        t->status = t->status * 10 + (line[i] - '0');
      }
    }
  } else if ((line == "\r\n" || line == "\n") && t->status >= 200) {
    t->headers_done = true;
    // Decided before the body arrives; without a keep_body function every body is kept.
    t->keep = !t->req->keep_body || t->req->keep_body(t->status);
  }
  return size * n;
}

// An unwanted body is still reported as consumed, because a smaller count would make libcurl abort
// the transfer.
size_t OnBody(char* data, size_t size, size_t n, void* user) {
  auto* t = static_cast<Transfer*>(user);
  if (t->keep) t->body.append(data, size * n);
  return size * n;
}

// A result of 0 ends the body. An error is stored here because libcurl itself would only report
// that a callback aborted.
size_t OnRead(char* buf, size_t size, size_t n, void* user) {
  auto* t = static_cast<Transfer*>(user);
  Result<size_t> r = t->req->body_reader(buf, size * n);
  if (!r) {
    t->reader_error = r.error();
    return CURL_READFUNC_ABORT;
  }
  return *r;
}

// A nonzero result stops the transfer, which is how cancelling the context interrupts a running
// request.
int OnProgress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto* t = static_cast<Transfer*>(user);
  return t->ctx->Err() ? 1 : 0;
}

struct UrlParts {
  std::string scheme, host, port;
};

std::optional<UrlParts> Parts(const std::string& url) {
  CURLU* u = curl_url();
  if (u == nullptr) return std::nullopt;
  std::optional<UrlParts> out;
  if (curl_url_set(u, CURLUPART_URL, url.c_str(), 0) == CURLUE_OK) {
    out.emplace();
    auto get = [&](CURLUPart part, std::string& into) {
      char* v = nullptr;
      if (curl_url_get(u, part, &v, 0) == CURLUE_OK && v != nullptr) into = v;
      curl_free(v);
    };
    get(CURLUPART_SCHEME, out->scheme);
    get(CURLUPART_HOST, out->host);
    get(CURLUPART_PORT, out->port);
  }
  curl_url_cleanup(u);
  return out;
}

}  // namespace

HttpClient::HttpClient(Options options) : options_(std::move(options)) {
  GlobalInit();
  proxy_env_ = base::net::ProxyEnvFrom(options_.getenv);
}

// Frees idle handles only; one in use by Do is not in the list, so the client must outlive its
// running calls.
HttpClient::~HttpClient() {
  for (void* h : idle_) curl_easy_cleanup(static_cast<CURL*>(h));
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
  return curl_easy_init();
}

void HttpClient::Give(void* handle) {
  std::lock_guard lock(mu_);
  idle_.push_back(handle);
}

Result<HttpResponse> HttpClient::Do(const CallContext& ctx, const HttpRequest& req) {
  if (std::optional<Error> err = ctx.Err()) return Fail(*err);

  CURL* h = static_cast<CURL*>(Take());
  if (h == nullptr) return Fail(errors::New("cannot make an HTTP transfer handle"));
  // A reset keeps the handle's open connections, which is what the pool is for.
  curl_easy_reset(h);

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
    headers = curl_slist_append(headers, line.c_str());
  }
  // "Expect: 100-continue" costs a round trip (or a second's wait) per body.
  if (!has_expect) headers = curl_slist_append(headers, "Expect:");

  curl_easy_setopt(h, CURLOPT_URL, req.url.c_str());
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, errbuf);
  curl_easy_setopt(h, CURLOPT_USERAGENT, "vexlo");
  // The empty text offers every encoding libcurl was built with, and libcurl decodes the answer
  // before OnBody sees it.
  curl_easy_setopt(h, CURLOPT_ACCEPT_ENCODING, "");
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, OnHeader);
  curl_easy_setopt(h, CURLOPT_HEADERDATA, &t);
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, OnBody);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &t);
  curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, OnProgress);
  curl_easy_setopt(h, CURLOPT_XFERINFODATA, &t);
  // Otherwise a 3xx answer is returned to the caller as it is.
  if (req.follow_redirects) {
    curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(h, CURLOPT_MAXREDIRS, 10L);
  }

  // Our own proxy choice; the empty text keeps libcurl from reading the environment itself
  // (it would take ALL_PROXY and ignore an upper-case HTTP_PROXY).
  std::string proxy;
  if (std::optional<UrlParts> p = Parts(req.url)) {
    if (auto chosen = base::net::ProxyFor(proxy_env_, p->scheme, p->host, p->port)) {
      proxy = *chosen;
    }
  }
  curl_easy_setopt(h, CURLOPT_PROXY, proxy.c_str());
  if (!proxy.empty() && !proxy_env_.no_proxy.empty()) {
    curl_easy_setopt(h, CURLOPT_NOPROXY, proxy_env_.no_proxy.c_str());
  }

  if (req.body_reader) {
    curl_easy_setopt(h, CURLOPT_POST, 1L);
    // -1 means the size is unknown; the body ends when the reader returns 0.
    curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(-1));
    curl_easy_setopt(h, CURLOPT_READFUNCTION, OnRead);
    curl_easy_setopt(h, CURLOPT_READDATA, &t);
    curl_easy_setopt(h, CURLOPT_UPLOAD_BUFFERSIZE, kUploadBufferSize);
  } else if (req.body) {
    // The explicit size allows NUL bytes and an empty body. libcurl does not copy the data, so
    // req.body must stay unchanged until the transfer ends.
    curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(req.body->size()));
    curl_easy_setopt(h, CURLOPT_POSTFIELDS, req.body->data());
  }
  const bool is_post = req.body_reader || req.body;
  // libcurl picks POST or GET by itself from the presence of a body; any other method, such as PUT
  // with a body, needs the override.
  if (req.method != (is_post ? "POST" : "GET")) {
    curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, req.method.c_str());
  }

  if (std::optional<CallContext::Clock::time_point> deadline = ctx.deadline()) {
    const auto left =
        std::chrono::ceil<std::chrono::milliseconds>(*deadline - CallContext::Clock::now());
    // Zero would mean no timeout to libcurl, so 0.4 ms left is rounded up to 1, and a deadline
    // that has just passed also gives 1.
    curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(std::max<int64_t>(1, left.count())));
  }

  const CURLcode rc = curl_easy_perform(h);
  // The handle goes back to the pool and must not keep a pointer to the freed list.
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, nullptr);
  curl_slist_free_all(headers);
  Give(h);

  HttpResponse resp;
  resp.status = t.status;
  resp.body = std::move(t.body);
  if (rc == CURLE_OK) return resp;
  std::optional<Error> err;
  // The most specific cause wins: the reader's error, then the context's, then libcurl's. The
  // timeout has its own branch because libcurl's timer may fire just before the context reports
  // its deadline.
  if (t.reader_error) {
    err = t.reader_error;
  } else if (std::optional<Error> ctx_err = ctx.Err()) {
    err = ctx_err;
  } else if (rc == CURLE_OPERATION_TIMEDOUT && ctx.deadline()) {
    err = errors::DeadlineExceeded();
  } else {
    err = errors::New(errbuf[0] != '\0' ? std::string(errbuf) : curl_easy_strerror(rc));
  }
  // Once the headers are in, the caller still gets the status and the partial body: a 500 cut off
  // midway returns status 500 with body_error set. A reader error fails the call regardless.
  if (t.headers_done && !t.reader_error) {
    resp.body_error = err;
    return resp;
  }
  return Fail(*err);
}

std::shared_ptr<HttpClient> DefaultHttpClient() {
  static const std::shared_ptr<HttpClient> c = std::make_shared<HttpClient>();
  return c;
}

}  // namespace vexlo::intake::httpintake::client
