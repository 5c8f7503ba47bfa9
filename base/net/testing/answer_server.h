// A test HTTP server on 127.0.0.1 that answers each request with bytes given as they stand,
// for tests of how the HTTP client reads answers that no server library would send (a folded
// first header line, a header that looks like a status line, a status of many digits). It
// reads each request's head and its Content-Length body, sends the next answer of its list
// (the last one again once the list is used up), and keeps the connection for the next
// request unless the answer says otherwise. One thread per connection.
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
  struct Answer {
    std::string bytes;   // sent as they stand
    bool close = false;  // close the connection after sending them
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
  // The connections accepted and the requests read so far.
  int connections() const { return connections_; }
  int requests() const { return requests_; }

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
  std::vector<int> open_;  // connections not yet closed
  // Connections still served; each thread ends by counting itself out.
  int serving_ = 0;
  std::condition_variable served_;
};

}  // namespace vexlo::base::net::testing
