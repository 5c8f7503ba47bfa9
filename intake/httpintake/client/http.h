// The HTTP client that the intake client sends its requests with: libcurl underneath, one
// easy handle per request in flight, reused (with their open connections) across requests and
// threads.
//
// It behaves as the platform's default client: no overall time limit (the call context's
// deadline and cancellation bound each request), proxies from HTTPS_PROXY, HTTP_PROXY and
// NO_PROXY in either case (see base/net/proxy.h), TLS verified against the system's root
// certificates, http and https only (also for redirects), no "Expect: 100-continue".
//
//   auto http = DefaultHttpClient();
//   Result<HttpResponse> r = http->Do(ctx, {.method = "POST", .url = u, .body = json});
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

namespace vexlo::intake::httpintake::client {

struct HttpRequest {
  std::string method = "GET";
  std::string url;
  // Sent in this order; a header with an empty value is sent empty.
  std::vector<std::pair<std::string, std::string>> headers;
  // A body of known length ...
  std::optional<std::string_view> body;
  // ... or one streamed without announcing its length (chunked on HTTP/1.1): fills up to n
  // bytes, returns how many, 0 at the end. Called on the thread that runs Do.
  std::function<Result<size_t>(char* buf, size_t n)> body_reader;
  bool follow_redirects = false;
  // Whether the body of an answer with this status is kept; the body is skipped otherwise.
  // Unset: always kept.
  std::function<bool(long status)> keep_body;
};

struct HttpResponse {
  long status = 0;
  std::string body;
  // The answer's status and headers arrived but its body could not be read to its end.
  std::optional<Error> body_error;
};

class HttpClient {
 public:
  struct Options {
    // Where the proxy variables are read; the process environment when unset.
    base::net::Getenv getenv;
  };

  explicit HttpClient(Options options = {});
  ~HttpClient();
  HttpClient(const HttpClient&) = delete;
  HttpClient& operator=(const HttpClient&) = delete;

  // Sends one request and reads its answer. Fails when no answer arrives: the call context's
  // own error once it has ended, the body reader's error when that failed, else libcurl's
  // account of the failure.
  Result<HttpResponse> Do(const base::context::CallContext& ctx, const HttpRequest& req);

 private:
  void* Take();
  void Give(void* handle);

  Options options_;
  base::net::ProxyEnv proxy_env_;
  std::mutex mu_;
  std::vector<void*> idle_;
};

// The process-wide default client.
std::shared_ptr<HttpClient> DefaultHttpClient();

}  // namespace vexlo::intake::httpintake::client
