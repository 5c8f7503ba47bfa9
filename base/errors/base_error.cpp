/*
 * Makes structured errors and turns them into text and google.rpc.Status. Make fills the fields
 * from one of three sources: a structured error found in the internal error, an RPC status it
 * carries, or else the kind of error it is. Message and GRPCStatus build their results from those
 * fields on each call. The With builders change the fields in place, so they belong before the
 * error is shared.
 */
#include "base/errors/base_error.h"

#include <execinfo.h>
#include <google/protobuf/any.pb.h>
#include <google/protobuf/descriptor.h>
#include <google/protobuf/dynamic_message.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <uuid/uuid.h>

#include "base/errors/details/help.pb.h"
#include "base/text/strutils/strutils.h"
#include "google/rpc/error_details.pb.h"

namespace vexlo::base::errors {
namespace {

constexpr uint32_t kCanceled = 1;
constexpr uint32_t kDeadlineExceeded = 4;
constexpr uint32_t kInternal = 13;
constexpr size_t kStackBufferSize = 4096;

void RemoveAll(std::string& s, std::string_view what) {
  // An empty string is found at position 0 every time, so without this return the loop would never
  // end.
  if (what.empty()) return;
  // Each search restarts at the front, so a match formed by an erasure is removed too: taking "ab"
  // out of "aabb" leaves nothing.
  for (size_t pos; (pos = s.find(what)) != std::string::npos;) s.erase(pos, what.size());
}

// The calling thread's stack in our text form: a header line, then two lines per frame
// (function, then address), innermost first; cut at 4,096 bytes, the first four lines (the
// header and the frame of this function) dropped.
std::string StackTrace() {
  void* frames[64];
  const int n = backtrace(frames, 64);
  char** symbols = backtrace_symbols(frames, n);
  std::string dump = fmt::format("thread {} [running]:\n", static_cast<long>(syscall(SYS_gettid)));
  for (int i = 0; i < n && dump.size() < kStackBufferSize; ++i) {
    // backtrace_symbols returns null when it cannot allocate; the addresses are still printed
    // then, each under a "?".
    std::string_view sym = symbols ? symbols[i] : "?";
    dump += fmt::format("{}\n\t{}\n", sym, frames[i]);
  }
  free(symbols);
  if (dump.size() > kStackBufferSize) dump.resize(kStackBufferSize);
  std::vector<std::string_view> lines;
  std::string_view rest = dump;
  for (size_t pos; (pos = rest.find('\n')) != std::string_view::npos; rest.remove_prefix(pos + 1)) {
    lines.push_back(rest.substr(0, pos));
  }
  // What follows the last newline: empty for a whole dump, which keeps its final newline when
  // joined, or a partial line when the dump was cut.
  lines.push_back(rest);
  if (lines.size() <= 4) return dump;
  std::string out;
  for (size_t i = 4; i < lines.size(); ++i) {
    if (i > 4) out.push_back('\n');
    out.append(lines[i]);
  }
  return out;
}

LocationData Capture(std::source_location loc) {
  LocationData d;
  d.FilePath = loc.file_name();
  d.LineNum = loc.line();
  d.FuncName = loc.function_name()[0] ? loc.function_name() : "<unknown>";
  d.StackTrace = StackTrace();
  return d;
}

// Decodes one Any detail of a status into its registered message type.
Detail DecodeDetail(const google::protobuf::Any& any) {
  std::string_view url = any.type_url();
  // "type.googleapis.com/a.B" gives "a.B". Without a slash rfind returns npos, and npos + 1 wraps
  // to 0, so the whole text is taken as the name.
  const std::string name(url.substr(url.rfind('/') + 1));
  const auto* desc =
      google::protobuf::DescriptorPool::generated_pool()->FindMessageTypeByName(name);
  // The failure becomes the detail itself, so one unknown type does not lose the other details of
  // the status.
  if (desc == nullptr) {
    return Errorf("any: message type {} isn't linked in", Quote(name));
  }
  const auto* prototype = google::protobuf::MessageFactory::generated_factory()->GetPrototype(desc);
  std::shared_ptr<google::protobuf::Message> m(prototype->New());
  if (!any.UnpackTo(m.get())) {
    return Errorf("any: cannot decode message of type {}", Quote(name));
  }
  return std::shared_ptr<const google::protobuf::Message>(std::move(m));
}

}  // namespace

std::string NewUUID() {
  uuid_t u;
  uuid_generate_random(u);
  // 36 characters of text and the terminating zero.
  char text[37];
  uuid_unparse_lower(u, text);
  return text;
}

const Errors& DefaultErrors() {
  static const Errors e{.RequestIDGenerator = NewUUID};
  return e;
}

std::shared_ptr<BaseError> Errors::Make(Error internal, std::source_location loc) const {
  auto e = std::make_shared<BaseError>();
  e->internal_ = internal;
  // The lent fields make a new capture and a new request id needless, so `loc` goes unused here.
  // The trace id is not copied; it can still appear as part of the internal error's text.
  if (const BaseError* cause = internal.As<BaseError>()) {
    e->code_ = cause->code_;
    e->details_ = cause->details_;
    e->user_msg_ = cause->user_msg_;
    e->request_id_ = cause->request_id_;
    e->location_ = cause->location_;
    return e;
  }
  e->location_ = Capture(loc);
  // Set before the details are read, because a RequestInfo among them replaces it, even with an
  // empty id. With several, the last one wins.
  e->request_id_ = RequestIDGenerator();
  if (auto status = internal.Status()) {
    google::rpc::Status s;
    s.ParseFromString(status->details);
    auto kept = std::make_shared<std::vector<Detail>>();
    for (const auto& any : s.details()) {
      if (any.Is<google::rpc::RequestInfo>()) {
        google::rpc::RequestInfo info;
        any.UnpackTo(&info);
        e->request_id_ = info.request_id();
      } else if (!any.Is<google::rpc::LocalizedMessage>()) {
        kept->push_back(DecodeDetail(any));
      }
    }
    e->code_ = static_cast<uint32_t>(status->code);
    e->user_msg_ = status->message;
    e->details_ = std::move(kept);
    return e;
  }
  if (internal.Is(DeadlineExceeded())) {
    e->code_ = kDeadlineExceeded;
  } else if (internal.Is(Canceled())) {
    e->code_ = kCanceled;
  } else {
    e->code_ = kInternal;
  }
  return e;
}

std::string BaseError::Message() const {
  // A request id may come from a server's RequestInfo detail: it cannot drive the terminal.
  const std::string p = fmt::format("<{}> ", text::EscapeControls(request_id_));
  std::string r = internal_ ? internal_->message() : "";
  // A wrapped structured error has put the same prefix inside the text, since it lent its id. With
  // id A, "step: <A> inner" becomes "step: inner", and the prefix then stands once, at the front.
  RemoveAll(r, p);
  if (trace_id_.empty()) return p + r;
  const std::string t = fmt::format("[trace_id: {}] ", trace_id_);
  RemoveAll(r, t);
  return p + t + r;
}

std::optional<Error> BaseError::Unwrap() const {
  if (!internal_) return std::nullopt;
  // Skips the internal error and returns its cause, because the internal error's text is already
  // this error's own message.
  return internal_->cause();
}

RpcStatus BaseError::Status() const {
  const google::rpc::Status s = GRPCStatus();
  // The third field holds the whole serialized status, the form that Make parses when it meets a
  // status.
  return RpcStatus{s.code(), s.message(), s.SerializeAsString()};
}

google::rpc::Status BaseError::GRPCStatus() const {
  google::rpc::Status s;
  s.set_code(static_cast<int32_t>(code_));
  s.set_message(user_msg_);
  for (const Detail& d : *details_) {
    // A detail that holds a decoding error has no message to pack and is left out.
    if (const auto* m = std::get_if<std::shared_ptr<const google::protobuf::Message>>(&d)) {
      if (*m) s.add_details()->PackFrom(**m);
    }
  }
  google::rpc::RequestInfo info;
  info.set_request_id(request_id_);
  s.add_details()->PackFrom(info);
  if (internal_) {
    dravenlok::base::errors::details::InternalError ie;
    auto* err = ie.mutable_error();
    // The status the internal error carries, as an RPC runtime derives it: the error's own
    // status, or a cause's status under the internal error's whole text.
    std::optional<RpcStatus> carried;
    // An internal error that is itself a status provider keeps its status message. If the status
    // comes from further down the chain, its message is replaced by the full text, so the words
    // added around it are not lost.
    if (auto* own = dynamic_cast<const StatusProvider*>(internal_->node())) {
      carried = own->Status();
    } else if ((carried = internal_->Status())) {
      carried->message = internal_->message();
    }
    if (carried) {
      google::rpc::Status* copy = err->mutable_status();
      // Parsing clears the message first, so the code and text must be set after it.
      copy->ParseFromString(carried->details);
      copy->set_code(carried->code);
      copy->set_message(carried->message);
    } else {
      err->set_error_message(internal_->message());
    }
    auto* loc = err->mutable_location_data();
    loc->set_stack_trace(location_.StackTrace);
    loc->set_file_path(location_.FilePath);
    loc->set_line_num(static_cast<int32_t>(location_.LineNum));
    loc->set_func_name(location_.FuncName);
    s.add_details()->PackFrom(ie);
  }
  if (!user_msg_.empty()) {
    google::rpc::LocalizedMessage lm;
    lm.set_locale("en-US");
    lm.set_message(user_msg_);
    s.add_details()->PackFrom(lm);
  }
  return s;
}

BaseError& BaseError::WithCode(uint32_t code) {
  code_ = code;
  return *this;
}
BaseError& BaseError::WithDetails(std::vector<Detail> details) {
  // Puts a new list in place and leaves the old one untouched, since errors that wrap this one may
  // share it.
  details_ = std::make_shared<const std::vector<Detail>>(std::move(details));
  return *this;
}
BaseError& BaseError::WithUserMsg(std::string msg) {
  // A user message lent by a cause or taken from an RPC status also counts as the first.
  if (user_msg_.empty()) user_msg_ = std::move(msg);
  return *this;
}
BaseError& BaseError::WithTraceID(std::string id) {
  trace_id_ = std::move(id);
  return *this;
}

}  // namespace vexlo::base::errors
