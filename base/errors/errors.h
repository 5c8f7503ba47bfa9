// Error values: every operation that can fail returns Result<T> (std::expected<T, Error>).
//
// An Error is a cheap, shared, immutable value: a message, an optional wrapped cause, and, for
// errors that came from an RPC, the RPC status. Callers put context in front of a cause and
// keep the cause reachable:
//
//   if (!f) return Fail(Errorf("open {}: {}", Quote(path), W(f.error())));
//
// `W(err)` marks the argument that is wrapped: it prints as the cause's message and stays
// reachable through cause(), Is() and As(). A plain Error argument prints its message only.
// When a format wraps more than one error, none is kept as the cause.
#pragma once

#include <fmt/core.h>

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace grpc {
class Status;
}

namespace vexlo::base::errors {

class Error;

// What an error is made of. Subclasses add structure (RPC status, structured errors); the
// chain is walked through Unwrap().
class ErrorNode {
 public:
  virtual ~ErrorNode() = default;
  virtual std::string Message() const = 0;
  virtual std::optional<Error> Unwrap() const;
};

// The RPC status of an error that came from a call: gRPC code number, message, and the
// serialised google.rpc.Status details (grpc-status-details-bin), empty when there are none.
struct RpcStatus {
  int code = 0;
  std::string message;
  std::string details;
};

// A node that offers its RPC status to whoever inspects a chain for one.
class StatusProvider {
 public:
  virtual ~StatusProvider() = default;
  virtual RpcStatus Status() const = 0;
};

class Error {
 public:
  explicit Error(std::shared_ptr<const ErrorNode> node) : node_(std::move(node)) {}

  std::string message() const { return node_->Message(); }
  std::optional<Error> cause() const { return node_->Unwrap(); }
  const ErrorNode* node() const { return node_.get(); }

  // True when this error or one of its causes is the very value `target` (a sentinel).
  bool Is(const Error& target) const;

  // The first node of the chain (this error, then each cause) of type T, or null.
  template <typename T>
  const T* As() const {
    for (std::optional<Error> e = *this; e; e = e->cause()) {
      if (auto* t = dynamic_cast<const T*>(e->node())) return t;
    }
    return nullptr;
  }

  // The RPC status reachable along the chain, if any.
  std::optional<RpcStatus> Status() const;

 private:
  std::shared_ptr<const ErrorNode> node_;
};

// A value or the error that kept it from being made. Marked [[nodiscard]]: a dropped result
// would be a dropped error, so a call whose result is not wanted says so with (void).
template <typename T>
class [[nodiscard]] Result : public std::expected<T, Error> {
 public:
  using std::expected<T, Error>::expected;
  Result() = default;
  // What std::expected's own operations (and_then, transform, ...) give back.
  Result(std::expected<T, Error> e) : std::expected<T, Error>(std::move(e)) {}
};
using Status = Result<void>;

inline std::unexpected<Error> Fail(Error e) { return std::unexpected<Error>(std::move(e)); }

// An error whose text is exactly `message`.
Error New(std::string message);
// An error with the full text `message` that keeps `cause` reachable.
Error WithCause(std::string message, Error cause);
// "context: <cause's message>", keeping the cause.
Error Wrap(const Error& cause, std::string_view context);

// An error that carries an RPC status; its text is the gRPC client's form,
// "rpc error: code = <Name> desc = <message>", the message with its control characters
// escaped (base/text/strutils EscapeControls). Status() gives the message as it came.
Error FromRpcStatus(RpcStatus status);
Error FromRpcStatus(const grpc::Status& status);
// The CamelCase name of a gRPC code number ("Unavailable", "DeadlineExceeded", ...).
std::string CodeName(int code);

// The errors a call context reports when its deadline passes or it is cancelled.
const Error& DeadlineExceeded();  // "context deadline exceeded"
const Error& Canceled();          // "context canceled"

// Marks the wrapped argument of Errorf.
struct Wrapped {
  Error err;
};
inline Wrapped W(const Error& e) { return Wrapped{e}; }

namespace internal {
inline void CollectCause(std::optional<Error>&, int&) {}
template <typename A, typename... Rest>
void CollectCause(std::optional<Error>& cause, int& count, const A& a, const Rest&... rest) {
  if constexpr (std::is_same_v<std::decay_t<A>, Wrapped>) {
    cause = a.err;
    ++count;
  }
  CollectCause(cause, count, rest...);
}
// The one wrapped error of an argument list, or none when there is none or more than one.
template <typename... A>
std::optional<Error> WrappedCause(const A&... args) {
  std::optional<Error> cause;
  int count = 0;
  CollectCause(cause, count, args...);
  if (count != 1) return std::nullopt;
  return cause;
}
}  // namespace internal

template <typename... A>
Error Errorf(fmt::format_string<A...> format, A&&... args) {
  std::optional<Error> cause = internal::WrappedCause(args...);
  std::string text = fmt::format(format, std::forward<A>(args)...);
  if (cause) return WithCause(std::move(text), *std::move(cause));
  return New(std::move(text));
}

}  // namespace vexlo::base::errors

// An Error, and a wrapped one, print as their message. The bodies are in errors.cpp, so that
// this header needs only <fmt/core.h>.
template <>
struct fmt::formatter<vexlo::base::errors::Error> : fmt::formatter<std::string_view> {
  fmt::format_context::iterator format(const vexlo::base::errors::Error& e,
                                       fmt::format_context& ctx) const;
};
template <>
struct fmt::formatter<vexlo::base::errors::Wrapped> : fmt::formatter<std::string_view> {
  fmt::format_context::iterator format(const vexlo::base::errors::Wrapped& w,
                                       fmt::format_context& ctx) const;
};

namespace vexlo {
namespace errors = base::errors;
using base::errors::Error;
using base::errors::Errorf;
using base::errors::Fail;
using base::errors::Result;
using base::errors::Status;
using base::errors::W;
}  // namespace vexlo
