/*
 * Checks that wrapping composes text while keeping causes and RPC statuses reachable, and that
 * escaping changes only the displayed message. Sentinel checks go through Is(), which depends on
 * sharing the same node rather than on equal text.
 */
#include "base/errors/errors.h"

#include <grpcpp/support/status.h>
#include <gtest/gtest.h>

namespace vexlo::base::errors {
namespace {

TEST(Error, WrapKeepsCauseReachable) {
  const Error root = New("no such file");
  const Error mid = Errorf("open {}: {}", "\"a\"", W(root));
  const Error top = Wrap(mid, "upload");
  EXPECT_EQ(top.message(), "upload: open \"a\": no such file");
  EXPECT_TRUE(top.Is(root));
  EXPECT_TRUE(top.Is(mid));
  // The chain runs from the outer error to its cause, never back.
  EXPECT_FALSE(root.Is(mid));
}

TEST(Error, PlainErrorArgumentIsNotACause) {
  const Error root = New("boom");
  EXPECT_FALSE(Errorf("x: {}", root).Is(root));
  // Two wrapped errors: neither is kept.
  const Error other = New("bang");
  // Two W() arguments bring the count in WrappedCause to 2, so Errorf falls back to New() with the
  // full text.
  const Error both = Errorf("{} and {}", W(root), W(other));
  EXPECT_EQ(both.message(), "boom and bang");
  EXPECT_FALSE(both.cause().has_value());
}

TEST(Error, RpcStatusTextAndLookupAlongTheChain) {
  struct Case {
    grpc::StatusCode code;
    std::string want;
  } cases[] = {
      {grpc::StatusCode::UNAVAILABLE, "rpc error: code = Unavailable desc = m"},
      {grpc::StatusCode::DEADLINE_EXCEEDED, "rpc error: code = DeadlineExceeded desc = m"},
      {grpc::StatusCode::NOT_FOUND, "rpc error: code = NotFound desc = m"},
      {grpc::StatusCode::PERMISSION_DENIED, "rpc error: code = PermissionDenied desc = m"},
      {grpc::StatusCode::UNAUTHENTICATED, "rpc error: code = Unauthenticated desc = m"},
      {grpc::StatusCode::CANCELLED, "rpc error: code = Canceled desc = m"},
  };
  for (const auto& c : cases) {
    const Error e = FromRpcStatus(grpc::Status(c.code, "m"));
    EXPECT_EQ(e.message(), c.want);
    // Puts a text node in front, so Status() has to step past it to reach the RPC node.
    const Error wrapped = Wrap(e, "query");
    ASSERT_TRUE(wrapped.Status().has_value());
    EXPECT_EQ(wrapped.Status()->code, static_cast<int>(c.code));
  }
  EXPECT_FALSE(New("x").Status().has_value());
}

// The server's message is shown with its control characters escaped; the status keeps it.
TEST(Error, RpcStatusMessageCannotDriveTheTerminal) {
  const std::string hostile = "\x1b]0;owned title\a\x1b[2Jdenied\n\tsee \"x\"";
  const Error e = FromRpcStatus(grpc::Status(grpc::StatusCode::INTERNAL, hostile));
  // The raw part expects a backslash and a letter where the escape, bell and line feed were; the
  // second part expects a real tab and plain quotes, which pass through unchanged.
  EXPECT_EQ(e.message(), R"(rpc error: code = Internal desc = \x1b]0;owned title\a\x1b[2Jdenied\n)"
                         "\tsee \"x\"");
  EXPECT_EQ(e.Status()->message, hostile);
}

}  // namespace
}  // namespace vexlo::base::errors
