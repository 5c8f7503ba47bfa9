// The fake platform's shared core: the state under one lock, the recorded requests and the
// faults waiting to be applied. The gRPC services and the HTTP handlers work on it.
#pragma once

#include <grpcpp/grpcpp.h>
#include <grpcpp/impl/codegen/service_type.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tests/fake_platform/digests.h"
#include "tests/fake_platform/fake_platform.h"
#include "tests/fake_platform/index.h"
#include "tests/fake_platform/listener.h"

namespace vexlo::tests::fake_platform {

class Core {
 public:
  explicit Core(Options o) : options(std::move(o)) {}

  const Options options;
  mutable std::mutex mu;
  State state;                                                   // under mu
  StateIndex index;                                              // under mu: of `state`
  std::vector<Request> requests;                                 // under mu
  std::map<std::string, std::deque<Fault>, std::less<>> faults;  // under mu
  std::atomic<bool> stopping{false};

  // Records the request and takes the fault that applies to it, if any.
  std::optional<Fault> Enter(Request request);

  // A stored upload whose SHA-1 and MD5 are still being taken. Queued under mu in the same
  // step that stores the object; the follower reads `content` until it finishes.
  struct PendingDigests {
    std::string sha256;
    std::unique_ptr<DigestFollower> follower;
    Content content;
  };
  std::vector<PendingDigests> pending_digests;  // under mu
  // Waits for the pending digests and writes them into their objects. Every call of the
  // gRPC services and every test's look at the state comes after it, so that none sees an
  // object without its digests; the HTTP intake, which needs only the SHA-256, does not wait.
  // Needs mu not held.
  void SettleDigests();

  // "<kind>-<n>" from the state's counter, skipping ids `taken` reports as in use. Needs mu.
  std::string NewId(std::string_view kind, const std::function<bool(const std::string&)>& taken);

  // Waits `d`, in small steps; false when the call was cancelled or the fake stops first.
  bool Sleep(std::chrono::milliseconds d, grpc::ServerContext* ctx);

  // Holds the call until `count` calls of `key` are held, then releases them together; false
  // when the call was cancelled or the fake stops first.
  bool HoldTogether(const std::string& key, std::size_t count, grpc::ServerContext* ctx);

 private:
  struct Hold {
    std::size_t waiting = 0;
    std::size_t released = 0;  // how many groups have gone on
  };
  std::mutex settle_mu_;  // one settler at a time: a second waits for the first to finish
  std::mutex hold_mu_;
  std::condition_variable hold_cv_;
  std::map<std::string, Hold, std::less<>> holds_;  // under hold_mu_
};

// The gRPC services behind each listener.
struct Services {
  std::vector<std::unique_ptr<grpc::Service>> frontend;
  std::vector<std::unique_ptr<grpc::Service>> webapp;
  std::vector<std::unique_ptr<grpc::Service>> grpc_intake;
};
Services MakeServices(Core& core);

// The HTTP side of the HTTP intake listener (upload requests and signed-URL uploads) and of
// the listeners that serve the web page. `self_port` is the intake's port, for the upload URLs.
HttpHandler MakeHttpIntakeHandler(Core& core, const std::atomic<int>& self_port);
// The HTTP intake's requests whose body its handler reads as it arrives: the signed uploads.
bool IsSignedUpload(const HttpRequest& head);
HttpHandler MakeWebPageHandler(Core& core, std::string_view listener);
// Any other listener's HTTP requests: recorded, then 404.
HttpHandler MakeNotFoundHandler(Core& core, std::string_view listener);

}  // namespace vexlo::tests::fake_platform
