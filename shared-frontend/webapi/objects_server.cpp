/*
 * Puts an optional interceptor between gRPC and an Objects implementation. A macro turns the
 * header's RPC list into one override per unary method, and each override hands its method pointer
 * and full path to Intercept. Intercept wraps them in a continuation, and the interceptor decides
 * whether and when to call it. The status the interceptor returns is the result of the RPC. The
 * server stream GetObject does not take this path.
 */
#include "shared-frontend/webapi/objects_server.h"

#include <utility>

namespace vexlo::shared_frontend::webapi {
namespace {

using Service = frontend::Objects::Service;

// Runs one unary RPC through the interceptor, whose continuation reaches `op` of `impl`.
template <typename Req, typename Resp>
grpc::Status Intercept(Service* impl, const UnaryServerInterceptor& interceptor,
                       std::string_view full_method,
                       grpc::Status (Service::*op)(grpc::ServerContext*, const Req*, Resp*),
                       grpc::ServerContext* context, const Req* request, Resp* response) {
  if (!interceptor) return (impl->*op)(context, request, response);
  // The captures are copies, so a copied `next` holds no reference to this frame. `full_method`
  // stays a view, which is valid because the macro below passes string literals.
  UnaryHandler next = [impl, op, full_method](grpc::ServerContext* c,
                                              const google::protobuf::Message& req,
                                              google::protobuf::Message* resp) {
    // The interceptor handles plain Message references and may pass on another message than it was
    // given. The pointer form of dynamic_cast gives null for a wrong type, and for a null `resp`,
    // where a static_cast would go on with a bad pointer.
    const auto* typed_req = dynamic_cast<const Req*>(&req);
    auto* typed_resp = dynamic_cast<Resp*>(resp);
    if (typed_req == nullptr || typed_resp == nullptr) {
      return grpc::Status(
          grpc::StatusCode::INTERNAL,
          std::string(full_method) + ": interceptor passed a message of the wrong type");
    }
    return (impl->*op)(c, typed_req, typed_resp);
  };
  // If the interceptor returns without calling `next`, the implementation does not run and
  // `response` holds just what the interceptor wrote.
  return interceptor(context, *request, response, UnaryServerInfo{impl, full_method}, next);
}

}  // namespace

InterceptedObjectsService::InterceptedObjectsService(Service* impl,
                                                     UnaryServerInterceptor interceptor)
    : impl_(impl), interceptor_(std::move(interceptor)) {}

// A ServerWriter sends many chunks and is no Message, so this call does not fit the UnaryHandler
// signature that Intercept needs.
grpc::Status InterceptedObjectsService::GetObject(
    grpc::ServerContext* context, const frontend::EnvironmentObjectId* request,
    grpc::ServerWriter<frontend::ObjectChunk>* writer) {
  return impl_->GetObject(context, request, writer);
}

// #Name is joined to the literal before it, so CopyObject gives
// "/dravenlok.corumbel.frontend.api.Objects/CopyObject". `&Service::Name` names the base method,
// but a call through a pointer to a virtual member still reaches the override in `impl`.
#define VEXLO_DEFINE_UNARY(Name, Req, Resp)                                                      \
  grpc::Status InterceptedObjectsService::Name(grpc::ServerContext* context, const Req* request, \
                                               Resp* response) {                                 \
    return Intercept(impl_, interceptor_, "/dravenlok.corumbel.frontend.api.Objects/" #Name,     \
                     &Service::Name, context, request, response);                                \
  }
VEXLO_OBJECTS_UNARY_RPCS(VEXLO_DEFINE_UNARY)
#undef VEXLO_DEFINE_UNARY

}  // namespace vexlo::shared_frontend::webapi
