// What the intake client's tests share: a fake HTTP intake on 127.0.0.1 whose instruction
// endpoint and signed-URL endpoint answer from scripts and record every request byte for byte,
// content sources, builders of answers, and a fixture whose client waits on a recording
// clock instead of the real one.
//
//   intake_.on_instructions = [&](const Recorded&, int) {
//     return Reply{.body = ActionAnswer(UploadAction(intake_.SignedURL()))};
//   };
//   intake_.on_upload = [](const Recorded&, int) { return Reply{.status = 204}; };
//   Status s = client_.AddObject(CallContext(), content, kToken, Meta("a", 3));
//   EXPECT_EQ(intake_.Uploads().size(), 1u);
//
// The diagnostic records of the test program go to a temporary directory of its own (TMPDIR
// points there while the tests run); AllLogs() reads them.
#pragma once

#include <gtest/gtest.h>
#include <httplib.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "intake/httpintake/client/client.h"

namespace vexlo::intake::httpintake::client {

namespace api = ::dravenlok::corumbel::intake::http::api;

inline constexpr const char* kToken = "tok-s3cr3t-upload-token";
inline constexpr const char* kPassword = "pw-s3cr3t";
inline constexpr const char* kSignature = "X-Goog-Signature=sig-s3cr3t";
inline const std::string kSha(64, 'a');
// The waits between the seven tries of a call, in milliseconds, at the fixture's clock.
inline const std::vector<long> kNominalWaitsMs = {1000, 1500, 2250, 3375, 5062, 7593};

// The directory the diagnostic records go to.
const std::string& LogDir();
// Every record written so far (the INFO file holds all severities).
std::string AllLogs();

struct Recorded {
  std::string method, path, target, body;
  httplib::Headers headers;
  std::string Header(const std::string& name) const {
    auto it = headers.find(name);
    return it == headers.end() ? "" : it->second;
  }
  bool HasHeader(const std::string& name) const { return headers.count(name) > 0; }
};

struct Reply {
  int status = 200;
  std::string body;
  httplib::Headers headers;
};

// A small HTTP/1.1 server over raw sockets: it reads every request byte for byte (multipart
// bodies included, which the library server would parse), and can drop a connection without
// answering. One thread per connection; connections are kept alive.
class RawHttpServer {
 public:
  // The answer to the n-th request (from 1), or none to close the connection instead.
  using Script = std::function<std::optional<Reply>(const Recorded&, int n)>;

  explicit RawHttpServer(Script script);
  ~RawHttpServer();
  RawHttpServer(const RawHttpServer&) = delete;
  RawHttpServer& operator=(const RawHttpServer&) = delete;

  std::string Base() const { return "http://127.0.0.1:" + std::to_string(port); }
  std::vector<Recorded> Requests();
  void SetScript(Script s);

  int port = 0;
  std::atomic<int> connections{0};

 private:
  void AcceptLoop();
  void Serve(int c);

  std::mutex mu_;
  Script script_;
  std::vector<Recorded> requests_;
  int fd_ = -1;
  std::thread accept_thread_;
  std::vector<int> open_;
  std::vector<std::thread> conn_threads_;
};

// The HTTP intake (the library's server) and its signed-URL endpoint (the raw one, which
// sees the form byte for byte), answering from scripts.
class FakeIntake {
 public:
  FakeIntake();
  ~FakeIntake();
  FakeIntake(const FakeIntake&) = delete;
  FakeIntake& operator=(const FakeIntake&) = delete;

  std::string Base() const { return "http://127.0.0.1:" + std::to_string(port); }
  std::string SignedBase() const { return signed_.Base(); }
  std::string SignedURL() const { return SignedBase() + "/signed/bucket?" + kSignature; }

  std::vector<Recorded> Instructions();
  std::vector<Recorded> Uploads() { return signed_.Requests(); }

  std::mutex mu;
  std::function<Reply(const Recorded&, int)> on_instructions;
  std::function<Reply(const Recorded&, int)> on_upload;
  std::vector<Recorded> instruction_requests;

  httplib::Server server;
  int port = 0;
  std::thread thread;

 private:
  RawHttpServer signed_;
};

// A content source that counts its reads.
class CountingReader final : public Reader {
 public:
  explicit CountingReader(std::string data) : data_(std::move(data)), r_(data_) {}
  Result<size_t> Read(char* buf, size_t n) override {
    ++reads;
    return r_.Read(buf, n);
  }
  int reads = 0;

 private:
  std::string data_;
  StringReader r_;
};

// Gives some bytes ("start"), then fails with "disk on fire".
class FailingReader final : public Reader {
 public:
  Result<size_t> Read(char* buf, size_t n) override;

 private:
  bool given_ = false;
};

// The record of a file of `size` bytes whose SHA-256 is kSha.
api::File Meta(std::string path, uint64_t size, api::File::Format format = api::File::RAW,
               std::string password = "");

using Json = nlohmann::ordered_json;

// An answer of the instruction endpoint with the one action.
std::string ActionAnswer(Json action);
// An upload action to `url`.
Json UploadAction(const std::string& url, Json fields = Json::object(),
                  Json headers = Json::object(), std::string method = "POST");
// An answer whose one action is `action` and nothing else.
Reply Answer(std::string action);

// The boundary of a multipart content type, checked for its form; empty when it has another.
std::string BoundaryOf(const std::string& content_type);
// The content of the file part of a form whose last part is the file.
std::string FilePartContent(const std::string& body, const std::string& boundary);
// How often `what` occurs in `text`.
int Count(const std::string& text, const std::string& what);

// The fake intake and a client of it whose waits between tries are recorded, not slept.
class ClientTest : public testing::Test {
 protected:
  void SetUp() override;

  // The records written since the test began.
  std::string NewLogs() { return AllLogs().substr(log_start_); }

  // The waits so far, in milliseconds.
  std::vector<long> WaitsMs() const;
  void ClearWaits();

  // A client of `base` with the fixture's clock and no proxy.
  Client MakeClient(std::string base);

  static std::shared_ptr<base::net::HttpClient> NoProxyHttp();

  FakeIntake intake_;
  std::shared_ptr<base::net::HttpClient> http_ = NoProxyHttp();
  mutable std::mutex sleeps_mu_;
  std::vector<base::retry::Duration> sleeps_;
  base::retry::Clock clock_{
      .Now = [] { return std::chrono::steady_clock::time_point{}; },
      .Sleep =
          [this](base::retry::Duration d) {
            std::lock_guard lock(sleeps_mu_);
            sleeps_.push_back(d);
          },
      .Random = [] { return 0.5; },
  };
  Client client_ = NewHttp(intake_.Base(), http_);
  size_t log_start_ = 0;
};

}  // namespace vexlo::intake::httpintake::client
