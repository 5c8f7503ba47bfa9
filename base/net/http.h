// The program's HTTP client, over libcurl (loaded when the first request needs it, see
// base/net/curl.h). Every HTTP request of the program goes through it — the HTTP intake
// client and the connectivity probes — so that they all behave alike:
//   - no overall time limit: the call context's deadline and cancellation bound each request;
//   - proxies from HTTPS_PROXY, HTTP_PROXY and NO_PROXY in either case (base/net/proxy.h); a
//     proxy's answer to CONNECT is never taken for the server's, and a refused tunnel is the
//     request's failure;
//   - TLS verified against the roots of base/net/roots.h (SSL_CERT_FILE, SSL_CERT_DIR), as
//     the gRPC connections are;
//   - http and https only, no "Expect: 100-continue", compressed answers accepted and
//     decoded;
//   - redirects followed here, not by libcurl, when a request asks for it: each hop is a
//     request of its own, with its own proxy choice;
//   - a new libcurl handle for every request (nothing of one answer is left for the next);
//     open connections are kept in a pool of connection caches, one per request in flight,
//     and reused across requests and threads;
//   - a request that meets the close of a reused connection before any answer (a server may
//     close an idle connection at any time, with or without "Connection: close") goes again
//     on a new connection, its streamed body rewound: libcurl sends it again itself when the
//     close shows while it waits for the answer, and the client does it once itself when the
//     close breaks the sending of the request. A request that got any part of an answer never
//     goes again.
//
//   auto http = DefaultHttpClient();
//   Result<HttpResponse> r = http->Do(ctx, {.method = "POST", .url = u, .body = json});
//   if (!r) return Fail(r.error());        // no answer: transport failure, deadline, ...
//   if (r->status != 200) ...
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/context/context.h"
#include "base/errors/errors.h"
#include "base/net/proxy.h"

namespace vexlo::base::net {

using Headers = std::vector<std::pair<std::string, std::string>>;

struct HttpRequest {
  std::string method = "GET";
  std::string url;
  // Sent in this order; a header with an empty value is sent empty. "User-Agent" replaces
  // the client's own ("vexlo").
  Headers headers;
  // A body of known length ...
  std::optional<std::string_view> body;
  // ... or one streamed without announcing its length (chunked on HTTP/1.1): fills up to n
  // bytes, returns how many, 0 at the end. Called on the thread that runs Do.
  std::function<Result<size_t>(char* buf, size_t n)> body_reader;
  // Puts the streamed body back at its start, so that the request can go again when a reused
  // connection turns out closed before any answer (see the top); its error fails the request.
  // Unset: such a request fails once part of its body has been read.
  std::function<Status()> body_rewind;
  // Follow the redirects of 301, 302, 303, 307 and 308 answers with a Location, at most
  // kMaxRedirects, to http and https URLs only; a relative Location is taken against the URL
  // that answered. 301 and 302 turn a POST, 303 any method but HEAD, into a GET without body;
  // 307 and 308 keep the method and the body (a streamed body cannot be sent again: an
  // answer that would send it again is the answer). "Authorization" and "Cookie" are dropped once a
  // hop leaves the scheme, host and port of `url`. The answer is the last one.
  bool follow_redirects = false;
  // Whether the body of an answer with this status is kept; unset: always kept.
  std::function<bool(long status)> keep_body;
  // Read at most this many bytes of the answer's body, then close it (no error:
  // HttpResponse::body_cut says so).
  std::optional<size_t> max_body;
  // Keep at most this many bytes of a kept body; the rest is read (up to max_body) and only
  // counted (HttpResponse::body_size).
  std::optional<size_t> max_kept;
  // A connection of its own, closed afterwards (for requests that inspect the connection).
  bool fresh_connection = false;
  // Gather the certificates that the server presented (HttpResponse::peer_certificates).
  bool peer_certificates = false;
};

struct HttpResponse {
  long status = 0;
  // The headers of the final answer, in their order, values without surrounding blanks.
  Headers headers;
  std::string body;
  // How many bytes of the final answer's body were read, kept or not.
  size_t body_size = 0;
  // The final answer's status and headers arrived but its body could not be read to its end.
  std::optional<Error> body_error;
  // The body went on past HttpRequest::max_body: `body` holds what came before that point.
  bool body_cut = false;
  // Whether the final answer came over TLS, and when asked for, the certificates its server
  // presented as PEM, the leaf first.
  bool tls = false;
  std::vector<std::string> peer_certificates;

  // The value of the first header named `name` (any letter case), if any.
  std::optional<std::string> Header(std::string_view name) const;
};

inline constexpr long kMaxRedirects = 10;

class HttpClient {
 public:
  struct Options {
    // Where the proxy and root-certificate variables are read (once, when the client is
    // made); the process environment when unset.
    Getenv getenv;
    // Names that are resolved without asking DNS: "host:port:address" entries, as
    // CURLOPT_RESOLVE takes them (tests reach made-up names on loopback this way).
    std::vector<std::string> resolve;
  };

  explicit HttpClient(Options options = {});
  ~HttpClient();
  HttpClient(const HttpClient&) = delete;
  HttpClient& operator=(const HttpClient&) = delete;

  // Sends one request (and those of its redirects) and reads its answer. Fails when no answer
  // arrives: the call context's own error once it has ended, the body reader's error when
  // that failed, a redirect that cannot be followed, else libcurl's account of the failure
  // (also when libcurl cannot be loaded). The call context's deadline bounds the whole
  // exchange, redirects included.
  Result<HttpResponse> Do(const base::context::CallContext& ctx, const HttpRequest& req);

  // Fails as Do would, before sending anything, when the proxy that a request to `url`
  // follows cannot be used (base/net/proxy.h); a URL that does not parse passes.
  Status CheckProxy(const std::string& url) const;

 private:
  // A connection cache: a libcurl multi handle, which keeps the connections of the requests
  // that ran on it open for the next ones (defined in http.cpp).
  struct Connections;
  // Puts a connection cache taken from the pool back into it.
  struct GiveBack {
    HttpClient* client;
    void operator()(Connections* connections) const;
  };
  // A connection cache taken from the pool, back in it when this goes.
  using Lease = std::unique_ptr<Connections, GiveBack>;

  // One request to req.url, no redirect followed; sent once more on a new connection when the
  // reused one broke it before any answer.
  Result<HttpResponse> Send(const base::context::CallContext& ctx, const HttpRequest& req);
  // One exchange of Send; `unanswered` says that it failed on a reused connection that broke
  // the sending of the request, before any part of an answer.
  Result<HttpResponse> SendOnce(const base::context::CallContext& ctx, const HttpRequest& req,
                                bool& unanswered);
  // A connection cache from the pool, or a new one; null when none can be made.
  Lease Take();

  Options options_;
  ProxyEnv proxy_env_;
  std::string roots_;  // read when the client is made
  std::mutex mu_;
  std::vector<std::unique_ptr<Connections>> idle_;  // connection caches not in use
};

// The process-wide default client.
std::shared_ptr<HttpClient> DefaultHttpClient();

// The parts of a URL, as libcurl's URL parser reads it (scheme lower case, port empty when the
// URL names none, path at least "/").
struct URL {
  std::string scheme, host, port, path;
};
// Parses an absolute URL of a scheme that libcurl knows (of any scheme with `any_scheme`);
// the error is the parser's reason alone, so that a caller can show the URL its own way (a
// signed URL without its query).
Result<URL> ParseURL(const std::string& url, bool any_scheme = false);
// `url` with its path replaced by `path`; fails as ParseURL does.
Result<std::string> WithPath(const std::string& url, const std::string& path);

}  // namespace vexlo::base::net
