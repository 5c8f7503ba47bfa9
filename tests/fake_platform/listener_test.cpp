/*
 * Drives the HTTP/1.1 side of the listener over real loopback connections: body framing,
 * pipelining, refusal of malformed input and streamed bodies. The two factory functions install
 * handlers that answer with the size and digest of what they received, so a test can compare the
 * answer with values computed from the bytes it sent. Well-formed requests go through
 * testing::Http, while RawExchange writes exact bytes where the framing or the reuse of one
 * connection matters. Each test opens a listener of its own and reads the port from it, so tests
 * share no state.
 */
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
    // Size and digest stand in for the body, so a 3 MiB upload is verified without sending it
    // back. A POST of "hello" to /p gives "POST /p 5 " and then the digest.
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
    EXPECT_EQ(r.body,
              "POST /p " + std::to_string(c.body.size()) + " " + HexDigest("sha256", c.body))
        << c.name;
  }
}

// Sends the bytes as they are and returns everything received until the listener closes the
// connection. Only the sending side is shut down after the send: the answers can still be read,
// and the listener sees the end of the requests, without which a kept-alive connection could leave
// the recv loop waiting.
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
  for (ssize_t n; (n = ::recv(fd, buf, sizeof buf, 0)) > 0;)
    got.append(buf, static_cast<size_t>(n));
  ::close(fd);
  return got;
}

TEST(Listener, ServesPipelinedRequestsAndRefusesGarbage) {
  auto l = EchoListener();
  ASSERT_TRUE(l);
  std::string two =
      "GET /a HTTP/1.1\r\nHost: x\r\n\r\nPOST /b HTTP/1.1\r\nContent-Length: 2\r\n\r\nhi";
  std::string got = RawExchange((*l)->Port(), two);
  // The zero is the body size: a GET without Content-Length must not swallow the POST that arrived
  // right behind it.
  EXPECT_NE(got.find("GET /a 0 "), std::string::npos) << got;
  EXPECT_NE(got.find("POST /b 2 " + HexDigest("sha256", "hi")), std::string::npos) << got;
  EXPECT_TRUE(
      RawExchange((*l)->Port(), "NONSENSE\r\n\r\n").starts_with("HTTP/1.1 400 Bad Request\r\n"));
  (*l)->Stop();
  (*l)->Stop();  // idempotent
}

// Bodies under /stream reach the handler as they arrive: it answers with the number of pieces
// it read, the body's size and digest. Under /stream/unread it reads nothing.
Result<std::unique_ptr<Listener>> StreamingListener() {
  Listener::Config c;
  // The prefix also matches /stream/unread, while /other and /a have their bodies read whole.
  c.stream_body = [](const HttpRequest& head) { return head.path.starts_with("/stream"); };
  c.http = [](const HttpRequest& r) {
    HttpResponse resp;
    if (r.body_stream == nullptr) {
      resp.body = "whole " + std::to_string(r.body.size());
      return resp;
    }
    if (r.path == "/stream/unread") {
      resp.body = "unread";
      return resp;
    }
    std::string body;
    size_t pieces = 0;
    // A piece is valid only until the next call, so it is copied before Next runs again. An empty
    // piece means the end or a failure alike, which is why Failed is asked after the loop.
    for (std::string_view p = r.body_stream->Next(); !p.empty(); p = r.body_stream->Next()) {
      body.append(p);
      ++pieces;
    }
    resp.body = std::to_string(pieces) + " " + std::to_string(body.size()) + " " +
                HexDigest("sha256", body) + (r.body_stream->Failed() ? " failed" : "");
    return resp;
  };
  return Listener::Open(std::move(c));
}

TEST(Listener, StreamsTheBodiesItIsToldTo) {
  auto l = StreamingListener();
  ASSERT_TRUE(l);
  std::string base = "http://127.0.0.1:" + std::to_string((*l)->Port());
  struct Case {
    std::string name;
    std::string body;
    bool chunked;
    // Sent as 7-byte chunks, 100 bytes make 14 full chunks and a last one of 2, hence 15 pieces.
    // The large bodies leave the count open, as it depends on how the bytes arrive.
    size_t piece;
    std::string pieces;  // as the handler counts them; empty: not checked
  } cases[] = {
      {"chunks of 7 bytes", std::string(100, 'a'), true, 7, "15"},
      {"one byte per chunk", "xyz", true, 1, "3"},
      {"large, with length", std::string(3 << 20, 'b'), false, 0, ""},
      {"large chunked", std::string(3 << 20, 'c'), true, 0, ""},
      {"empty", "", false, 0, "0"},
  };
  for (const auto& c : cases) {
    auto r = testing::Http({.url = base + "/stream",
                            .method = "POST",
                            .body = c.body,
                            .chunked = c.chunked,
                            .piece = c.piece});
    EXPECT_EQ(r.status, 200) << c.name;
    std::string rest = " " + std::to_string(c.body.size()) + " " + HexDigest("sha256", c.body);
    EXPECT_TRUE(r.body.ends_with(rest) && !r.body.ends_with("failed")) << c.name << ": " << r.body;
    if (!c.pieces.empty()) {
      EXPECT_EQ(r.body, c.pieces + rest) << c.name;
    }
  }
  auto whole = testing::Http({.url = base + "/other", .method = "POST", .body = "abc"});
  EXPECT_EQ(whole.body, "whole 3");
}

TEST(Listener, DropsWhatAStreamingHandlerLeavesUnread) {
  auto l = StreamingListener();
  ASSERT_TRUE(l);
  // The connection goes on after the unread bodies: both kinds, then a plain request.
  std::string got = RawExchange(
      (*l)->Port(),
      "POST /stream/unread HTTP/1.1\r\nContent-Length: 5\r\n\r\nhello"
      "POST /stream/unread HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n0\r\n\r\n"
      "GET /a HTTP/1.1\r\nHost: x\r\n\r\n");
  size_t first = got.find("unread");
  ASSERT_NE(first, std::string::npos) << got;
  EXPECT_NE(got.find("unread", first + 1), std::string::npos) << got;
  // This answer comes only if the unread 5 and 3 bytes were consumed; otherwise "hello" would be
  // taken for the start of the next request.
  EXPECT_NE(got.find("whole 0"), std::string::npos) << got;
  // A body cut short is seen as failed, and the connection ends without an answer.
  EXPECT_EQ(RawExchange((*l)->Port(), "POST /stream HTTP/1.1\r\nContent-Length: 10\r\n\r\nabc"),
            "");
}

}  // namespace
}  // namespace vexlo::tests::fake_platform
