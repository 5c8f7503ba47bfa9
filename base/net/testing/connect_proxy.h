// A test HTTP proxy on 127.0.0.1 that serves CONNECT: it records each request for a tunnel
// (its request line and Proxy-Authorization header), answers with a given head and, when
// asked to, connects the tunnel to a port on 127.0.0.1 whatever host the request names. It
// can require basic authentication: a request without the expected credentials is answered
// 407 and closed.
//
//   ConnectProxy tunnel({.target_port = server_port});
//   ConnectProxy refusing({.answer = "HTTP/1.1 403 Forbidden\r\n\r\n", .tunnel = false});
//   ConnectProxy guarded({.target_port = server_port, .authorization = "Basic dTpw"});
//   setenv("HTTPS_PROXY", tunnel.Url().c_str(), 1);
#pragma once

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace vexlo::base::net::testing {

class ConnectProxy {
 public:
  struct Options {
    int target_port = 0;
    // What the proxy answers to each CONNECT.
    std::string answer = "HTTP/1.1 200 Connection established\r\n\r\n";
    // Relay the tunnel to target_port after the answer; otherwise close it.
    bool tunnel = true;
    // When set, the value that the Proxy-Authorization header must have ("Basic ...").
    std::string authorization = {};
  };

  // One request for a tunnel.
  struct Request {
    std::string line;           // "CONNECT host:port HTTP/1.1"
    std::string authorization;  // the Proxy-Authorization header's value, "" when absent
  };

  explicit ConnectProxy(Options options);
  ~ConnectProxy();
  ConnectProxy(const ConnectProxy&) = delete;
  ConnectProxy& operator=(const ConnectProxy&) = delete;

  int port() const { return port_; }
  // "http://127.0.0.1:<port>"
  std::string Url() const;
  // The request line of each CONNECT so far ("CONNECT host:port HTTP/1.1").
  std::vector<std::string> requests();
  // Every request so far, in order.
  std::vector<Request> tunnels();

 private:
  void Serve();
  void Tunnel(int client);

  Options options_;
  int listener_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::thread thread_;
  std::vector<std::thread> tunnels_;  // touched by the accepting thread only, then joined
  std::mutex mu_;
  std::vector<Request> requests_;
};

}  // namespace vexlo::base::net::testing
