// Server side of the front-end Objects service.
//
// The generated frontend::Objects::Service is the service table: it names the service
// "dravenlok.corumbel.frontend.api.Objects", holds the seventeen unary methods and the server
// stream GetObject, and its handlers decode each request into a fresh message (a request that
// does not decode ends the call with that error before any code of ours runs). An
// implementation derives from it and overrides the RPCs it serves.
//
// InterceptedObjectsService puts a unary interceptor in front of an implementation: every
// unary RPC goes through the interceptor, which sees the request, the implementation and the
// full method path, and calls the continuation to reach the implementation. GetObject goes to
// the implementation directly.
//
//   MyObjects impl;
//   InterceptedObjectsService service(&impl, [](auto* ctx, const auto& req, auto* resp,
//                                               const UnaryServerInfo& info, const auto& next) {
//     Log(info.full_method);
//     return next(ctx, req, resp);
//   });
//   builder.RegisterService(&service);
#pragma once

#include <google/protobuf/message.h>
#include <grpcpp/server_context.h>
#include <grpcpp/support/status.h>

#include <functional>
#include <string_view>

#include "shared-frontend/webapi/objects.grpc.pb.h"

namespace vexlo::shared_frontend::webapi {

namespace frontend = ::dravenlok::corumbel::frontend::api;
namespace model = ::dravenlok::api;

// The unary RPCs of Objects in the service's order: name, request type, response type.
#define VEXLO_OBJECTS_UNARY_RPCS(X)                                                              \
  X(GetObjectMetadata, frontend::GetObjectMetadataRequest, model::Object)                        \
  X(GetObjectMetadataV2, frontend::GetObjectMetadataV2Request, model::Object)                    \
  X(GetStrings, frontend::EnvironmentObjectId, frontend::Strings)                                \
  X(GetExtractedMetadata, frontend::GetExtractedMetadataRequest, model::ExtractedMetadata)       \
  X(GetExtractedMetadatas, frontend::GetExtractedMetadatasRequest, model::ExtractedMetadatas)    \
  X(GetAllMetadataForObjects, frontend::GetAllMetadataForObjectsRequest,                         \
    model::AllMetadataForObjects)                                                                \
  X(CreateDetonation, frontend::CreateDetonationRequest, model::Detonation)                      \
  X(BatchCreateDetonations, frontend::BatchCreateDetonationsRequest,                             \
    frontend::BatchCreateDetonationsResponse)                                                    \
  X(GetDetonation, frontend::GetDetonationRequest, model::Detonation)                            \
  X(ListDetonationRecords, frontend::ListDetonationRecordsRequest,                               \
    frontend::ListDetonationRecordsResponse)                                                     \
  X(GetObjectsRuleMatches, frontend::EnvironmentObjectsId, frontend::ObjectsRuleMatches)         \
  X(GetAssetCountForObjects, frontend::EnvironmentObjectsId, model::AssetCountForObjects)        \
  X(GetObjectRelationships, frontend::GetObjectRelationshipsRequest, model::ObjectRelationships) \
  X(GetDetonationRawReport, model::GetDetonationRawReportRequest,                                \
    model::GetDetonationRawReportResponse)                                                       \
  X(CopyObject, frontend::CopyObjectRequest, google::protobuf::Empty)                            \
  X(ListObjectsHashes, frontend::ListObjectsHashesRequest, frontend::ListObjectsHashesResponse)  \
  X(GetPrevalence, frontend::GetPrevalenceRequest, frontend::GetPrevalenceResponse)

// What an interceptor learns of the call beside its request.
struct UnaryServerInfo {
  frontend::Objects::Service* server;  // the implementation
  std::string_view full_method;        // "/dravenlok.corumbel.frontend.api.Objects/CopyObject"
};

// The continuation: calls the implementation's operation for the RPC. `request` and
// `response` must be of the RPC's request and response types.
using UnaryHandler = std::function<grpc::Status(grpc::ServerContext* context,
                                                const google::protobuf::Message& request,
                                                google::protobuf::Message* response)>;

using UnaryServerInterceptor = std::function<grpc::Status(
    grpc::ServerContext* context, const google::protobuf::Message& request,
    google::protobuf::Message* response, const UnaryServerInfo& info, const UnaryHandler& next)>;

class InterceptedObjectsService final : public frontend::Objects::Service {
 public:
  // `impl` must outlive this service. An empty interceptor calls `impl` directly.
  InterceptedObjectsService(frontend::Objects::Service* impl, UnaryServerInterceptor interceptor);

  grpc::Status GetObject(grpc::ServerContext* context, const frontend::EnvironmentObjectId* request,
                         grpc::ServerWriter<frontend::ObjectChunk>* writer) override;

#define VEXLO_DECLARE_UNARY(Name, Req, Resp) \
  grpc::Status Name(grpc::ServerContext* context, const Req* request, Resp* response) override;
  VEXLO_OBJECTS_UNARY_RPCS(VEXLO_DECLARE_UNARY)
#undef VEXLO_DECLARE_UNARY

 private:
  frontend::Objects::Service* impl_;
  UnaryServerInterceptor interceptor_;
};

}  // namespace vexlo::shared_frontend::webapi
