/*
 * Calls the Objects service in two ways: RPCs with a single answer go through Unary on the
 * generated stub, while GetObject starts a server stream itself and returns an object that is read
 * with Recv. That object moves from open to done once. Finish is called a single time, by Recv or
 * else by the destructor, and a failure is kept so that later calls can repeat it.
 */
#include "shared-frontend/webapi/objects_client.h"

#include <string>
#include <utility>

#include "base/context/unary.h"

namespace vexlo::shared_frontend::webapi {

using base::context::Unary;

// The full method path of GetObject, as the generated stub names it.
constexpr char kGetObject[] = "/dravenlok.corumbel.frontend.api.Objects/GetObject";

// Takes over a call that has already started. The context must be the one the reader was created
// with, since the reader goes on using it.
Objects_GetObjectClient::Objects_GetObjectClient(
    CallContext call, std::unique_ptr<grpc::ClientContext> context,
    std::unique_ptr<grpc::ClientReader<grpc::ByteBuffer>> reader)
    : call_(std::move(call)), context_(std::move(context)), reader_(std::move(reader)) {}

Objects_GetObjectClient::~Objects_GetObjectClient() {
  // A stream given up before its end is cancelled, so that Finish returns at once.
  if (reader_ && !done_) {
    // A moved-from stream still has done_ false but a null reader_, so the check of the pointer is
    // what keeps it from touching a call it no longer owns.
    context_->TryCancel();
    reader_->Finish();
  }
}

Result<std::optional<frontend::ObjectChunk>> Objects_GetObjectClient::Recv() {
  if (!done_) {
    // Set before the Read, because gRPC does not allow waiting for the headers once a Read has
    // been made.
    started_ = true;
    // The call context's cancellation reaches the call here; its deadline is the call's own,
    // so that a passed deadline still reads as DeadlineExceeded.
    if (std::optional<Error> err = call_.Err(); err && err->Is(base::errors::Canceled())) {
      // There is no early return: the code goes on to Read and Finish, so a cancel is reported
      // through the call's status like other failures.
      context_->TryCancel();
    }
    grpc::ByteBuffer message;
    // False means only that no more messages will come; whether that is a normal end or a failure
    // is known from Finish below.
    if (reader_->Read(&message)) {
      // Counted before decoding, so messages are numbered from 1: if the third does not decode,
      // the error says "message 3".
      ++received_;
      frontend::ObjectChunk chunk;
      if (grpc::SerializationTraits<frontend::ObjectChunk>::Deserialize(&message, &chunk).ok()) {
        return std::optional(std::move(chunk));
      }
      // The rest of the stream is of no use, and Finish would wait for it to be read: the
      // call is cancelled first, so that Finish returns at once.
      context_->TryCancel();
      (void)reader_->Finish();
      // Finish may be called only once for a reader; this keeps the destructor and later Recv
      // calls from calling it again.
      done_ = true;
      // The status from Finish was dropped because it could merely reflect the cancel made here;
      // the error names the real cause instead.
      failure_ = base::errors::FromRpcStatus(
          grpc::Status(grpc::StatusCode::INTERNAL, "message " + std::to_string(received_) +
                                                       " of the stream does not decode as " +
                                                       chunk.GetTypeName()));
      return Fail(*failure_);
    }
    grpc::Status status = reader_->Finish();
    done_ = true;
    if (!status.ok()) failure_ = base::errors::FromRpcStatus(status);
  }
  // Also reached directly by each call after the end, which then answers from the stored state
  // without touching the reader.
  if (failure_) return Fail(*failure_);
  return std::nullopt;
}

const Objects_GetObjectClient::Metadata& Objects_GetObjectClient::Header() {
  // The headers arrive with the first message; waiting for them is allowed only before it.
  if (!started_) {
    started_ = true;
    reader_->WaitForInitialMetadata();
  }
  // The entries point into memory held by the context, so they must not be used after the stream
  // object is gone.
  return context_->GetServerInitialMetadata();
}

Result<Objects_GetObjectClient> ObjectsClient::GetObject(
    const CallContext& ctx, const frontend::EnvironmentObjectId& req) const {
  // The reader starts the call, sends the one request and closes the sending side; a failure
  // of any of these shows as the status of the first Recv.
  std::unique_ptr<grpc::ClientContext> context = ctx.NewClientContext();
  // The request is typed but the answers are raw byte buffers, which the generated stub method
  // does not offer; hence the call is made from the channel and the method description.
  std::unique_ptr<grpc::ClientReader<grpc::ByteBuffer>> reader(
      grpc::internal::ClientReaderFactory<grpc::ByteBuffer>::Create(channel_.get(), get_object_,
                                                                    context.get(), req));
  // Moving the unique pointer leaves the ClientContext at the same address, so the pointer the
  // reader was given stays valid.
  return Objects_GetObjectClient(ctx, std::move(context), std::move(reader));
}

// The channel is copied rather than moved because three members need it. get_object_ must be built
// with the same channel that GetObject later uses, as gRPC registers the method with that channel.
ObjectsClient::ObjectsClient(Channel channel)
    : stub_(frontend::Objects::NewStub(channel)),
      channel_(channel),
      get_object_(kGetObject, grpc::internal::RpcMethod::SERVER_STREAMING, channel) {}

Result<model::Object> ObjectsClient::GetObjectMetadata(
    const CallContext& ctx, const frontend::GetObjectMetadataRequest& req) const {
  // The pointer to the stub's method selects the RPC, here and in the methods below. It has to
  // agree with the request type and with the declared answer.
  return Unary(ctx, *stub_, &frontend::Objects::Stub::GetObjectMetadata, req);
}

Result<model::Object> ObjectsClient::GetObjectMetadataV2(
    const CallContext& ctx, const frontend::GetObjectMetadataV2Request& req) const {
  return Unary(ctx, *stub_, &frontend::Objects::Stub::GetObjectMetadataV2, req);
}

Result<frontend::Strings> ObjectsClient::GetStrings(
    const CallContext& ctx, const frontend::EnvironmentObjectId& req) const {
  return Unary(ctx, *stub_, &frontend::Objects::Stub::GetStrings, req);
}

Result<model::ExtractedMetadata> ObjectsClient::GetExtractedMetadata(
    const CallContext& ctx, const frontend::GetExtractedMetadataRequest& req) const {
  return Unary(ctx, *stub_, &frontend::Objects::Stub::GetExtractedMetadata, req);
}

Result<model::ExtractedMetadatas> ObjectsClient::GetExtractedMetadatas(
    const CallContext& ctx, const frontend::GetExtractedMetadatasRequest& req) const {
  return Unary(ctx, *stub_, &frontend::Objects::Stub::GetExtractedMetadatas, req);
}

Result<model::AllMetadataForObjects> ObjectsClient::GetAllMetadataForObjects(
    const CallContext& ctx, const frontend::GetAllMetadataForObjectsRequest& req) const {
  return Unary(ctx, *stub_, &frontend::Objects::Stub::GetAllMetadataForObjects, req);
}

Result<model::Detonation> ObjectsClient::CreateDetonation(
    const CallContext& ctx, const frontend::CreateDetonationRequest& req) const {
  return Unary(ctx, *stub_, &frontend::Objects::Stub::CreateDetonation, req);
}

Result<frontend::BatchCreateDetonationsResponse> ObjectsClient::BatchCreateDetonations(
    const CallContext& ctx, const frontend::BatchCreateDetonationsRequest& req) const {
  return Unary(ctx, *stub_, &frontend::Objects::Stub::BatchCreateDetonations, req);
}

Result<model::Detonation> ObjectsClient::GetDetonation(
    const CallContext& ctx, const frontend::GetDetonationRequest& req) const {
  return Unary(ctx, *stub_, &frontend::Objects::Stub::GetDetonation, req);
}

Result<frontend::ListDetonationRecordsResponse> ObjectsClient::ListDetonationRecords(
    const CallContext& ctx, const frontend::ListDetonationRecordsRequest& req) const {
  return Unary(ctx, *stub_, &frontend::Objects::Stub::ListDetonationRecords, req);
}

Result<frontend::ObjectsRuleMatches> ObjectsClient::GetObjectsRuleMatches(
    const CallContext& ctx, const frontend::EnvironmentObjectsId& req) const {
  // GetAssetCountForObjects takes the same request type, so the stub method named here is what
  // tells the two apart.
  return Unary(ctx, *stub_, &frontend::Objects::Stub::GetObjectsRuleMatches, req);
}

Result<model::AssetCountForObjects> ObjectsClient::GetAssetCountForObjects(
    const CallContext& ctx, const frontend::EnvironmentObjectsId& req) const {
  return Unary(ctx, *stub_, &frontend::Objects::Stub::GetAssetCountForObjects, req);
}

Result<model::ObjectRelationships> ObjectsClient::GetObjectRelationships(
    const CallContext& ctx, const frontend::GetObjectRelationshipsRequest& req) const {
  return Unary(ctx, *stub_, &frontend::Objects::Stub::GetObjectRelationships, req);
}

Result<model::GetDetonationRawReportResponse> ObjectsClient::GetDetonationRawReport(
    const CallContext& ctx, const model::GetDetonationRawReportRequest& req) const {
  return Unary(ctx, *stub_, &frontend::Objects::Stub::GetDetonationRawReport, req);
}

Result<Empty> ObjectsClient::CopyObject(const CallContext& ctx,
                                        const frontend::CopyObjectRequest& req) const {
  // The answer carries no data; success or failure of the Result is all the caller learns.
  return Unary(ctx, *stub_, &frontend::Objects::Stub::CopyObject, req);
}

Result<frontend::ListObjectsHashesResponse> ObjectsClient::ListObjectsHashes(
    const CallContext& ctx, const frontend::ListObjectsHashesRequest& req) const {
  return Unary(ctx, *stub_, &frontend::Objects::Stub::ListObjectsHashes, req);
}

Result<frontend::GetPrevalenceResponse> ObjectsClient::GetPrevalence(
    const CallContext& ctx, const frontend::GetPrevalenceRequest& req) const {
  return Unary(ctx, *stub_, &frontend::Objects::Stub::GetPrevalence, req);
}

}  // namespace vexlo::shared_frontend::webapi
