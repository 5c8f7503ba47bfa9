#include "base/net/testing/name_server.h"

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>

#include "base/net/testing/loopback.h"

namespace vexlo::base::net::testing {
namespace {

constexpr size_t kHeader = 12;
constexpr uint16_t kTypeA = 1;

uint16_t At16(const std::string& m, size_t at) {
  return static_cast<uint16_t>((static_cast<uint8_t>(m[at]) << 8) |
                               static_cast<uint8_t>(m[at + 1]));
}

void Put16(std::string& m, uint16_t v) {
  m += static_cast<char>(v >> 8);
  m += static_cast<char>(v & 0xff);
}

// The answer to the query `q`, and the question's name in `name`; empty for a query that
// does not read as one question.
std::string Answer(const std::string& q, std::string& name) {
  if (q.size() < kHeader || At16(q, 4) != 1) return "";
  size_t at = kHeader;
  while (at < q.size() && q[at] != 0) {
    const size_t len = static_cast<uint8_t>(q[at]);
    if (len > 63 || at + 1 + len >= q.size()) return "";
    if (!name.empty()) name += '.';
    name.append(q, at + 1, len);
    at += 1 + len;
  }
  if (at + 5 > q.size()) return "";
  const size_t question_end = at + 5;  // the root label, the type and the class
  const bool address = At16(q, at + 1) == kTypeA;

  std::string a = q.substr(0, 2);  // the query's id
  Put16(a, 0x8180);                // an answer, recursion desired and available, no error
  Put16(a, 1);                     // one question
  Put16(a, address ? 1 : 0);       // its answers
  Put16(a, 0);
  Put16(a, 0);
  a.append(q, kHeader, question_end - kHeader);
  if (address) {
    Put16(a, 0xc000 | kHeader);  // the question's name
    Put16(a, kTypeA);
    Put16(a, 1);  // class IN
    Put16(a, 0);
    Put16(a, 60);  // time to live
    Put16(a, 4);
    a += std::string("\x7f\x00\x00\x01", 4);
  }
  return a;
}

}  // namespace

NameServer::NameServer() {
  socket_ = BindOnLoopback(SOCK_DGRAM | SOCK_CLOEXEC, port_);
  thread_ = std::thread([this] { Serve(); });
}

NameServer::~NameServer() {
  stop_ = true;
  thread_.join();
  ::close(socket_);
}

std::string NameServer::address() const { return "127.0.0.1:" + std::to_string(port_); }

std::vector<std::string> NameServer::names() {
  std::lock_guard lock(mu_);
  return names_;
}

void NameServer::Serve() {
  while (!stop_) {
    pollfd p{socket_, POLLIN, 0};
    if (::poll(&p, 1, 100) <= 0) continue;
    char buf[512];
    sockaddr_storage from{};
    socklen_t from_len = sizeof from;
    const ssize_t n =
        ::recvfrom(socket_, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&from), &from_len);
    if (n <= 0) continue;
    std::string name;
    const std::string answer = Answer(std::string(buf, static_cast<size_t>(n)), name);
    {
      std::lock_guard lock(mu_);
      names_.push_back(name);
    }
    if (answer.empty()) continue;
    ::sendto(socket_, answer.data(), answer.size(), 0, reinterpret_cast<sockaddr*>(&from),
             from_len);
  }
}

}  // namespace vexlo::base::net::testing
