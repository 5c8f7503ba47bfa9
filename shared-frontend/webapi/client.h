// What the clients of the platform's front-end gRPC services (package
// dravenlok.corumbel.frontend.api) share: one header per service beside this one
// (query_client.h, objects_client.h, ...), each holding that service's client.
//
// Each client holds a stub on a shared connection and nothing else; it is cheap to copy and
// safe to use from several threads at once. There is one operation per RPC of its service, in
// the service's order. A unary operation makes exactly one call with a fresh
// grpc::ClientContext built from the call context (metadata, deadline, cancellation) and
// returns the response, or the call's error as an RPC-status error ("rpc error: code = ...
// desc = ..."). The clients add no metadata, deadline or retry of their own.
//
//   QueryClient query = NewQueryClient(channel);
//   auto answer = query.QueryAssets(ctx.WithTimeout(2s), request);
//   if (!answer) return Fail(Wrap(answer.error(), "query assets"));
//
// GetObject of ObjectsClient is a server stream: it returns an Objects_GetObjectClient whose
// request is already sent; Recv() yields each chunk, then std::nullopt at the normal end.
#pragma once

#include <grpcpp/channel.h>

#include <memory>

#include "base/context/context.h"
#include "base/errors/errors.h"

namespace google::protobuf {
class Empty;
}
// The schema's packages: the services and their messages, and the shared model.
namespace dravenlok::corumbel::frontend::api {}
namespace dravenlok::api {}

namespace vexlo::shared_frontend::webapi {

namespace frontend = ::dravenlok::corumbel::frontend::api;
namespace model = ::dravenlok::api;
using base::context::CallContext;
using Channel = std::shared_ptr<grpc::ChannelInterface>;
using Empty = google::protobuf::Empty;

}  // namespace vexlo::shared_frontend::webapi
