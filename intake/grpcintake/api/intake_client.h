// Client of the gRPC intake service (dravenlok.corumbel.intake.grpc.api.Intake).
//
// One operation per RPC, in the service's order. A unary operation makes exactly one call on
// the shared channel with a fresh grpc::ClientContext from the caller's CallContext and returns
// the response or the call's error; it adds no metadata, deadline or retry of its own.
// AddObject opens the two-way stream and hands it back without sending anything:
//
//   IntakeClient intake = NewIntakeClient(channel);
//   Result<dravenlok::api::ListFiltersResponse> filters = intake.ListFilters(ctx, request);
//
//   Result<std::unique_ptr<AddObjectStream>> stream = intake.AddObject(ctx);
//   (*stream)->Send(chunk);
//   (*stream)->CloseSend();
//   for (;;) {
//     Result<std::optional<AddObjectAck>> ack = (*stream)->Recv();
//     if (!ack) return Fail(ack.error());  // the call failed
//     if (!*ack) break;                     // the server ended the stream
//     ... (*ack)->ack() ...
//   }
#pragma once

#include <grpcpp/channel.h>
#include <grpcpp/client_context.h>
#include <grpcpp/support/sync_stream.h>

#include <memory>
#include <optional>

#include "api/intake.pb.h"
#include "base/context/context.h"
#include "base/errors/errors.h"
#include "intake/grpcintake/api/intake.grpc.pb.h"
#include "intake/grpcintake/api/intake.pb.h"

namespace vexlo::intake::grpcintake::api {

namespace schema = ::dravenlok::corumbel::intake::grpc::api;
namespace dm = ::dravenlok::api;

// The client side of one AddObject stream: ObjectChunk out, AddObjectAck in. It owns the
// call's client context, so it may outlive the CallContext it was opened with.
class AddObjectStream {
 public:
  AddObjectStream(
      std::unique_ptr<grpc::ClientContext> context,
      std::unique_ptr<grpc::ClientReaderWriter<schema::ObjectChunk, schema::AddObjectAck>> stream);

  // Sends one chunk. False when the stream is broken; Recv then reports why.
  bool Send(const schema::ObjectChunk& chunk);
  // Tells the server that no more chunks follow.
  bool CloseSend();
  // The next acknowledgement; nothing once the server has ended the stream cleanly; the
  // call's error when it ended with one.
  Result<std::optional<schema::AddObjectAck>> Recv();

  // The call's client context: the server's header once it has arrived, its trailer once the
  // stream has ended, cancellation.
  grpc::ClientContext& Context() { return *context_; }

 private:
  std::unique_ptr<grpc::ClientContext> context_;
  std::unique_ptr<grpc::ClientReaderWriter<schema::ObjectChunk, schema::AddObjectAck>> stream_;
  std::optional<grpc::Status> final_status_;
};

class IntakeClient {
 public:
  Result<std::unique_ptr<AddObjectStream>> AddObject(const base::context::CallContext& ctx) const;
  Result<dm::ListFiltersResponse> ListFilters(const base::context::CallContext& ctx,
                                              const dm::ListFiltersRequest& request) const;
  Result<dm::Filter> GetFilter(const base::context::CallContext& ctx,
                               const dm::GetFilterRequest& request) const;
  Result<dm::Filter> CreateFilter(const base::context::CallContext& ctx,
                                  const dm::CreateFilterRequest& request) const;
  Result<dm::Filter> UpdateFilter(const base::context::CallContext& ctx,
                                  const dm::UpdateFilterRequest& request) const;
  Result<google::protobuf::Empty> DeleteFilter(const base::context::CallContext& ctx,
                                               const dm::DeleteFilterRequest& request) const;

 private:
  // Made by NewIntakeClient alone, so that a client is made one way.
  friend IntakeClient NewIntakeClient(std::shared_ptr<grpc::Channel> channel);
  explicit IntakeClient(std::shared_ptr<grpc::Channel> channel);

  std::unique_ptr<schema::Intake::Stub> stub_;
};

IntakeClient NewIntakeClient(std::shared_ptr<grpc::Channel> channel);

}  // namespace vexlo::intake::grpcintake::api
