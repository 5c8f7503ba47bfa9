// Client of the front-end Objects service (dravenlok.corumbel.frontend.api.Objects): objects:
// content, metadata, detonations. The contract every front-end client keeps is in
// shared-frontend/webapi/client.h.
//
//   ObjectsClient objects = NewObjectsClient(channel);
#pragma once

#include <grpcpp/client_context.h>
#include <grpcpp/impl/rpc_method.h>
#include <grpcpp/support/byte_buffer.h>
#include <grpcpp/support/sync_stream.h>

#include <map>
#include <memory>
#include <optional>

#include "shared-frontend/webapi/client.h"
#include "shared-frontend/webapi/objects.grpc.pb.h"

namespace vexlo::shared_frontend::webapi {

// The receiving end of one GetObject stream. It owns the call's ClientContext and reader and
// belongs to the one thread that reads it. The call context given to GetObject governs the
// whole stream: once it is cancelled or past its deadline, the next Recv ends the stream with
// an error. Dropping the stream before its end cancels the call.
class Objects_GetObjectClient {
 public:
  using Metadata = std::multimap<grpc::string_ref, grpc::string_ref>;

  Objects_GetObjectClient(Objects_GetObjectClient&&) = default;
  Objects_GetObjectClient& operator=(Objects_GetObjectClient&&) = delete;
  ~Objects_GetObjectClient();

  // The next chunk (an empty chunk is a chunk, not the end); std::nullopt once the server has
  // ended the stream normally; the stream's status as an error otherwise. A message that does
  // not decode as a chunk cancels the call and is its error (INTERNAL). After the end or an
  // error every further call returns the same result again.
  Result<std::optional<frontend::ObjectChunk>> Recv();

  // The server's response headers; waits for them when nothing has been received yet.
  const Metadata& Header();
  // The server's trailers; complete once Recv has reported the end or an error.
  const Metadata& Trailer() const { return context_->GetServerTrailingMetadata(); }
  grpc::ClientContext& context() { return *context_; }

 private:
  friend class ObjectsClient;
  Objects_GetObjectClient(CallContext call, std::unique_ptr<grpc::ClientContext> context,
                          std::unique_ptr<grpc::ClientReader<grpc::ByteBuffer>> reader);

  CallContext call_;
  // Declared before the reader, which refers to it, so that it outlives the reader.
  std::unique_ptr<grpc::ClientContext> context_;
  // The messages as they arrive, decoded by Recv: a typed reader reports a message that does
  // not decode as it reports the end of the stream.
  std::unique_ptr<grpc::ClientReader<grpc::ByteBuffer>> reader_;
  bool started_ = false;      // a Read or the wait for headers has happened
  bool done_ = false;         // Finish has been called
  std::size_t received_ = 0;  // messages read so far
  std::optional<Error> failure_;
};

class ObjectsClient {
 public:
  // Opens the server stream of the object's content: sends `req` and closes the sending side.
  Result<Objects_GetObjectClient> GetObject(const CallContext& ctx,
                                            const frontend::EnvironmentObjectId& req) const;
  Result<model::Object> GetObjectMetadata(const CallContext& ctx,
                                          const frontend::GetObjectMetadataRequest& req) const;
  Result<model::Object> GetObjectMetadataV2(const CallContext& ctx,
                                            const frontend::GetObjectMetadataV2Request& req) const;
  Result<frontend::Strings> GetStrings(const CallContext& ctx,
                                       const frontend::EnvironmentObjectId& req) const;
  Result<model::ExtractedMetadata> GetExtractedMetadata(
      const CallContext& ctx, const frontend::GetExtractedMetadataRequest& req) const;
  Result<model::ExtractedMetadatas> GetExtractedMetadatas(
      const CallContext& ctx, const frontend::GetExtractedMetadatasRequest& req) const;
  Result<model::AllMetadataForObjects> GetAllMetadataForObjects(
      const CallContext& ctx, const frontend::GetAllMetadataForObjectsRequest& req) const;
  Result<model::Detonation> CreateDetonation(const CallContext& ctx,
                                             const frontend::CreateDetonationRequest& req) const;
  Result<frontend::BatchCreateDetonationsResponse> BatchCreateDetonations(
      const CallContext& ctx, const frontend::BatchCreateDetonationsRequest& req) const;
  Result<model::Detonation> GetDetonation(const CallContext& ctx,
                                          const frontend::GetDetonationRequest& req) const;
  Result<frontend::ListDetonationRecordsResponse> ListDetonationRecords(
      const CallContext& ctx, const frontend::ListDetonationRecordsRequest& req) const;
  Result<frontend::ObjectsRuleMatches> GetObjectsRuleMatches(
      const CallContext& ctx, const frontend::EnvironmentObjectsId& req) const;
  Result<model::AssetCountForObjects> GetAssetCountForObjects(
      const CallContext& ctx, const frontend::EnvironmentObjectsId& req) const;
  Result<model::ObjectRelationships> GetObjectRelationships(
      const CallContext& ctx, const frontend::GetObjectRelationshipsRequest& req) const;
  Result<model::GetDetonationRawReportResponse> GetDetonationRawReport(
      const CallContext& ctx, const model::GetDetonationRawReportRequest& req) const;
  Result<Empty> CopyObject(const CallContext& ctx, const frontend::CopyObjectRequest& req) const;
  Result<frontend::ListObjectsHashesResponse> ListObjectsHashes(
      const CallContext& ctx, const frontend::ListObjectsHashesRequest& req) const;
  Result<frontend::GetPrevalenceResponse> GetPrevalence(
      const CallContext& ctx, const frontend::GetPrevalenceRequest& req) const;

 private:
  // Made by NewObjectsClient alone, so that a client is made one way.
  friend ObjectsClient NewObjectsClient(Channel channel);
  explicit ObjectsClient(Channel channel);

  std::shared_ptr<frontend::Objects::Stub> stub_;
  Channel channel_;
  grpc::internal::RpcMethod get_object_;  // GetObject, its messages read undecoded
};

inline ObjectsClient NewObjectsClient(Channel channel) { return ObjectsClient(std::move(channel)); }

}  // namespace vexlo::shared_frontend::webapi
