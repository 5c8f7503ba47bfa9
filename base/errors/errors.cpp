/*
 * Builds error chains out of shared, immutable nodes and looks things up along them. The text of a
 * wrapped error is composed once, when it is wrapped, and stored in the new outer node beside the
 * cause; an RPC node instead formats its text from the status on every call. Lookups start at the
 * outermost node and follow causes until a node has none.
 */
#include "base/errors/errors.h"

#include <fmt/format.h>
#include <grpcpp/support/status.h>

#include <array>

#include "base/text/strutils/strutils.h"

namespace vexlo::base::errors {
namespace {

class TextError final : public ErrorNode {
 public:
  TextError(std::string message, std::optional<Error> cause)
      : message_(std::move(message)), cause_(std::move(cause)) {}
  std::string Message() const override { return message_; }
  std::optional<Error> Unwrap() const override { return cause_; }

 private:
  std::string message_;
  std::optional<Error> cause_;
};

// Keeps the default Unwrap(), so an RPC error ends its chain. The second base is what
// As<StatusProvider>() finds by dynamic_cast.
class RpcError final : public ErrorNode, public StatusProvider {
 public:
  explicit RpcError(RpcStatus status) : status_(std::move(status)) {}
  // The status message is the server's (or the peer's) text: it cannot drive the terminal.
  std::string Message() const override {
    return fmt::format("rpc error: code = {} desc = {}", CodeName(status_.code),
                       text::EscapeControls(status_.message));
  }
  RpcStatus Status() const override { return status_; }

 private:
  RpcStatus status_;
};

}  // namespace

std::optional<Error> ErrorNode::Unwrap() const { return std::nullopt; }

bool Error::Is(const Error& target) const {
  for (std::optional<Error> e = *this; e; e = e->cause()) {
    // Compares node addresses, not text: two separate New("x") errors do not match, while copies
    // of one Error do.
    if (e->node() == target.node()) return true;
  }
  return false;
}

std::optional<RpcStatus> Error::Status() const {
  // The outermost provider wins. The pointer stays valid because this error's chain owns the node,
  // and the caller gets a copy of the status.
  if (auto* p = As<StatusProvider>()) return p->Status();
  return std::nullopt;
}

Error New(std::string message) {
  return Error(std::make_shared<TextError>(std::move(message), std::nullopt));
}

Error WithCause(std::string message, Error cause) {
  return Error(std::make_shared<TextError>(std::move(message), std::move(cause)));
}

Error Wrap(const Error& cause, std::string_view context) {
  return WithCause(fmt::format("{}: {}", context, cause.message()), cause);
}

Error FromRpcStatus(RpcStatus status) {
  return Error(std::make_shared<RpcError>(std::move(status)));
}

Error FromRpcStatus(const grpc::Status& status) {
  return FromRpcStatus(RpcStatus{static_cast<int>(status.error_code()), status.error_message(),
                                 status.error_details()});
}

std::string CodeName(int code) {
  static constexpr std::array<std::string_view, 17> kNames = {
      "OK",       "Canceled",       "Unknown",          "InvalidArgument",   "DeadlineExceeded",
      "NotFound", "AlreadyExists",  "PermissionDenied", "ResourceExhausted", "FailedPrecondition",
      "Aborted",  "OutOfRange",     "Unimplemented",    "Internal",          "Unavailable",
      "DataLoss", "Unauthenticated"};
  // The names are indexed by code number, so their order matters: 14 gives "Unavailable", while 17
  // and -1 fall through to "Code(17)" and "Code(-1)".
  if (code >= 0 && code < static_cast<int>(kNames.size())) return std::string(kNames[code]);
  return fmt::format("Code({})", code);
}

const Error& DeadlineExceeded() {
  // Built once, on first use. Is() matches by node, so every call must return this same object.
  static const Error e = New("context deadline exceeded");
  return e;
}

const Error& Canceled() {
  static const Error e = New("context canceled");
  return e;
}

}  // namespace vexlo::base::errors

fmt::format_context::iterator fmt::formatter<vexlo::base::errors::Error>::format(
    const vexlo::base::errors::Error& e, fmt::format_context& ctx) const {
  return fmt::formatter<std::string_view>::format(e.message(), ctx);
}

fmt::format_context::iterator fmt::formatter<vexlo::base::errors::Wrapped>::format(
    const vexlo::base::errors::Wrapped& w, fmt::format_context& ctx) const {
  return fmt::formatter<std::string_view>::format(w.err.message(), ctx);
}
