#include "base/net/testing/answer_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <optional>
#include <string_view>

#include "base/net/testing/loopback.h"

namespace vexlo::base::net::testing {
namespace {

// The value of the header `name` (lower case, with its colon) in a request head; empty when
// absent.
std::string HeaderValue(std::string_view head, std::string_view name) {
  for (size_t at = head.find("\r\n"); at != std::string_view::npos && at + 2 < head.size();) {
    const size_t end = head.find("\r\n", at + 2);
    const std::string_view line = head.substr(at + 2, end - at - 2);
    if (line.size() >= name.size() && strncasecmp(line.data(), name.data(), name.size()) == 0) {
      std::string_view value = line.substr(name.size());
      while (!value.empty() && value.front() == ' ') value.remove_prefix(1);
      return std::string(value);
    }
    at = end;
  }
  return "";
}

// The length of the request at the start of `in`, head and body, with its body de-chunked
// into `body`; none while it has not arrived whole.
std::optional<size_t> WholeRequest(std::string_view in, std::string& body) {
  const size_t end = in.find("\r\n\r\n");
  if (end == std::string_view::npos) return std::nullopt;
  const std::string_view head = in.substr(0, end + 2);
  size_t at = end + 4;
  body.clear();
  if (strcasecmp(HeaderValue(head, "transfer-encoding:").c_str(), "chunked") != 0) {
    const size_t length = std::strtoul(HeaderValue(head, "content-length:").c_str(), nullptr, 10);
    if (in.size() < at + length) return std::nullopt;
    body = in.substr(at, length);
    return at + length;
  }
  for (;;) {
    const size_t line_end = in.find("\r\n", at);
    if (line_end == std::string_view::npos) return std::nullopt;
    const size_t size =
        std::strtoul(std::string(in.substr(at, line_end - at)).c_str(), nullptr, 16);
    at = line_end + 2;
    if (size == 0) {
      // No trailers: the empty line that ends them follows.
      if (in.size() < at + 2) return std::nullopt;
      return at + 2;
    }
    if (in.size() < at + size + 2) return std::nullopt;
    body.append(in.substr(at, size));
    at += size + 2;
  }
}

}  // namespace

AnswerServer::AnswerServer() : AnswerServer(Options{}) {}

AnswerServer::AnswerServer(Options options) : options_(options) {
  listener_ = ListenOnLoopback(64, port_);
  thread_ = std::thread([this] { Accept(); });
}

AnswerServer::~AnswerServer() {
  stop_ = true;
  ::shutdown(listener_, SHUT_RDWR);
  thread_.join();
  std::unique_lock lock(mu_);
  for (int fd : open_) ::shutdown(fd, SHUT_RDWR);
  served_.wait(lock, [&] { return serving_ == 0; });
  ::close(listener_);
}

void AnswerServer::SetAnswers(std::vector<Answer> answers) {
  std::lock_guard lock(mu_);
  answers_ = std::move(answers);
  next_ = 0;
}

void AnswerServer::WaitUntilClosed() {
  std::unique_lock lock(mu_);
  served_.wait(lock, [&] { return serving_ == 0; });
}

std::vector<std::string> AnswerServer::bodies() {
  std::lock_guard lock(mu_);
  return bodies_;
}

std::string AnswerServer::Url(const std::string& path) const {
  return "http://127.0.0.1:" + std::to_string(port_) + path;
}

AnswerServer::Answer AnswerServer::Next() {
  std::lock_guard lock(mu_);
  if (answers_.empty()) return {.bytes = "HTTP/1.1 500 No Answer\r\nContent-Length: 0\r\n\r\n"};
  const Answer a = answers_[std::min(next_, answers_.size() - 1)];
  ++next_;
  return a;
}

void AnswerServer::Accept() {
  while (!stop_) {
    pollfd p{listener_, POLLIN, 0};
    if (::poll(&p, 1, 100) <= 0) continue;
    const int fd = ::accept(listener_, nullptr, nullptr);
    if (fd < 0) continue;
    ++connections_;
    std::lock_guard lock(mu_);
    open_.push_back(fd);
    ++serving_;
    // Detached, so that the threads of closed connections do not pile up in a long run.
    std::thread([this, fd] { Serve(fd); }).detach();
  }
}

void AnswerServer::Serve(int fd) {
  std::string in;
  // Reads more of the request; false once the client has gone, the server stops, or (while
  // waiting for a new request) the connection has been idle for too long.
  auto fill = [&](bool waiting) {
    const auto until = std::chrono::steady_clock::now() + options_.idle;
    for (;;) {
      if (stop_) return false;
      pollfd p{fd, POLLIN, 0};
      // Awake every 10 ms for stop_, and when the idle time is up.
      const bool idles = waiting && options_.idle.count() > 0;
      const auto left =
          std::chrono::ceil<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
      const int ready = ::poll(&p, 1, idles ? std::clamp<int>(left.count(), 0, 10) : 10);
      if (ready > 0) {
        char buf[16384];
        const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        if (n <= 0) return false;
        in.append(buf, static_cast<size_t>(n));
        return true;
      }
      if (ready < 0) return false;
      if (idles && std::chrono::steady_clock::now() >= until) {
        return false;
      }
    }
  };
  // Reads one request, head and body, and keeps its body.
  auto read_request = [&] {
    std::string body;
    std::optional<size_t> whole;
    while (!(whole = WholeRequest(in, body))) {
      if (!fill(in.empty())) return false;
    }
    in.erase(0, *whole);
    std::lock_guard lock(mu_);
    bodies_.push_back(std::move(body));
    return true;
  };
  // Waits for the next request, as far as `until` says, without reading it.
  auto next_arrives = [&](CloseAtNext until) {
    std::string peeked, body;
    for (;;) {
      if (stop_) return;
      pollfd p{fd, POLLIN, 0};
      if (::poll(&p, 1, 10) == 0) continue;
      if (until == CloseAtNext::kFirstByte) return;
      peeked.resize(1 << 20);
      const ssize_t n = ::recv(fd, peeked.data(), peeked.size(), MSG_PEEK);
      if (n <= 0) return;
      peeked.resize(static_cast<size_t>(n));
      if (WholeRequest(peeked, body) || peeked.size() == 1 << 20) return;
      // More is on its way.
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  };
  while (read_request()) {
    ++requests_;
    const Answer a = Next();
    const ssize_t sent = ::send(fd, a.bytes.data(), a.bytes.size(), MSG_NOSIGNAL);
    if (sent != static_cast<ssize_t>(a.bytes.size()) || a.close) break;
    if (a.close_at_next != CloseAtNext::kNo) {
      next_arrives(a.close_at_next);
      // Closed with what arrived unread, which makes the close a reset.
      break;
    }
  }
  std::unique_lock lock(mu_);
  std::erase(open_, fd);
  lock.unlock();
  ::shutdown(fd, SHUT_RDWR);
  ::close(fd);
  lock.lock();
  --serving_;
  served_.notify_all();
}

}  // namespace vexlo::base::net::testing
