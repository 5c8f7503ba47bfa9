/*
 * Runs the intake client, through a test server's channel, against a small scripted
 * implementation. The fixture hands the fake to the server, so a test can shape the fake's answers
 * beforehand and afterwards inspect what it counted or recorded. Handlers and test body may touch
 * that state from different threads, hence the atomic counter and the mutex around the chunks. In
 * the stream tests the client must half-close before the fake ends the call. The last test goes
 * around the typed client to put undecodable bytes on the wire.
 */
#include "intake/grpcintake/api/intake_client.h"

#include <grpcpp/generic/generic_stub.h>
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>

#include "intake/grpcintake/api/intake_server.h"
#include "tests/grpc_server.h"

namespace vexlo::intake::grpcintake::api {
namespace {

// An intake server: ListFilters answers one filter named after the environment; AddObject
// records the chunks it receives and acknowledges each one, then ends the stream.
class FakeIntake final : public IntakeService {
 public:
  grpc::Status ListFilters(grpc::ServerContext*, const dm::ListFiltersRequest* request,
                           dm::ListFiltersResponse* response) override {
    // Counted before the id is looked at, so a refused call counts too and zero means that the
    // handler never ran.
    ++list_calls;
    if (request->env_id().id() == "missing") {
      return grpc::Status(grpc::StatusCode::NOT_FOUND, "no such environment");
    }
    dm::Filter* f = response->add_filters();
    *f->mutable_env_id() = request->env_id();
    f->set_name("only-" + request->env_id().id());
    return grpc::Status::OK;
  }

  grpc::Status AddObject(
      grpc::ServerContext*,
      grpc::ServerReaderWriter<schema::AddObjectAck, schema::ObjectChunk>* stream) override {
    schema::ObjectChunk chunk;
    // Read blocks for the next chunk and turns false once the client has half-closed or the call
    // has broken; only then is the final status returned.
    while (stream->Read(&chunk)) {
      {
        // Held for the append alone, not across the Write below, which can block.
        std::lock_guard lock(mu);
        chunks.push_back(chunk);
      }
      schema::AddObjectAck ack;
      // Metadata and data chunks get different answers, so a test can tell which chunk an
      // acknowledgement belongs to.
      ack.set_ack(chunk.has_meta() ? schema::AddObjectAck::READY_FOR_DATA
                                   : schema::AddObjectAck::ALREADY_EXISTS);
      stream->Write(ack);
    }
    return end_with;
  }

  std::atomic<int> list_calls{0};
  std::mutex mu;
  std::vector<schema::ObjectChunk> chunks;
  // Read without the mutex when a stream ends, so a test sets it before opening the stream.
  grpc::Status end_with = grpc::Status::OK;
};

class IntakeClientTest : public ::testing::Test {
 protected:
  // Declared before the server, which takes its address: it is built first and destroyed last.
  FakeIntake fake_;
  tests::GrpcTestServer server_{{&fake_}};
};

TEST_F(IntakeClientTest, ListFiltersReturnsTheResponseOrTheError) {
  const struct {
    std::string env;
    std::optional<std::string> filter_name;  // nothing: the call fails with NOT_FOUND
  } kCases[] = {{"E1", "only-E1"}, {"missing", std::nullopt}};
  IntakeClient client = NewIntakeClient(server_.channel());
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.env);
    dm::ListFiltersRequest request;
    request.mutable_env_id()->set_id(c.env);
    Result<dm::ListFiltersResponse> got = client.ListFilters(base::context::CallContext(), request);
    if (c.filter_name) {
      ASSERT_TRUE(got.has_value()) << got.error().message();
      ASSERT_EQ(got->filters_size(), 1);
      EXPECT_EQ(got->filters(0).name(), *c.filter_name);
      EXPECT_EQ(got->filters(0).env_id().id(), c.env);
    } else {
      ASSERT_FALSE(got.has_value());
      EXPECT_EQ(got.error().Status()->code, grpc::StatusCode::NOT_FOUND);
    }
  }
}

TEST_F(IntakeClientTest, AddObjectOpensTheStreamWithoutSendingAnything) {
  // The client is a temporary, gone after this statement, so the stream is used below without it.
  Result<std::unique_ptr<AddObjectStream>> opened =
      NewIntakeClient(server_.channel()).AddObject(base::context::CallContext());
  ASSERT_TRUE(opened.has_value()) << opened.error().message();
  AddObjectStream& stream = **opened;

  schema::ObjectChunk first;
  first.mutable_meta()->set_name("a.exe");
  ASSERT_TRUE(stream.Send(first));
  Result<std::optional<schema::AddObjectAck>> ack = stream.Recv();
  // The outer result says whether the call failed, the inner optional whether the stream has
  // ended; both must hold before the message is read.
  ASSERT_TRUE(ack.has_value() && ack->has_value());
  EXPECT_EQ((*ack)->ack(), schema::AddObjectAck::READY_FOR_DATA);

  schema::ObjectChunk data;
  data.set_data("MZ");
  ASSERT_TRUE(stream.Send(data));
  // Half-closing ends only the sending side: the acknowledgement of the data chunk is still
  // received afterwards.
  ASSERT_TRUE(stream.CloseSend());
  ack = stream.Recv();
  ASSERT_TRUE(ack.has_value() && ack->has_value());
  EXPECT_EQ((*ack)->ack(), schema::AddObjectAck::ALREADY_EXISTS);

  // The server ended the stream cleanly: end of stream, again on every further receive.
  for (int i = 0; i < 2; ++i) {
    // The second pass asks after the call has already finished. gRPC hands out a call's final
    // status once, so the stream has to remember it.
    ack = stream.Recv();
    ASSERT_TRUE(ack.has_value()) << ack.error().message();
    EXPECT_FALSE(ack->has_value());
  }

  std::lock_guard lock(fake_.mu);
  ASSERT_EQ(fake_.chunks.size(), 2u);  // the caller's two chunks and nothing else
  EXPECT_EQ(fake_.chunks[0].meta().name(), "a.exe");
  EXPECT_EQ(fake_.chunks[1].data(), "MZ");
}

TEST_F(IntakeClientTest, AddObjectReportsTheStatusTheServerEndsWith) {
  fake_.end_with = grpc::Status(grpc::StatusCode::RESOURCE_EXHAUSTED, "slow down");
  Result<std::unique_ptr<AddObjectStream>> opened =
      NewIntakeClient(server_.channel()).AddObject(base::context::CallContext());
  ASSERT_TRUE(opened.has_value());
  // Without this the fake would keep waiting for a chunk and Recv would not return.
  ASSERT_TRUE((*opened)->CloseSend());
  Result<std::optional<schema::AddObjectAck>> ack = (*opened)->Recv();
  ASSERT_FALSE(ack.has_value());
  EXPECT_EQ(ack.error().message(), "rpc error: code = ResourceExhausted desc = slow down");
}

TEST_F(IntakeClientTest, AddObjectOnADoneContextOpensNoStream) {
  base::context::CallContext ctx = base::context::CallContext().WithCancel();
  ctx.Cancel();
  Result<std::unique_ptr<AddObjectStream>> opened =
      NewIntakeClient(server_.channel()).AddObject(ctx);
  ASSERT_FALSE(opened.has_value());
  // The text is the context's own error, without the "rpc error" prefix that a server's status
  // gets in the test above.
  EXPECT_EQ(opened.error().message(), "context canceled");
}

TEST_F(IntakeClientTest, UndecodableRequestNeverReachesTheImplementation) {
  grpc::GenericStub generic(server_.channel());
  grpc::ClientContext context;
  // Each 0xff byte has its continuation bit set, so the first field tag never finishes and the
  // message cannot be parsed.
  grpc::Slice garbage("\xff\xff\xff", 3);
  grpc::ByteBuffer request(&garbage, 1);
  grpc::ByteBuffer response;
  std::mutex mu;
  std::condition_variable cv;
  bool done = false;
  grpc::Status status;
  generic.UnaryCall(&context, "/dravenlok.corumbel.intake.grpc.api.Intake/ListFilters",
                    grpc::StubOptions(), &request, &response, [&](grpc::Status s) {
                      std::lock_guard lock(mu);
                      status = std::move(s);
                      done = true;
                      // Notified with the mutex held, so the waiting test cannot go on and destroy
                      // the condition variable during this call.
                      cv.notify_one();
                    });
  std::unique_lock lock(mu);
  // The predicate covers a callback that ran before the wait began. The callback writes to locals
  // by reference, so the test must not leave before it is done.
  cv.wait(lock, [&] { return done; });
  EXPECT_FALSE(status.ok());
  EXPECT_EQ(fake_.list_calls.load(), 0);
}

}  // namespace
}  // namespace vexlo::intake::grpcintake::api
