/*
 * Checks what a structured error takes from the error it wraps and what it makes itself, through
 * its text, its fields and its google.rpc.Status. The cases wrap plain errors, structured errors,
 * context errors and RPC statuses, the last built by hand from packed details.
 */
#include "base/errors/base_error.h"

#include <google/protobuf/any.pb.h>
#include <gtest/gtest.h>

#include <regex>

#include "base/errors/details/help.pb.h"
#include "google/rpc/error_details.pb.h"

namespace vexlo::base::errors {
namespace {

// The reference points into the error's own node, so the error must outlive its use. Tests that
// keep the reference hold the error in a named variable; a temporary lasts only to the end of its
// statement.
const BaseError& AsBase(const Error& e) {
  const BaseError* b = dynamic_cast<const BaseError*>(e.node());
  EXPECT_NE(b, nullptr);
  return *b;
}

TEST(BaseError, NewErrorHasUUIDRequestIdInternalCodeAndLocation) {
  const Error e = Newf("open {}: {}", "\"x\"", "denied");
  const BaseError& b = AsBase(e);
  // The fixed 4 is the UUID version, and [89ab] is the digit that holds the variant bits.
  EXPECT_TRUE(std::regex_match(
      b.request_id(),
      std::regex("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}")));
  EXPECT_EQ(e.message(), "<" + b.request_id() + "> open \"x\": denied");
  // The wrapped text is neither a status nor a context error, so Make falls back to 13.
  EXPECT_EQ(b.code(), 13u);
  EXPECT_FALSE(e.cause().has_value());
  // The place is captured at the call of Newf, so it names this test and not the header that
  // defines Newf.
  EXPECT_NE(b.location().FilePath.find("base_error_test.cpp"), std::string::npos);
  EXPECT_GT(b.location().LineNum, 0);
  EXPECT_NE(b.location().FuncName.find("TestBody"), std::string::npos);
  EXPECT_FALSE(b.location().StackTrace.empty());
}

TEST(BaseError, WrappingAStructuredError) {
  auto inner = NewBase("inner");
  inner->WithCode(3).WithUserMsg("first").WithUserMsg("second");
  const Error cause(inner);

  // Wrapped: the cause lends request id, code, user message and location; its prefix is
  // removed from the formatted text.
  const Error w = Newf("step: {}", W(cause));
  const BaseError& b = AsBase(w);
  EXPECT_EQ(b.request_id(), inner->request_id());
  EXPECT_EQ(b.code(), 3u);
  EXPECT_EQ(b.user_message(), "first");
  // The location stays that of the innermost error, where the failure began, not of the line that
  // wrapped it.
  EXPECT_EQ(b.location().LineNum, inner->location().LineNum);
  EXPECT_EQ(w.message(), "<" + inner->request_id() + "> step: inner");
  EXPECT_TRUE(w.Is(cause));

  // Printed only: a new request id and code 13; the cause's prefix stays inside.
  const Error v = Newf("step: {}", cause);
  EXPECT_NE(AsBase(v).request_id(), inner->request_id());
  EXPECT_EQ(AsBase(v).code(), 13u);
  EXPECT_EQ(v.message(),
            "<" + AsBase(v).request_id() + "> step: <" + inner->request_id() + "> inner");
}

TEST(BaseError, TraceIdOfTheCauseStaysInTheText) {
  auto inner = NewBase("inner");
  inner->WithTraceID("T");
  const Error w = Newf("x: {}", W(Error(inner)));
  // The trace id is not lent, so the wrapper adds no tag of its own and does not strip the one
  // inside the text.
  EXPECT_TRUE(AsBase(w).trace_id().empty());
  EXPECT_EQ(w.message(), "<" + inner->request_id() + "> x: [trace_id: T] inner");
  EXPECT_EQ(Error(inner).message(), "<" + inner->request_id() + "> [trace_id: T] inner");
}

TEST(BaseError, ContextErrorsGiveTheirCodes) {
  EXPECT_EQ(AsBase(Newf("a: {}", W(DeadlineExceeded()))).code(), 4u);
  // Canceled sits one Wrap deeper here, so the code must be found through the chain of causes.
  EXPECT_EQ(AsBase(Newf("a: {}", W(Wrap(Canceled(), "b")))).code(), 1u);
}

// Packs the messages in the given order. Code and message stay unset, because Make takes those
// from the RpcStatus fields and reads only the details from these bytes.
std::string StatusDetails(std::initializer_list<const google::protobuf::Message*> details) {
  google::rpc::Status s;
  for (auto* d : details) s.add_details()->PackFrom(*d);
  return s.SerializeAsString();
}

TEST(BaseError, RequestIdAndDetailsFromAWrappedRpcStatus) {
  google::rpc::RequestInfo a, b;
  a.set_request_id("A");
  b.set_request_id("B");
  google::rpc::ResourceInfo info;
  info.set_resource_name("R");
  google::rpc::LocalizedMessage lm;
  lm.set_message("localized");
  // Two RequestInfo details stand around the others to show that the later id, B, replaces A. Of
  // the four details only the ResourceInfo is kept.
  const Error rpc = FromRpcStatus(RpcStatus{7, "denied", StatusDetails({&a, &info, &lm, &b})});
  const Error made = Newf("call: {}", W(rpc));
  const BaseError& e = AsBase(made);
  EXPECT_EQ(e.request_id(), "B");
  EXPECT_EQ(e.code(), 7u);
  EXPECT_EQ(e.user_message(), "denied");
  ASSERT_EQ(e.details()->size(), 1u);
  auto* kept = std::get_if<std::shared_ptr<const google::protobuf::Message>>(&(*e.details())[0]);
  ASSERT_NE(kept, nullptr);
  EXPECT_EQ((*kept)->GetTypeName(), "google.rpc.ResourceInfo");

  // An unregistered detail stays as its decoding error and is left out of the status.
  google::rpc::Status raw;
  auto* any = raw.add_details();
  any->set_type_url("type.googleapis.com/no.such.Type");
  const Error odd = FromRpcStatus(RpcStatus{2, "", raw.SerializeAsString()});
  const auto b2 = NewBase("x: {}", W(odd));
  ASSERT_EQ(b2->details()->size(), 1u);
  EXPECT_TRUE(std::holds_alternative<Error>((*b2->details())[0]));
  const auto status = b2->GRPCStatus();
  // The status message is empty, so there is no user message and no LocalizedMessage is added.
  ASSERT_EQ(status.details_size(), 2);  // RequestInfo and InternalError
  EXPECT_TRUE(status.details(0).Is<google::rpc::RequestInfo>());

  // An empty request id stays empty.
  google::rpc::RequestInfo empty;
  // The detail is present though its id is empty, so it still replaces the generated UUID.
  const Error e2 = Newf("{}", W(FromRpcStatus(RpcStatus{2, "", StatusDetails({&empty})})));
  EXPECT_EQ(e2.message().substr(0, 3), "<> ");

  // A server's request id and message are shown with their control characters escaped, once
  // at the front however often the error is wrapped.
  google::rpc::RequestInfo hostile;
  hostile.set_request_id("id\x1b[2J");
  // Two layers share the one id. Both write their prefix in escaped form, so the outer layer finds
  // the inner prefix and removes it; the stored id itself keeps the raw bytes.
  const Error h = Newf(
      "b: {}",
      W(Newf("a: {}", W(FromRpcStatus(RpcStatus{13, "\x1b]0;t\a", StatusDetails({&hostile})})))));
  EXPECT_EQ(AsBase(h).request_id(), "id\x1b[2J");
  EXPECT_EQ(h.message(), R"(<id\x1b[2J> b: a: rpc error: code = Internal desc = \x1b]0;t\a)");
}

TEST(BaseError, GRPCStatusDetailsInOrder) {
  auto e = NewBase("boom");
  e->WithUserMsg("for users");
  google::rpc::Status s = e->GRPCStatus();
  EXPECT_EQ(s.code(), 13);
  EXPECT_EQ(s.message(), "for users");
  // The error has no details of its own, so these are RequestInfo, InternalError and
  // LocalizedMessage.
  ASSERT_EQ(s.details_size(), 3);
  google::rpc::RequestInfo info;
  ASSERT_TRUE(s.details(0).UnpackTo(&info));
  EXPECT_EQ(info.request_id(), e->request_id());
  dravenlok::base::errors::details::InternalError ie;
  ASSERT_TRUE(s.details(1).UnpackTo(&ie));
  // The text comes from the internal error, so it has no request id prefix.
  EXPECT_EQ(ie.error().error_message(), "boom");
  EXPECT_EQ(ie.error().location_data().line_num(), e->location().LineNum);
  google::rpc::LocalizedMessage lm;
  ASSERT_TRUE(s.details(2).UnpackTo(&lm));
  EXPECT_EQ(lm.locale(), "en-US");

  // The internal error carries an RPC status through a cause: its status under the whole text.
  const Error rpc = FromRpcStatus(RpcStatus{5, "missing", ""});
  auto w = NewBase("get: {}", W(rpc));
  // The wrapped status has no details to keep, so InternalError is again at index 1, after
  // RequestInfo.
  ASSERT_TRUE(w->GRPCStatus().details(1).UnpackTo(&ie));
  EXPECT_EQ(ie.error().status().code(), 5);
  EXPECT_EQ(ie.error().status().message(), "get: rpc error: code = NotFound desc = missing");
}

TEST(BaseError, ErrorMadeOnceKeepsItsRequestId) {
  // The id is generated once, when the error is made; building the text only reads it, so each
  // print shows the same one.
  static const Error once = Newf("made at start");
  const std::string first = once.message();
  EXPECT_EQ(Wrap(once, "a").message(), "a: " + first);
  EXPECT_EQ(once.message(), first);
}

}  // namespace
}  // namespace vexlo::base::errors
