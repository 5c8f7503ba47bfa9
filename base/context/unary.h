// The one way the program's gRPC clients make a unary call: a fresh grpc::ClientContext built
// from the call context (metadata, deadline), one call through the stub's method, and the
// response, or the call's status as an RPC-status error ("rpc error: code = ... desc = ...").
//
//   Result<frontend::UserData> UserClient::GetUserData(const CallContext& ctx,
//                                                       const Empty& req) const {
//     return Unary(ctx, *stub_, &frontend::User::Stub::GetUserData, req);
//   }
#pragma once

#include <grpcpp/client_context.h>
#include <grpcpp/support/status.h>

#include <memory>
#include <type_traits>

#include "base/context/context.h"
#include "base/errors/errors.h"

namespace vexlo::base::context {

template <typename Stub, typename Req, typename Resp>
Result<Resp> Unary(const CallContext& ctx, Stub& stub,
                   grpc::Status (Stub::*method)(grpc::ClientContext*, const Req&, Resp*),
                   const std::type_identity_t<Req>& req) {
  std::unique_ptr<grpc::ClientContext> context = ctx.NewClientContext();
  Resp resp;
  grpc::Status status = (stub.*method)(context.get(), req, &resp);
  if (!status.ok()) return Fail(errors::FromRpcStatus(status));
  return resp;
}

}  // namespace vexlo::base::context
