#include "tests/fake_platform/listener.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "tests/fake_platform/core.h"
#include "tests/fake_platform/test_clients.h"

namespace vexlo::tests::fake_platform {
namespace {

// Answers with the request's method, path, body size and body digest.
Result<std::unique_ptr<Listener>> EchoListener() {
  Listener::Config c;
  c.http = [](const HttpRequest& r) {
    HttpResponse resp;
    resp.body = r.method + " " + r.path + " " + std::to_string(r.body.size()) + " " +
                HexDigest("sha256", r.body);
    return resp;
  };
  return Listener::Open(std::move(c));
}

TEST(Listener, ReadsBodiesAsHttpClientsSendThem) {
  auto l = EchoListener();
  ASSERT_TRUE(l);
  std::string url = "http://127.0.0.1:" + std::to_string((*l)->Port()) + "/p";
  struct Case {
    std::string name;
    std::string body;
    bool chunked;
  } cases[] = {
      {"with length", "hello", false},
      {"chunked", std::string(100000, 'c'), true},
      {"large, after 100-continue", std::string(3 << 20, 'e'), false},
      {"large chunked", std::string(3 << 20, 'f'), true},
      {"empty", "", false},
  };
  for (const auto& c : cases) {
    auto r = testing::Http({.url = url, .method = "POST", .body = c.body, .chunked = c.chunked});
    EXPECT_EQ(r.status, 200) << c.name;
    EXPECT_EQ(r.body, "POST /p " + std::to_string(c.body.size()) + " " + HexDigest("sha256", c.body))
        << c.name;
  }
}

std::string RawExchange(int port, const std::string& bytes) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(static_cast<uint16_t>(port));
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    return "connect failed";
  }
  ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
  ::shutdown(fd, SHUT_WR);
  std::string got;
  char buf[4096];
  for (ssize_t n; (n = ::recv(fd, buf, sizeof buf, 0)) > 0;) got.append(buf, static_cast<size_t>(n));
  ::close(fd);
  return got;
}

TEST(Listener, ServesPipelinedRequestsAndRefusesGarbage) {
  auto l = EchoListener();
  ASSERT_TRUE(l);
  std::string two = "GET /a HTTP/1.1\r\nHost: x\r\n\r\nPOST /b HTTP/1.1\r\nContent-Length: 2\r\n\r\nhi";
  std::string got = RawExchange((*l)->Port(), two);
  EXPECT_NE(got.find("GET /a 0 "), std::string::npos) << got;
  EXPECT_NE(got.find("POST /b 2 " + HexDigest("sha256", "hi")), std::string::npos) << got;
  EXPECT_TRUE(RawExchange((*l)->Port(), "NONSENSE\r\n\r\n").starts_with("HTTP/1.1 400 Bad Request\r\n"));
  (*l)->Stop();
  (*l)->Stop();  // idempotent
}

}  // namespace
}  // namespace vexlo::tests::fake_platform
