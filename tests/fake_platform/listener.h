// One address of the fake platform: a TCP listener on 127.0.0.1 (ephemeral port) that serves
// gRPC and HTTP/1.1 on the same port, in plaintext and, when given a TLS context, in TLS.
//
// Each connection is told apart by its first bytes: a TLS record starts TLS (the certificate
// of the context), then the HTTP/2 connection preface sends the connection to the gRPC server
// behind the listener (a plaintext server on 127.0.0.1, bytes relayed both ways) and anything
// else is read as HTTP/1.1 requests for the HTTP handler. This is what the platform's public
// addresses do: the web application's address answers both the browser and the gRPC client.
//
// The HTTP side is small on purpose and does what the clients do: Content-Length and chunked
// request bodies, "Expect: 100-continue", keep-alive. A request's body is read whole before the
// handler runs, unless `Config::stream_body` picks the request: its handler then takes the body
// piece by piece as it arrives (`HttpRequest::body_stream`), so that a large upload is never
// held twice. The handler's answer can misbehave on request: wait, drop the connection, send
// the body slowly or stall in the middle of it.
//
//   Listener::Config config;
//   config.grpc_backend_port = server_port;
//   config.http = [](const HttpRequest& r) { return HttpResponse{.status = 404}; };
//   auto listener = Listener::Open(std::move(config));
//   std::string addr = fmt::format("127.0.0.1:{}", (*listener)->Port());
#pragma once

#include <openssl/ssl.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "base/errors/errors.h"
#include "tests/fake_platform/delivery.h"

namespace vexlo::tests::fake_platform {

using Headers = std::vector<std::pair<std::string, std::string>>;

// The body of a request as it arrives, de-chunked.
class BodyStream {
 public:
  // The next piece of the body, valid until the next call; empty at the end of the body, or
  // when the connection failed first (then Failed()).
  virtual std::string_view Next() = 0;
  virtual bool Failed() const = 0;

 protected:
  ~BodyStream() = default;
};

struct HttpRequest {
  std::string method;  // "POST"
  std::string target;  // "/signed/7?sig=ab", as sent
  std::string path;    // "/signed/7"
  std::string query;   // "sig=ab"
  Headers headers;     // names in lower case, in the order received
  std::string body;    // de-chunked; empty when the body streams
  bool tls = false;    // arrived over TLS
  // Set while the handler runs when the body streams (Config::stream_body); what the handler
  // leaves unread is read and dropped after it returns.
  BodyStream* body_stream = nullptr;
  // The first value of a header (name in any case), empty when absent.
  std::string Header(std::string_view name) const;
};

struct HttpResponse {
  int status = 200;
  Headers headers;
  std::string body;
  Delivery delivery{};  // how the answer is sent; all off by default
};

using HttpHandler = std::function<HttpResponse(const HttpRequest&)>;

class Listener {
 public:
  struct Config {
    int grpc_backend_port = 0;  // relay HTTP/2 to this plaintext gRPC server; 0: none
    HttpHandler http;           // HTTP/1.x requests; none: every request gets 404
    // Requests (seen by their head) whose body the handler takes as it arrives; none: all
    // bodies are read whole first.
    std::function<bool(const HttpRequest&)> stream_body;
    SSL_CTX* tls = nullptr;  // accept TLS too; the caller keeps it alive
    std::string via;         // value of the "Via" header on every HTTP answer; empty: none
  };

  static Result<std::unique_ptr<Listener>> Open(Config config);
  ~Listener();
  Listener(const Listener&) = delete;
  Listener& operator=(const Listener&) = delete;

  int Port() const { return port_; }

  // From now on, answer every HTTP/2 stream of new connections with `answer` instead of
  // relaying to the gRPC server; an answer of status 0 relays again.
  void SetHttp2Answer(Http2Answer answer) {
    std::lock_guard lock(mu_);
    h2_answer_ = std::move(answer);
  }

  // Stops accepting, closes every connection and waits for their threads. Idempotent.
  void Stop();

  // Waits for `d` unless the listener stops first; true when it stopped.
  bool WaitStop(std::chrono::milliseconds d);

 private:
  explicit Listener(Config config) : config_(std::move(config)) {}
  void AcceptLoop();
  void Serve(int fd);
  void Track(int fd);
  void Untrack(int fd);

  Config config_;
  int listen_fd_ = -1;
  int port_ = 0;
  std::thread acceptor_;

  std::mutex mu_;
  Http2Answer h2_answer_;  // under mu_
  std::condition_variable cv_;
  bool stopping_ = false;
  int active_ = 0;     // connection threads still running
  std::set<int> fds_;  // open sockets, shut down on Stop
};

}  // namespace vexlo::tests::fake_platform
