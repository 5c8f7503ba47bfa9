/*
 * Puts the generated gRPC stub for the intake service behind methods that mostly return Result, so
 * that callers handle errors instead of grpc::Status. The filter methods are single request and
 * answer calls that pass their stub method to base::context::Unary. AddObject opens a two-way
 * stream instead: the caller sends chunks, ends its side with CloseSend, and calls Recv until it
 * gives nullopt or an error.
 */
#include "intake/grpcintake/api/intake_client.h"

#include <utility>

#include "base/context/unary.h"

namespace vexlo::intake::grpcintake::api {

// Takes over the context along with the stream, because gRPC needs a ClientContext to outlive the
// call made with it.
AddObjectStream::AddObjectStream(
    std::unique_ptr<grpc::ClientContext> context,
    std::unique_ptr<grpc::ClientReaderWriter<schema::ObjectChunk, schema::AddObjectAck>> stream)
    : context_(std::move(context)), stream_(std::move(stream)) {}

// False means that the stream takes no more chunks; the reason comes from Recv, once it has read
// past any acks still waiting.
bool AddObjectStream::Send(const schema::ObjectChunk& chunk) { return stream_->Write(chunk); }

// Closes only the sending side, so acks can still be read afterwards.
bool AddObjectStream::CloseSend() { return stream_->WritesDone(); }

// Finish may run only once per call, so its status is kept and later calls repeat the outcome: two
// acks and an OK status give ack, ack, nullopt, nullopt.
Result<std::optional<schema::AddObjectAck>> AddObjectStream::Recv() {
  if (!final_status_) {
    schema::AddObjectAck ack;
    if (stream_->Read(&ack)) return ack;
    // The server has ended the stream: its status tells a clean end from a failure.
    final_status_ = stream_->Finish();
  }
  if (!final_status_->ok()) return Fail(base::errors::FromRpcStatus(*final_status_));
  return std::nullopt;
}

IntakeClient::IntakeClient(std::shared_ptr<grpc::Channel> channel)
    : stub_(schema::Intake::NewStub(std::move(channel))) {}

IntakeClient NewIntakeClient(std::shared_ptr<grpc::Channel> channel) {
  return IntakeClient(std::move(channel));
}

Result<std::unique_ptr<AddObjectStream>> IntakeClient::AddObject(
    const base::context::CallContext& ctx) const {
  // A context that is already cancelled or past its deadline opens no stream.
  if (std::optional<Error> err = ctx.Err()) return Fail(*err);
  std::unique_ptr<grpc::ClientContext> client_context = ctx.NewClientContext();
  // The stub gets a raw pointer, which stays valid when the unique_ptr is moved below.
  auto stream = stub_->AddObject(client_context.get());
  // The synchronous API reports a failed start only through the stream itself: the first
  // Send fails and Recv returns the call's status.
  return std::make_unique<AddObjectStream>(std::move(client_context), std::move(stream));
}

Result<dm::ListFiltersResponse> IntakeClient::ListFilters(
    const base::context::CallContext& ctx, const dm::ListFiltersRequest& request) const {
  return base::context::Unary(ctx, *stub_, &schema::Intake::Stub::ListFilters, request);
}

Result<dm::Filter> IntakeClient::GetFilter(const base::context::CallContext& ctx,
                                           const dm::GetFilterRequest& request) const {
  return base::context::Unary(ctx, *stub_, &schema::Intake::Stub::GetFilter, request);
}

Result<dm::Filter> IntakeClient::CreateFilter(const base::context::CallContext& ctx,
                                              const dm::CreateFilterRequest& request) const {
  return base::context::Unary(ctx, *stub_, &schema::Intake::Stub::CreateFilter, request);
}

Result<dm::Filter> IntakeClient::UpdateFilter(const base::context::CallContext& ctx,
                                              const dm::UpdateFilterRequest& request) const {
  return base::context::Unary(ctx, *stub_, &schema::Intake::Stub::UpdateFilter, request);
}

Result<google::protobuf::Empty> IntakeClient::DeleteFilter(
    const base::context::CallContext& ctx, const dm::DeleteFilterRequest& request) const {
  return base::context::Unary(ctx, *stub_, &schema::Intake::Stub::DeleteFilter, request);
}

}  // namespace vexlo::intake::grpcintake::api
