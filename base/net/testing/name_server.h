// A test name server on 127.0.0.1 (UDP) that answers every question for an address (type A)
// with 127.0.0.1 and every other question with no records, and records the names asked. A
// channel whose target names it ("dns://127.0.0.1:<port>/host:port") resolves a host that no
// name server of the machine knows without a query leaving the machine.
//
//   NameServer names;
//   Dial("dns://" + names.address() + "/platform.example.invalid:" + port, ...);
//   EXPECT_THAT(names.names(), Contains("platform.example.invalid"));
#pragma once

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace vexlo::base::net::testing {

class NameServer {
 public:
  NameServer();
  ~NameServer();
  NameServer(const NameServer&) = delete;
  NameServer& operator=(const NameServer&) = delete;

  // "127.0.0.1:<port>"
  std::string address() const;
  // The name of each question so far, in order, as asked.
  std::vector<std::string> names();

 private:
  void Serve();

  int socket_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::mutex mu_;
  std::vector<std::string> names_;
  std::thread thread_;
};

}  // namespace vexlo::base::net::testing
