// A test HTTP server on 127.0.0.1 that answers each request with bytes given as they stand,
// for tests of how the HTTP client reads answers that no server library would send (a folded
// first header line, a header that looks like a status line, a status of many digits). It
// reads each request's head and its body (of a Content-Length, or chunked), sends the next
// answer of its list (the last one again once the list is used up), and keeps the connection
// for the next request unless the answer says otherwise: closed at once, or closed the way a
// server that closes idle connections meets a client that reuses one. One thread per
// connection.
//
//   AnswerServer server;
//   server.SetAnswers({{"HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok"}});
//   http.Do(ctx, {.url = server.Url("/x")});
//   EXPECT_EQ(server.connections(), 1);
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace vexlo::base::net::testing {

class AnswerServer {
 public:
  // When a connection kept after an answer is closed, with the next request on it unread, so
  // that the client, which took it for open, meets a reset: as soon as the request's first
  // byte arrives (a client still sending a large body meets it while sending), or once the
  // request has arrived whole (the client meets it while waiting for the answer).
  enum class CloseAtNext { kNo, kFirstByte, kWhole };
  struct Answer {
    std::string bytes;   // sent as they stand
    bool close = false;  // close the connection after sending them
    CloseAtNext close_at_next = CloseAtNext::kNo;
  };
  struct Options {
    // How long a connection waits for its next request before the server closes it; zero:
    // until the client closes it or the server stops.
    std::chrono::milliseconds idle{0};
  };

  AnswerServer();
  explicit AnswerServer(Options options);
  ~AnswerServer();
  AnswerServer(const AnswerServer&) = delete;
  AnswerServer& operator=(const AnswerServer&) = delete;

  // The answers to the requests from now on, in order; the count of requests starts anew.
  void SetAnswers(std::vector<Answer> answers);
  // "http://127.0.0.1:<port>" and `path`.
  std::string Url(const std::string& path = "/") const;
  // Waits until every connection accepted so far has been closed, by either side.
  void WaitUntilClosed();
  // The connections accepted and the requests read so far, and the bodies of those requests,
  // de-chunked, in the order they were read.
  int connections() const { return connections_; }
  int requests() const { return requests_; }
  std::vector<std::string> bodies();

 private:
  void Accept();
  void Serve(int fd);
  // The answer to the next request.
  Answer Next();

  Options options_;
  int listener_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::atomic<int> connections_{0};
  std::atomic<int> requests_{0};
  std::thread thread_;
  std::mutex mu_;
  std::vector<Answer> answers_;
  size_t next_ = 0;
  std::vector<std::string> bodies_;
  std::vector<int> open_;  // connections not yet closed
  // Connections still served; each thread ends by counting itself out.
  int serving_ = 0;
  std::condition_variable served_;
};

}  // namespace vexlo::base::net::testing
