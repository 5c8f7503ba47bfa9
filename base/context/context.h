// The call context: what a command hands to every RPC it makes — the outgoing metadata, an
// optional deadline and a cancellation signal. It is a small value; derived contexts share
// their parent's cancellation.
//
//   CallContext ctx = CallContext().WithMetadata("authorization", token);
//   CallContext call = ctx.WithTimeout(2s);         // ctx's metadata, and a deadline
//   auto client_context = call.NewClientContext();  // fresh grpc::ClientContext per call
#pragma once

#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/errors/errors.h"

namespace grpc {
class ClientContext;
}

namespace vexlo::base::context {

class CallContext {
 public:
  using Clock = std::chrono::system_clock;
  using Metadata = std::vector<std::pair<std::string, std::string>>;

  CallContext();

  // A copy with one more metadata entry (keys are sent in lower case).
  CallContext WithMetadata(std::string key, std::string value) const;
  // A copy whose deadline is the earlier of its own and now + timeout.
  CallContext WithTimeout(std::chrono::nanoseconds timeout) const;
  CallContext WithDeadline(Clock::time_point deadline) const;
  // A copy with a cancellation signal of its own, cancelled also when this one is.
  CallContext WithCancel() const;

  // Cancels this context and every context derived from it after the call to WithCancel.
  void Cancel() const;
  // Canceled() or DeadlineExceeded() once the context is done, else nothing.
  std::optional<Error> Err() const;

  const Metadata& metadata() const { return metadata_; }
  // The value of the first metadata entry named `key`, if any.
  std::optional<std::string> Get(std::string_view key) const;
  std::optional<Clock::time_point> deadline() const { return deadline_; }

  // A fresh grpc::ClientContext carrying this context's metadata and deadline; one per call.
  std::unique_ptr<grpc::ClientContext> NewClientContext() const;

 private:
  struct CancelState {
    std::shared_ptr<CancelState> parent;
    std::atomic<bool> canceled{false};
    bool IsCanceled() const;
  };

  Metadata metadata_;
  std::optional<Clock::time_point> deadline_;
  std::shared_ptr<CancelState> cancel_;
};

// The context of one command run: a context with a cancellation of its own that is cancelled
// when the scope ends, so that nothing started on it outlives the command that started it.
//
//   CancelScope scope;                               // at the top of a Run function
//   CallContext call = scope.ctx().WithTimeout(2s);  // every call derives from scope.ctx()
class CancelScope {
 public:
  explicit CancelScope(const CallContext& parent = CallContext()) : ctx_(parent.WithCancel()) {}
  ~CancelScope() { ctx_.Cancel(); }
  CancelScope(const CancelScope&) = delete;
  CancelScope& operator=(const CancelScope&) = delete;

  const CallContext& ctx() const { return ctx_; }

 private:
  CallContext ctx_;
};

}  // namespace vexlo::base::context
