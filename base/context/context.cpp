/*
 * Builds call contexts by copying: each With method returns a changed copy and leaves the original
 * alone. Copies share one cancellation state, except that WithCancel gives its copy a new state
 * linked to the old one. Err and NewClientContext read that chain and the deadline when they are
 * called.
 */
#include "base/context/context.h"

#include <grpcpp/client_context.h>

#include "base/text/strutils/strutils.h"

namespace vexlo::base::context {

bool CallContext::CancelState::IsCanceled() const {
  // Walks up to the root, so a cancelled ancestor is seen without it having to know its
  // descendants.
  for (const CancelState* s = this; s; s = s->parent.get()) {
    if (s->canceled.load()) return true;
  }
  return false;
}

CallContext::CallContext() : cancel_(std::make_shared<CancelState>()) {}

CallContext CallContext::WithMetadata(std::string key, std::string value) const {
  CallContext c = *this;
  c.metadata_.emplace_back(text::Lower(key), std::move(value));
  return c;
}

CallContext CallContext::WithTimeout(std::chrono::nanoseconds timeout) const {
  // now + timeout, held at the clock's ends: a longer timeout never gives an earlier deadline,
  // however long it is.
  const auto step = std::chrono::duration_cast<Clock::duration>(timeout);
  Clock::rep at = 0;
  // The builtin reports overflow instead of wrapping; the sign of the step then tells which end of
  // the clock was passed.
  if (__builtin_add_overflow(Clock::now().time_since_epoch().count(), step.count(), &at)) {
    return WithDeadline(step > Clock::duration::zero() ? Clock::time_point::max()
                                                       : Clock::time_point::min());
  }
  return WithDeadline(Clock::time_point(Clock::duration(at)));
}

CallContext CallContext::WithDeadline(Clock::time_point deadline) const {
  CallContext c = *this;
  if (!c.deadline_ || deadline < *c.deadline_) c.deadline_ = deadline;
  return c;
}

CallContext CallContext::WithCancel() const {
  CallContext c = *this;
  c.cancel_ = std::make_shared<CancelState>();
  c.cancel_->parent = cancel_;
  return c;
}

void CallContext::Cancel() const { cancel_->canceled.store(true); }

std::optional<Error> CallContext::Err() const {
  // Cancellation is tested first, so a context both cancelled and expired reports Canceled.
  if (cancel_->IsCanceled()) return errors::Canceled();
  if (deadline_ && Clock::now() >= *deadline_) return errors::DeadlineExceeded();
  return std::nullopt;
}

std::optional<std::string> CallContext::Get(std::string_view key) const {
  for (const auto& [k, v] : metadata_) {
    if (k == key) return v;
  }
  return std::nullopt;
}

std::unique_ptr<grpc::ClientContext> CallContext::NewClientContext() const {
  auto c = std::make_unique<grpc::ClientContext>();
  for (const auto& [k, v] : metadata_) c->AddMetadata(k, v);
  if (deadline_) c->set_deadline(*deadline_);
  // gRPC remembers a cancel requested before the call starts and applies it once the call exists.
  if (cancel_->IsCanceled()) c->TryCancel();
  return c;
}

}  // namespace vexlo::base::context
