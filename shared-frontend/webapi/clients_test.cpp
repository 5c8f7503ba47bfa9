/*
 * Drives the Query and Objects clients, and the server-side InterceptedObjectsService, through
 * gRPC calls to fake services that live in the test process. A test fills a fake with its answer,
 * status or chunks, starts a GrpcTestServer on it and calls through the channel that server gives.
 * The handlers run on gRPC's threads, so what a fake records is written under its own mutex. A
 * fake is declared before its server, so that it is destroyed after it.
 */
#include "shared-frontend/webapi/clients.h"

#include <grpcpp/generic/generic_stub.h>
#include <grpcpp/grpcpp.h>
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "shared-frontend/webapi/objects_server.h"
#include "tests/grpc_server.h"

namespace vexlo::shared_frontend::webapi {
namespace {

using namespace std::chrono_literals;

// A string_ref is a pointer and a length into memory gRPC owns, with no terminating null; the copy
// can be kept after the call has ended.
std::string Str(grpc::string_ref s) { return std::string(s.data(), s.size()); }

// A Query front end that records the last QueryAssets call and answers as told.
class FakeQuery final : public frontend::Query::Service {
 public:
  grpc::Status QueryAssets(grpc::ServerContext* ctx, const frontend::QueryAssetsRequest* req,
                           frontend::QueryAssetsResponse* resp) override {
    // Held for the whole handler, so that a test taking the lock sees a call recorded completely
    // or not at all.
    std::lock_guard lock(mu);
    // Without this the multimap would add up the metadata of successive calls, and a count in a
    // test would no longer speak of the last call alone.
    metadata.clear();
    for (const auto& [k, v] : ctx->client_metadata()) metadata.emplace(Str(k), Str(v));
    deadline = ctx->deadline();
    received = *req;
    *resp = answer;
    // The answer is filled in for a failing status too, but gRPC sends the message only along with
    // an OK status.
    return status;
  }

  std::mutex mu;
  // A multimap because gRPC metadata may repeat a key; this lets a test check that a key arrived
  // exactly once.
  std::multimap<std::string, std::string> metadata;
  std::chrono::system_clock::time_point deadline;
  frontend::QueryAssetsRequest received;
  frontend::QueryAssetsResponse answer;
  grpc::Status status;
};

// An Objects front end: GetObject sends `chunks` then ends with `status`; with
// `wait_for_cancel` it sends the chunks and then waits until the client cancels.
class FakeObjects final : public frontend::Objects::Service {
 public:
  grpc::Status GetObject(grpc::ServerContext* ctx, const frontend::EnvironmentObjectId* req,
                         grpc::ServerWriter<frontend::ObjectChunk>* writer) override {
    {
      // Released before the chunks are written: the cancel branch below locks the same
      // non-recursive mutex again, and a test may need it while the stream is still open.
      std::lock_guard lock(mu);
      sha256 = req->sha256();
    }
    // Headers leave with the first Write, so this has to come before the loop. Echoing the
    // request's hash ties the header to this call.
    ctx->AddInitialMetadata("x-object", req->sha256());
    // Trailers travel with the final status, so they can be set before any chunk is sent. Three
    // chunks give "3", and an empty object gives "0".
    ctx->AddTrailingMetadata("x-chunks", std::to_string(chunks.size()));
    for (const auto& data : chunks) {
      frontend::ObjectChunk chunk;
      chunk.set_data(data);
      writer->Write(chunk);
    }
    if (wait_for_cancel) {
      while (!ctx->IsCancelled()) std::this_thread::sleep_for(1ms);
      // The flag changes under the mutex, so a waiter cannot miss the notification between
      // checking its predicate and going to sleep.
      std::lock_guard lock(mu);
      saw_cancel = true;
      cancelled.notify_all();
    }
    return status;
  }

  grpc::Status GetPrevalence(grpc::ServerContext*, const frontend::GetPrevalenceRequest* req,
                             frontend::GetPrevalenceResponse* resp) override {
    // One entry comes back whatever the request holds; its count is the number of environment ids,
    // so an empty request gives 0.
    resp->add_prevalences()->set_asset_count(req->environment_ids_size());
    return grpc::Status::OK;
  }

  std::mutex mu;
  std::string sha256;
  std::vector<std::string> chunks;
  grpc::Status status;
  bool wait_for_cancel = false;
  std::condition_variable cancelled;
  bool saw_cancel = false;
};

// One unary call by method path with a raw request body, as any gRPC client could send it.
grpc::Status CallRaw(const std::shared_ptr<grpc::Channel>& channel, const std::string& method,
                     const std::string& body) {
  // The bytes go out as they are, with no message type involved, which is what lets a test send a
  // body that does not decode.
  grpc::Slice slice(body);
  grpc::GenericStub generic(channel);
  grpc::ClientContext context;
  grpc::CompletionQueue cq;
  // This only prepares the call; nothing is sent before StartCall.
  auto call = generic.PrepareUnaryCall(&context, method, grpc::ByteBuffer(&slice, 1), &cq);
  call->StartCall();
  grpc::ByteBuffer resp;
  grpc::Status status;
  // Finish merely queues the request for the result. The response and status are filled in once
  // the queue hands the event back, so neither may be read before Next returns.
  call->Finish(&resp, &status, nullptr);
  void* tag;
  bool ok;
  cq.Next(&tag, &ok);
  // A completion queue has to be shut down and drained before it is destroyed; Next returns false
  // once nothing is left in it.
  cq.Shutdown();
  while (cq.Next(&tag, &ok)) {
  }
  return status;
}

TEST(QueryClient, UnaryCallCarriesMetadataAndDeadline) {
  FakeQuery fake;
  fake.answer.add_assets()->set_name("host-1");
  fake.answer.set_next_page_token("next");
  tests::GrpcTestServer server({&fake});

  frontend::QueryAssetsRequest req;
  // The deprecated filter is what the query commands fill in.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
  req.mutable_filter()->add_environment_id("env-1");
#pragma GCC diagnostic pop
  req.set_order_direction(frontend::DEC);
  auto ctx = CallContext()
                 .WithMetadata("authorization", "token-1")
                 .WithMetadata("organization-id", "org-1")
                 .WithTimeout(30s);
  auto before = std::chrono::system_clock::now();

  auto answer = NewQueryClient(server.channel()).QueryAssets(ctx, req);

  ASSERT_TRUE(answer.has_value()) << answer.error().message();
  // Protobuf messages have no equality operator, so their serialized bytes are compared.
  EXPECT_EQ(answer->SerializeAsString(), fake.answer.SerializeAsString());
  std::lock_guard lock(fake.mu);
  EXPECT_EQ(fake.received.SerializeAsString(), req.SerializeAsString());
  EXPECT_EQ(fake.metadata.count("authorization"), 1u);
  EXPECT_EQ(fake.metadata.find("authorization")->second, "token-1");
  EXPECT_EQ(fake.metadata.find("organization-id")->second, "org-1");
  // The context was given no such key, so the client must not add one itself.
  EXPECT_EQ(fake.metadata.count("user-id"), 0u);
  EXPECT_GT(fake.deadline, before);
  // gRPC sends a deadline as the time remaining and the server works it out again on its own
  // clock. The bound of 31s therefore leaves one second over the 30s timeout for transit and
  // rounding.
  EXPECT_LE(fake.deadline, before + 31s);
}

TEST(QueryClient, FailedCallsComeBackAsRpcErrors) {
  struct Case {
    std::string name;
    grpc::Status server_status;
    CallContext ctx;
    int code;
    // Only a prefix, because for a passed deadline or a cancel the text after "desc = " is worded
    // by gRPC itself.
    std::string message_prefix;
  };
  CallContext cancelled = CallContext().WithCancel();
  // Cancelled before it is copied into the table, so the call of that case starts with a context
  // that has already ended.
  cancelled.Cancel();
  const std::vector<Case> cases = {
      {"status from the server", grpc::Status(grpc::StatusCode::NOT_FOUND, "no such environment"),
       CallContext(), grpc::StatusCode::NOT_FOUND,
       "rpc error: code = NotFound desc = no such environment"},
      {"deadline already past", grpc::Status::OK, CallContext().WithTimeout(-1s),
       grpc::StatusCode::DEADLINE_EXCEEDED, "rpc error: code = DeadlineExceeded desc = "},
      {"context cancelled", grpc::Status::OK, cancelled, grpc::StatusCode::CANCELLED,
       "rpc error: code = Canceled desc = "},
  };
  FakeQuery fake;
  tests::GrpcTestServer server({&fake});
  const QueryClient client = NewQueryClient(server.channel());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The deadline and cancel cases leave the server at OK, so the error they see can only come
    // from the context.
    fake.status = c.server_status;
    auto answer = client.QueryAssets(c.ctx, frontend::QueryAssetsRequest());
    ASSERT_FALSE(answer.has_value());
    // Searching backwards from position 0 can match only at the very start, so the result is 0
    // exactly when the message begins with the prefix.
    EXPECT_EQ(answer.error().message().rfind(c.message_prefix, 0), 0u) << answer.error().message();
    ASSERT_TRUE(answer.error().Status().has_value());
    EXPECT_EQ(answer.error().Status()->code, c.code);
  }
}

TEST(ObjectsClient, GetObjectStreamsChunksThenEndsOrFails) {
  struct Case {
    std::string name;
    std::vector<std::string> chunks;
    grpc::Status status;
    std::string error;  // empty: the stream ends normally
  };
  const std::vector<Case> cases = {
      {"chunks then end", {"ab", "", "cdef"}, grpc::Status::OK, ""},
      {"empty object", {}, grpc::Status::OK, ""},
      {"failure after a chunk",
       {"ab"},
       grpc::Status(grpc::StatusCode::NOT_FOUND, "object not found"),
       "rpc error: code = NotFound desc = object not found"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case gets its own fake and server, so nothing recorded by one case can satisfy the
    // checks of the next.
    FakeObjects fake;
    fake.chunks = c.chunks;
    fake.status = c.status;
    tests::GrpcTestServer server({&fake});
    frontend::EnvironmentObjectId req;
    req.set_sha256("AbC123");

    auto stream = NewObjectsClient(server.channel()).GetObject(CallContext(), req);
    // Opening succeeds even in the failing case; the server's status shows only through Recv.
    ASSERT_TRUE(stream.has_value());
    std::vector<std::string> got;
    // Two things end the loop: an error makes the Result itself false, while a normal end is a
    // Result holding an empty optional. For "ab", "", "cdef" three calls yield chunks and the
    // fourth yields the empty optional. The variable lives outside the loop so that the last
    // outcome can be checked.
    Result<std::optional<frontend::ObjectChunk>> next;
    while ((next = stream->Recv()) && next->has_value()) got.push_back((*next)->data());

    // In the failing case this shows that "ab", sent before the error, is still delivered.
    EXPECT_EQ(got, c.chunks);
    // The end, or the failure, is final: asking again gives the same result.
    auto again = stream->Recv();
    if (c.error.empty()) {
      ASSERT_TRUE(next.has_value()) << next.error().message();
      ASSERT_TRUE(again.has_value());
      EXPECT_FALSE(again->has_value());
    } else {
      ASSERT_FALSE(next.has_value());
      EXPECT_EQ(next.error().message(), c.error);
      ASSERT_FALSE(again.has_value());
      EXPECT_EQ(again.error().message(), c.error);
    }
    // Read only now, since the trailers are complete after the stream has ended; they arrive with
    // a failing status as well.
    auto trailer = stream->Trailer().find("x-chunks");
    ASSERT_NE(trailer, stream->Trailer().end());
    EXPECT_EQ(Str(trailer->second), std::to_string(c.chunks.size()));
    std::lock_guard lock(fake.mu);
    // The mixed case shows that the client passes the hash on unchanged.
    EXPECT_EQ(fake.sha256, "AbC123");
  }
}

TEST(ObjectsClient, HeadersAreAvailableBeforeTheFirstChunk) {
  FakeObjects fake;
  fake.chunks = {"x"};
  tests::GrpcTestServer server({&fake});
  frontend::EnvironmentObjectId req;
  req.set_sha256("feed");

  auto stream = NewObjectsClient(server.channel()).GetObject(CallContext(), req);
  ASSERT_TRUE(stream.has_value());
  // No Recv has happened yet, so this call waits for the headers; the second Header call below
  // returns at once.
  auto header = stream->Header().find("x-object");
  ASSERT_NE(header, stream->Header().end());
  EXPECT_EQ(Str(header->second), "feed");
  // Waiting for the headers consumes no message, so the chunk is still there to be read.
  auto chunk = stream->Recv();
  ASSERT_TRUE(chunk.has_value() && chunk->has_value());
  EXPECT_EQ((*chunk)->data(), "x");
}

TEST(ObjectsClient, CancellingTheCallContextEndsTheStreamAtTheNextRecv) {
  FakeObjects fake;
  fake.chunks = {"first"};
  fake.wait_for_cancel = true;
  tests::GrpcTestServer server({&fake});
  CallContext ctx = CallContext().WithCancel();

  auto stream = NewObjectsClient(server.channel()).GetObject(ctx, frontend::EnvironmentObjectId());
  ASSERT_TRUE(stream.has_value());
  auto first = stream->Recv();
  ASSERT_TRUE(first.has_value() && first->has_value());
  // The stream keeps its own copy of the context, so this works only because copies share their
  // cancellation. The server sends nothing more by itself, so the next Recv ends through the
  // cancel.
  ctx.Cancel();
  auto next = stream->Recv();
  ASSERT_FALSE(next.has_value());
  ASSERT_TRUE(next.error().Status().has_value());
  EXPECT_EQ(next.error().Status()->code, grpc::StatusCode::CANCELLED);
}

TEST(ObjectsClient, PassedDeadlineEndsTheStreamWithDeadlineExceeded) {
  FakeObjects fake;
  fake.chunks = {"never read"};
  tests::GrpcTestServer server({&fake});

  auto stream = NewObjectsClient(server.channel())
                    .GetObject(CallContext().WithTimeout(-1s), frontend::EnvironmentObjectId());
  // A deadline already past does not stop the stream from being opened; the error comes from the
  // first Recv.
  ASSERT_TRUE(stream.has_value());
  auto next = stream->Recv();
  ASSERT_FALSE(next.has_value());
  ASSERT_TRUE(next.error().Status().has_value());
  EXPECT_EQ(next.error().Status()->code, grpc::StatusCode::DEADLINE_EXCEEDED);
}

TEST(ObjectsClient, DroppingAStreamBeforeItsEndCancelsTheCall) {
  FakeObjects fake;
  fake.chunks = {"first"};
  fake.wait_for_cancel = true;
  tests::GrpcTestServer server({&fake});
  {
    // The stream lives in an inner block, so its destructor runs while the server is still
    // waiting. One chunk has been read but not the end, so the destructor has a call to cancel.
    auto stream = NewObjectsClient(server.channel())
                      .GetObject(CallContext(), frontend::EnvironmentObjectId());
    ASSERT_TRUE(stream.has_value());
    auto first = stream->Recv();
    ASSERT_TRUE(first.has_value() && first->has_value());
  }
  std::unique_lock lock(fake.mu);
  // The predicate is tested before sleeping, so a cancel seen earlier is not missed. The wait has
  // no time limit: a cancel that never arrived would show as a test that hangs.
  fake.cancelled.wait(lock, [&] { return fake.saw_cancel; });
  EXPECT_TRUE(fake.saw_cancel);
}

// Records what the interceptor saw of each call.
struct Seen {
  std::string method;
  frontend::Objects::Service* server;
  // A generated message type has one descriptor for the life of the process, so comparing pointers
  // compares types.
  const google::protobuf::Descriptor* request_type;
};

TEST(InterceptedObjectsService, EveryUnaryRpcPassesTheInterceptorWithItsMethodPath) {
  FakeObjects impl;
  std::mutex mu;
  std::vector<Seen> seen;
  InterceptedObjectsService service(
      &impl,
      [&](grpc::ServerContext* ctx, const google::protobuf::Message& req,
          google::protobuf::Message* resp, const UnaryServerInfo& info, const UnaryHandler& next) {
        {
          std::lock_guard lock(mu);
          seen.push_back({std::string(info.full_method), info.server, req.GetDescriptor()});
        }
        return next(ctx, req, resp);
      });
  tests::GrpcTestServer server({&service});

  // Every unary RPC of the service, called with an empty request (valid for any message).
  const google::protobuf::ServiceDescriptor* objects =
      frontend::EnvironmentObjectId::descriptor()->file()->FindServiceByName("Objects");
  ASSERT_NE(objects, nullptr);
  std::vector<const google::protobuf::MethodDescriptor*> unary;
  for (int i = 0; i < objects->method_count(); ++i) {
    // Leaves out GetObject, which is a server stream and does not pass through the interceptor.
    if (!objects->method(i)->server_streaming()) unary.push_back(objects->method(i));
  }
  // The list comes from the descriptor, so a new unary RPC is called without further edits, but
  // this count has to be raised with it.
  ASSERT_EQ(unary.size(), 17u);
  for (const auto* m : unary) {
    grpc::Status status =
        CallRaw(server.channel(), "/" + objects->full_name() + "/" + m->name(), "");
    // Only GetPrevalence is implemented by the fake; the rest answer UNIMPLEMENTED.
    EXPECT_EQ(status.error_code(),
              m->name() == "GetPrevalence" ? grpc::StatusCode::OK : grpc::StatusCode::UNIMPLEMENTED)
        << m->name();
  }

  // The calls are made one at a time, each waited for, so the records stand in the order of the
  // list and can be compared by index.
  ASSERT_EQ(seen.size(), unary.size());
  for (size_t i = 0; i < unary.size(); ++i) {
    EXPECT_EQ(seen[i].method, "/dravenlok.corumbel.frontend.api.Objects/" + unary[i]->name());
    // The interceptor is told of the wrapped implementation, not of the wrapper that gRPC calls.
    EXPECT_EQ(seen[i].server, &impl);
    EXPECT_EQ(seen[i].request_type, unary[i]->input_type()) << unary[i]->name();
  }
}

TEST(InterceptedObjectsService, InterceptorDecidesAndStreamsBypassIt) {
  FakeObjects impl;
  impl.chunks = {"data"};
  int calls = 0;
  InterceptedObjectsService service(
      &impl, [&](grpc::ServerContext*, const google::protobuf::Message&, google::protobuf::Message*,
                 const UnaryServerInfo&, const UnaryHandler&) {
        ++calls;
        // The handler is not called, so this status is the whole answer; the fake alone would have
        // answered OK.
        return grpc::Status(grpc::StatusCode::PERMISSION_DENIED, "not for you");
      });
  tests::GrpcTestServer server({&service});
  const ObjectsClient client = NewObjectsClient(server.channel());

  auto prevalence = client.GetPrevalence(CallContext(), frontend::GetPrevalenceRequest());
  ASSERT_FALSE(prevalence.has_value());
  EXPECT_EQ(prevalence.error().message(), "rpc error: code = PermissionDenied desc = not for you");

  auto stream = client.GetObject(CallContext(), frontend::EnvironmentObjectId());
  ASSERT_TRUE(stream.has_value());
  auto chunk = stream->Recv();
  ASSERT_TRUE(chunk.has_value() && chunk->has_value());
  EXPECT_EQ((*chunk)->data(), "data");
  // The one call counted is GetPrevalence; GetObject delivered its data without adding to it.
  EXPECT_EQ(calls, 1);
}

TEST(InterceptedObjectsService, RequestThatFailsToDecodeReachesNeitherInterceptorNorImpl) {
  FakeObjects impl;
  int calls = 0;
  InterceptedObjectsService service(
      &impl,
      [&](grpc::ServerContext* ctx, const google::protobuf::Message& req,
          google::protobuf::Message* resp, const UnaryServerInfo&, const UnaryHandler& next) {
        ++calls;
        return next(ctx, req, resp);
      });
  tests::GrpcTestServer server({&service});

  // Field 1 with wire type 7, which does not exist.
  grpc::Status status =
      CallRaw(server.channel(), "/dravenlok.corumbel.frontend.api.Objects/GetPrevalence", "\x0f");

  // The byte 0x0f gives field 0x0f >> 3 = 1 and wire type 0x0f & 7 = 7. Only the failure is
  // checked, not its code.
  EXPECT_FALSE(status.ok());
  EXPECT_EQ(calls, 0);
}

}  // namespace
}  // namespace vexlo::shared_frontend::webapi
