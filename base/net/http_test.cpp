// How the HTTP client reads answers as a raw loopback server sends them, byte for byte: the
// status line of each answer (interim ones too) against header lines that only look like
// one, answers that libcurl refuses, and answers that follow others on one connection.
#include "base/net/http.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/net/testing/answer_server.h"

namespace vexlo::base::net {
namespace {

using base::context::CallContext;
using testing::AnswerServer;
using namespace std::chrono_literals;

// A client that reads no proxy variable.
HttpClient::Options NoProxy() {
  return {.getenv = [](const char*) { return std::optional<std::string>(); }};
}

// What a request gave: "status <n>", the headers and the body, or "error: <message>".
std::string Outcome(const Result<HttpResponse>& r) {
  if (!r) return "error: " + r.error().message();
  std::string out = "status " + std::to_string(r->status) + "\n";
  for (const auto& [name, value] : r->headers) out += name + ": " + value + "\n";
  return out + "body " + r->body;
}

// The answer `head` with a body of "ok".
std::string WithBody(const std::string& head) { return head + "Content-Length: 2\r\n\r\nok"; }

TEST(HttpClientAnswer, StatusLineAndHeaders) {
  struct Case {
    std::string name, answer, want;
  };
  const Case kCases[] = {
      {"an ordinary answer", WithBody("HTTP/1.1 200 OK\r\nA: b\r\n"),
       "status 200\nA: b\nContent-Length: 2\nbody ok"},
      {"a header line that looks like a status line of many digits",
       WithBody("HTTP/1.1 200 OK\r\nHTTP/1.1 99999999999999999999 X: y\r\n"),
       "status 200\nHTTP/1.1 99999999999999999999 X: y\nContent-Length: 2\nbody ok"},
      {"a header line that looks like a status line of 500",
       WithBody("HTTP/1.1 200 OK\r\nHTTP/1.1 500 X: y\r\n"),
       "status 200\nHTTP/1.1 500 X: y\nContent-Length: 2\nbody ok"},
      {"an interim answer, then the final one",
       WithBody("HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 201 Created\r\n"),
       "status 201\nContent-Length: 2\nbody ok"},
      {"an interim answer with headers, which are not the final answer's",
       WithBody("HTTP/1.1 103 Early Hints\r\nLink: </a>\r\n\r\nHTTP/1.1 200 OK\r\nA: b\r\n"),
       "status 200\nA: b\nContent-Length: 2\nbody ok"},
      {"two interim answers",
       WithBody("HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 102 Processing\r\n\r\nHTTP/1.1 404 No\r\n"),
       "status 404\nContent-Length: 2\nbody ok"},
      {"a lower-case status line and blanks before the code",
       WithBody("http/1.1  202 Accepted\r\n"), "status 202\nContent-Length: 2\nbody ok"},
      {"a status of four digits", WithBody("HTTP/1.1 2000 OK\r\n"),
       "error: Unsupported response code in HTTP response"},
      {"a status of many digits", WithBody("HTTP/1.1 99999999999999999999 X\r\n"),
       "error: Unsupported response code in HTTP response"},
      {"a status of two digits", WithBody("HTTP/1.1 20 OK\r\n"),
       "error: Unsupported response code in HTTP response"},
      {"a final status line of many digits after an interim answer",
       WithBody("HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 99999999999999999999 X\r\n"),
       "error: Unsupported response code in HTTP response"},
      {"a status with a leading zero", WithBody("HTTP/1.1 021 X\r\n"),
       "error: Unsupported response code in HTTP response"},
      {"no status line", WithBody("XTTP/1.1 200 OK\r\n"),
       "error: Received HTTP/0.9 when not allowed"},
      // libcurl takes these for a 200 of HTTP/1.0.
      {"a status line without a version", WithBody("HTTP/x 404 Not Found\r\n"),
       "error: malformed answer: its status line is \"HTTP/x 404 Not Found\""},
      {"a status line without a version and a status of two digits", WithBody("HTTP/. 021httpK2\n"),
       "error: malformed answer: its status line is \"HTTP/. 021httpK2\""},
      {"a status line of a version without a blank after it", WithBody("HTTP/1.1x200 OK\r\n"),
       "error: Unsupported HTTP version in response"},
      {"an interim answer, then a status line without a version",
       WithBody("HTTP/1.1 100 Continue\r\n\r\nHTTP/x 200 OK\r\n"),
       "error: malformed answer: its status line is \"HTTP/x 200 OK\""},
      {"a folded first header line", "HTTP/1.1 200 OK\r\n  folded: x\r\nContent-Length: 0\r\n\r\n",
       "error: malformed answer: a header line continues no header"},
  };
  AnswerServer server;
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    server.SetAnswers({{c.answer}});
    HttpClient http(NoProxy());
    EXPECT_EQ(Outcome(http.Do(CallContext().WithTimeout(10s), {.url = server.Url()})), c.want);
  }
}

// Each answer is read on its own, whatever the answers before it on the same client and
// connection were: a folded first header line after an ordinary answer fails its request
// alone, and the requests after it are answered as usual.
TEST(HttpClientAnswer, AnswersAfterOthers) {
  const std::string ok = WithBody("HTTP/1.1 200 OK\r\nA: b\r\n");
  const std::string folded = "HTTP/1.1 200 OK\r\n  folded: x\r\nContent-Length: 0\r\n\r\n";
  AnswerServer server;
  server.SetAnswers({{ok}, {folded}, {ok}, {WithBody("HTTP/1.1 200 OK\r\n\tfolded: x\r\n")}, {ok}});
  HttpClient http(NoProxy());
  std::vector<std::string> got;
  for (int i = 0; i < 5; ++i) {
    got.push_back(Outcome(http.Do(CallContext().WithTimeout(10s), {.url = server.Url()})));
  }
  const std::string want_ok = "status 200\nA: b\nContent-Length: 2\nbody ok";
  const std::string want_folded = "error: malformed answer: a header line continues no header";
  EXPECT_EQ(got, (std::vector<std::string>{want_ok, want_folded, want_ok, want_folded, want_ok}));
}

// A redirect hop is a request of its own: its answer is read as any other.
TEST(HttpClientAnswer, RedirectHop) {
  AnswerServer server;
  server.SetAnswers({{"HTTP/1.1 307 Again\r\nLocation: /hop\r\nContent-Length: 0\r\n\r\n"},
                     {"HTTP/1.1 200 OK\r\n  folded: x\r\nContent-Length: 0\r\n\r\n"}});
  HttpClient http(NoProxy());
  EXPECT_EQ(Outcome(http.Do(CallContext().WithTimeout(10s),
                            {.url = server.Url(), .follow_redirects = true})),
            "error: malformed answer: a header line continues no header");
  EXPECT_EQ(server.requests(), 2);
}

// Connections outlive the requests: requests one after another go over one connection.
TEST(HttpClientAnswer, ConnectionsAreReused) {
  AnswerServer server;
  server.SetAnswers({{WithBody("HTTP/1.1 200 OK\r\n")}});
  HttpClient http(NoProxy());
  for (int i = 0; i < 3; ++i) {
    Result<HttpResponse> r = http.Do(CallContext().WithTimeout(10s), {.url = server.Url()});
    ASSERT_TRUE(r) << r.error().message();
  }
  EXPECT_EQ(server.connections(), 1);
}

// A server that closes a connection kept open after its answer, at the moment the next request
// on it arrives: that request had no answer, so it goes again on a new connection, its
// streamed body read from its start again; a request that got part of an answer does not.
TEST(HttpClientClosedConnection, ARequestWithoutAnswerGoesAgain) {
  using Close = AnswerServer::CloseAtNext;
  const std::string kSmall = "a small body";
  const std::string kLarge(8 << 20, 'x');  // more than the sockets hold: still being sent
  struct Case {
    std::string name;
    Close close;
    std::string body;
    bool streamed, rewinds;
    std::string want;
  };
  const Case kCases[] = {
      {"the close met waiting for the answer", Close::kWhole, kSmall, true, true, "status 200"},
      {"the close met sending a streamed body", Close::kFirstByte, kLarge, true, true,
       "status 200"},
      {"the close met sending a body of known length", Close::kFirstByte, kLarge, false, false,
       "status 200"},
      {"a streamed body that cannot be read again", Close::kWhole, kSmall, true, false,
       "error: necessary data rewind wasn't possible"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    AnswerServer server;
    const std::string ok = "HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n";
    server.SetAnswers({{.bytes = ok, .close_at_next = c.close}, {ok}});
    HttpClient http(NoProxy());
    ASSERT_TRUE(http.Do(CallContext().WithTimeout(10s), {.url = server.Url()}));

    size_t at = 0;
    int rewinds = 0;
    HttpRequest req{.method = "POST", .url = server.Url()};
    if (c.streamed) {
      req.body_reader = [&](char* buf, size_t n) -> Result<size_t> {
        const size_t k = std::min(n, c.body.size() - at);
        std::copy_n(c.body.data() + at, k, buf);
        at += k;
        return k;
      };
      if (c.rewinds) {
        req.body_rewind = [&]() -> Status {
          ++rewinds;
          at = 0;
          return {};
        };
      }
    } else {
      req.body = c.body;
    }
    Result<HttpResponse> r = http.Do(CallContext().WithTimeout(10s), req);
    EXPECT_EQ(r ? "status " + std::to_string(r->status) : "error: " + r.error().message(), c.want);
    const std::vector<std::string> bodies = server.bodies();
    if (c.want == "status 200") {
      // The body arrived whole, on the new connection.
      EXPECT_EQ(server.connections(), 2);
      EXPECT_EQ(bodies.size(), 2u);
      EXPECT_TRUE(bodies.size() == 2 && bodies[1] == c.body);
      EXPECT_EQ(rewinds, c.rewinds ? 1 : 0);
    } else {
      EXPECT_EQ(bodies.size(), 1u);
    }
  }
}

// A request that got part of an answer before the close is not sent again: its answer is what
// came.
TEST(HttpClientClosedConnection, ARequestWithPartOfAnAnswerDoesNotGoAgain) {
  AnswerServer server;
  server.SetAnswers({{WithBody("HTTP/1.1 200 OK\r\n")},
                     {.bytes = "HTTP/1.1 200 OK\r\nContent-Length: 9\r\n\r\nhalf", .close = true}});
  HttpClient http(NoProxy());
  ASSERT_TRUE(http.Do(CallContext().WithTimeout(10s), {.url = server.Url()}));
  Result<HttpResponse> r =
      http.Do(CallContext().WithTimeout(10s), {.method = "POST", .url = server.Url(), .body = "b"});
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(r->body, "half");
  EXPECT_TRUE(r->body_error);
  EXPECT_EQ(server.requests(), 2);
  EXPECT_EQ(server.connections(), 1);
}

}  // namespace
}  // namespace vexlo::base::net
