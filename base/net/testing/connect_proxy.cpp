/*
 * Runs a small CONNECT proxy on blocking sockets and threads. One thread accepts clients and
 * starts a Tunnel thread for each, which reads the request head, records it, and then either
 * answers and waits for the client to leave or relays bytes both ways. The records are shared with
 * the test's thread under mu_. Accepting, draining and relaying wake at least every 100 ms to look
 * at stop_, which the destructor sets before joining.
 */
#include "base/net/testing/connect_proxy.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cctype>

#include "base/net/testing/loopback.h"

namespace vexlo::base::net::testing {

ConnectProxy::ConnectProxy(Options options) : options_(std::move(options)) {
  // Sets port_ before the thread starts, so Url() is usable as soon as the constructor returns.
  listener_ = ListenOnLoopback(8, port_);
  thread_ = std::thread([this] { Serve(); });
}

ConnectProxy::~ConnectProxy() {
  stop_ = true;
  ::shutdown(listener_, SHUT_RDWR);
  // The accepting thread must end first: it appends to tunnels_, which the loop below walks
  // without a lock.
  thread_.join();
  for (auto& t : tunnels_) t.join();
  ::close(listener_);
}

std::string ConnectProxy::Url() const { return "http://127.0.0.1:" + std::to_string(port_); }

std::vector<std::string> ConnectProxy::requests() {
  std::lock_guard lock(mu_);
  std::vector<std::string> lines;
  for (const Request& r : requests_) lines.push_back(r.line);
  return lines;
}

std::vector<ConnectProxy::Request> ConnectProxy::tunnels() {
  std::lock_guard lock(mu_);
  return requests_;
}

namespace {

// The value of the header `name` (given in lower case) in a request head, "" when absent.
std::string HeaderValue(const std::string& head, const std::string& name) {
  size_t at = head.find("\r\n");
  while (at != std::string::npos && at + 2 < head.size()) {
    // Each turn starts at the line break before a header, so the request line is passed over; the
    // empty line that ends the head has no colon and matches nothing.
    const size_t end = head.find("\r\n", at + 2);
    const std::string line = head.substr(at + 2, end - at - 2);
    const size_t colon = line.find(':');
    std::string key = line.substr(0, colon);
    for (char& c : key) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (colon != std::string::npos && key == name) {
      size_t v = colon + 1;
      while (v < line.size() && line[v] == ' ') ++v;
      return line.substr(v);
    }
    at = end;
  }
  return "";
}

}  // namespace

void ConnectProxy::Serve() {
  while (!stop_) {
    pollfd p{listener_, POLLIN, 0};
    if (::poll(&p, 1, 100) <= 0) continue;
    const int client = ::accept(listener_, nullptr, nullptr);
    if (client < 0) continue;
    tunnels_.emplace_back([this, client] { Tunnel(client); });
  }
}

void ConnectProxy::Tunnel(int client) {
  std::string head;
  // Read one byte at a time so that nothing past the empty line is consumed: what the client sends
  // next belongs to the tunnel and must still be in the socket for the relay.
  char c;
  while (head.find("\r\n\r\n") == std::string::npos && ::read(client, &c, 1) == 1) head += c;
  const std::string authorization = HeaderValue(head, "proxy-authorization");
  {
    std::lock_guard lock(mu_);
    // Recorded before the credentials are checked, so refused requests are listed too.
    requests_.push_back({head.substr(0, head.find("\r\n")), authorization});
  }
  const bool refused = !options_.authorization.empty() && authorization != options_.authorization;
  if (!options_.tunnel || refused) {
    const std::string answer =
        refused ? "HTTP/1.1 407 Proxy Authentication Required\r\n"
                  "Proxy-Authenticate: Basic realm=\"test\"\r\nContent-Length: 0\r\n\r\n"
                : options_.answer;
    (void)!::write(client, answer.data(), answer.size());
    // An orderly end: no reset that could overtake the answer.
    ::shutdown(client, SHUT_WR);
    // Reads and drops what the client still sends until it closes, since closing a socket with
    // unread data would send a reset.
    char buf[4096];
    pollfd p{client, POLLIN, 0};
    while (!stop_) {
      const int ready = ::poll(&p, 1, 100);
      if (ready < 0 || (ready > 0 && ::read(client, buf, sizeof buf) <= 0)) break;
    }
    ::close(client);
    return;
  }
  const int upstream = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(static_cast<uint16_t>(options_.target_port));
  if (::connect(upstream, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
    (void)!::write(client, options_.answer.data(), options_.answer.size());
    pollfd p[2] = {{client, POLLIN, 0}, {upstream, POLLIN, 0}};
    char buf[16384];
    while (!stop_ && ::poll(p, 2, 100) >= 0) {
      bool done = false;
      for (int i = 0; i < 2; ++i) {
        if (!p[i].revents) continue;
        const ssize_t n = ::read(p[i].fd, buf, sizeof buf);
        // 1 - i is the other end: what is read from the client (0) goes to upstream (1), and the
        // reverse. End of stream, an error or a short write on either side ends both directions.
        if (n <= 0 || ::write(p[1 - i].fd, buf, static_cast<size_t>(n)) != n) done = true;
      }
      if (done) break;
    }
  }
  ::close(upstream);
  ::close(client);
}

}  // namespace vexlo::base::net::testing
