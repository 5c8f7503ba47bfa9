/*
 * Runs the client against a fake Assets service over a real channel. A test scripts the fake's
 * answer first, makes one call through a client built on the server's channel, then checks both
 * the result the client returned and, where it matters, what the fake recorded.
 */
#include "tolvane/api/v202112/assets_client.h"

#include <gtest/gtest.h>

#include <mutex>

#include "tests/grpc_server.h"

// The answer still carries the deprecated `id`, which older clients read.
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"

namespace vexlo::tolvane::api::v202112 {
namespace {

// An Assets server that records what it was sent and answers from a script.
class FakeAssets final : public schema::Assets::Service {
 public:
  grpc::Status CreateAsset(grpc::ServerContext* ctx, const schema::CreateAssetRequest* request,
                           schema::Asset* response) override {
    // Handlers run on the server's threads, so the lock is held until the return to keep the
    // records of overlapping calls from mixing.
    std::lock_guard lock(mu);
    received_bytes = request->SerializeAsString();
    // A metadata value is not null-terminated, hence the copy by pointer and size. A missing
    // header is recorded as an empty string.
    auto md = ctx->client_metadata().find("authorization");
    received_authorization =
        md == ctx->client_metadata().end() ? "" : std::string(md->second.data(), md->second.size());
    // gRPC reports a call without a deadline as the latest time the clock can express.
    has_deadline = ctx->deadline() != std::chrono::system_clock::time_point::max();
    // Checked after the recording, so a call scripted to fail still leaves its request and
    // metadata behind.
    if (!fail.ok()) return fail;
    response->set_name("asset-7");
    response->set_label(request->asset().label());
    response->mutable_id()->set_id("upload-token");
    return grpc::Status::OK;
  }

  std::mutex mu;
  grpc::Status fail = grpc::Status::OK;
  std::string received_bytes;
  std::string received_authorization;
  bool has_deadline = false;
};

class AssetsClientTest : public ::testing::Test {
 protected:
  FakeAssets fake_;
  // Declared after fake_, whose address it takes, so that it is destroyed first and no handler
  // outlives the fake.
  tests::GrpcTestServer server_{{&fake_}};
};

TEST_F(AssetsClientTest, CreateAssetSendsTheRequestAsGivenWithTheCallersMetadata) {
  schema::CreateAssetRequest request;
  // One-letter values keep the expected bytes countable: the label takes 3 bytes and
  // environment_id 5, which makes an asset of 8, and its own tag and length bring the request to
  // 10.
  request.mutable_asset()->mutable_environment_id()->set_id("E");
  request.mutable_asset()->set_label("L");
  base::context::CallContext ctx =
      base::context::CallContext().WithMetadata("authorization", "tok");

  Result<schema::Asset> got = NewAssetsClient(server_.channel()).CreateAsset(ctx, request);

  ASSERT_TRUE(got.has_value()) << got.error().message();
  EXPECT_EQ(got->name(), "asset-7");
  EXPECT_EQ(got->label(), "L");
  EXPECT_EQ(got->id().id(), "upload-token");
  // Field 1 (the asset) holding only field 2 (label) and field 5 (environment_id).
  EXPECT_EQ(fake_.received_bytes, std::string("\x0a\x08\x12\x01L\x2a\x03\x0a\x01"
                                              "E",
                                              10));
  EXPECT_EQ(fake_.received_authorization, "tok");
  EXPECT_FALSE(fake_.has_deadline);
}

TEST_F(AssetsClientTest, FailedCallReturnsTheStatusAndNoResponse) {
  fake_.fail = grpc::Status(grpc::StatusCode::PERMISSION_DENIED, "no access");
  Result<schema::Asset> got =
      NewAssetsClient(server_.channel()).CreateAsset(base::context::CallContext(), {});
  ASSERT_FALSE(got.has_value());
  ASSERT_TRUE(got.error().Status().has_value());
  EXPECT_EQ(got.error().Status()->code, grpc::StatusCode::PERMISSION_DENIED);
  // The message spells the code as PermissionDenied, not as the C++ enumerator does.
  EXPECT_EQ(got.error().message(), "rpc error: code = PermissionDenied desc = no access");
}

TEST_F(AssetsClientTest, ListAssetsUsesItsOwnMethodPath) {
  // The fake serves only CreateAsset: a call that reaches it on ListAssets is unimplemented.
  Result<schema::ListAssetsResponse> got =
      NewAssetsClient(server_.channel()).ListAssets(base::context::CallContext(), {});
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error().Status()->code, grpc::StatusCode::UNIMPLEMENTED);
}

}  // namespace
}  // namespace vexlo::tolvane::api::v202112
