#include "base/net/testing/answer_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>

#include "base/net/testing/loopback.h"

namespace vexlo::base::net::testing {
namespace {

// The value of Content-Length in a request head; 0 when absent.
size_t ContentLength(const std::string& head) {
  for (size_t at = head.find("\r\n"); at != std::string::npos && at + 2 < head.size();) {
    const size_t end = head.find("\r\n", at + 2);
    const std::string line = head.substr(at + 2, end - at - 2);
    static constexpr char kName[] = "content-length:";
    if (strncasecmp(line.c_str(), kName, sizeof kName - 1) == 0) {
      return std::strtoul(line.c_str() + sizeof kName - 1, nullptr, 10);
    }
    at = end;
  }
  return 0;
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
  // Reads one request, head and body, and drops it.
  auto read_request = [&] {
    size_t end;
    while ((end = in.find("\r\n\r\n")) == std::string::npos) {
      if (!fill(in.empty())) return false;
    }
    const size_t whole = end + 4 + ContentLength(in.substr(0, end + 2));
    while (in.size() < whole) {
      if (!fill(false)) return false;
    }
    in.erase(0, whole);
    return true;
  };
  while (read_request()) {
    ++requests_;
    const Answer a = Next();
    const ssize_t sent = ::send(fd, a.bytes.data(), a.bytes.size(), MSG_NOSIGNAL);
    if (sent != static_cast<ssize_t>(a.bytes.size()) || a.close) break;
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
