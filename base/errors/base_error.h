// BaseError: the structured error of the base library. Beside its message it carries an RPC
// status code, error-detail messages, a message for end users, a request id, the source
// location and stack trace where it was made, and an optional trace id; it converts itself to
// a google.rpc.Status.
//
//   return Fail(errors::Newf("open {}: {}", Quote(path), W(cause)));
//
// The text is "<request-id> " (then "[trace_id: x] " when set) followed by the message. A
// structured error wrapped with W() lends the new error its request id, code, user message,
// details and location; otherwise the location of the caller is captured and a request id is
// taken from a wrapped RPC status's RequestInfo, or newly generated (a random UUID v4).
#pragma once

#include <google/protobuf/message.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <source_location>
#include <string>
#include <variant>
#include <vector>

#include "base/errors/errors.h"
#include "base/text/format_at.h"
#include "google/rpc/status.pb.h"

namespace vexlo::base::errors {

struct LocationData {
  std::string StackTrace;
  std::string FilePath;
  int64_t LineNum = 0;
  std::string FuncName;
};

// A detail: a schema message, or the error its decoding gave.
using Detail = std::variant<std::shared_ptr<const google::protobuf::Message>, Error>;
using Details = std::shared_ptr<const std::vector<Detail>>;

class BaseError final : public ErrorNode, public StatusProvider {
 public:
  std::string Message() const override;
  std::optional<Error> Unwrap() const override;
  RpcStatus Status() const override;

  google::rpc::Status GRPCStatus() const;
  LocationData location() const { return location_; }

  uint32_t code() const { return code_; }
  const Details& details() const { return details_; }
  const std::string& user_message() const { return user_msg_; }
  const std::string& request_id() const { return request_id_; }
  const std::string& trace_id() const { return trace_id_; }

  // Builders, for the code that has just made the error.
  BaseError& WithCode(uint32_t code);
  BaseError& WithDetails(std::vector<Detail> details);
  BaseError& WithUserMsg(std::string msg);  // the first user message wins
  BaseError& WithTraceID(std::string id);

 private:
  friend class Errors;
  uint32_t code_ = 0;
  Details details_ = std::make_shared<const std::vector<Detail>>();
  std::optional<Error> internal_;
  std::string user_msg_;
  std::string request_id_;
  LocationData location_;
  std::string trace_id_;
};

// The factory of structured errors.
class Errors {
 public:
  std::function<std::string()> RequestIDGenerator;

  // Makes a structured error whose internal error is `internal`, as made by the code at `loc`.
  std::shared_ptr<BaseError> Make(Error internal, std::source_location loc) const;
};

// The process-wide default factory; its generator returns a new random UUID v4.
const Errors& DefaultErrors();
std::string NewUUID();

// A compile-time checked format together with the place that made the error.
using text::FormatAt;

// Formats a structured error through the default factory; W(err) marks the wrapped cause.
template <typename... A>
Error Newf(FormatAt<std::type_identity_t<A>...> f, A&&... args) {
  return Error(DefaultErrors().Make(Errorf(f.format, std::forward<A>(args)...), f.loc));
}

// The same, returning the structured error itself, so that its builders can be called.
template <typename... A>
std::shared_ptr<BaseError> NewBase(FormatAt<std::type_identity_t<A>...> f, A&&... args) {
  return DefaultErrors().Make(Errorf(f.format, std::forward<A>(args)...), f.loc);
}

}  // namespace vexlo::base::errors
