// What the benchmarks' reference programs share: the channel and the call context of a call
// made the least way any client can make it.
//
//   auto channel = bench::ReferenceChannel(address);
//   grpc::ClientContext ctx;
//   bench::Authorize(ctx, token);
#pragma once

#include <grpcpp/grpcpp.h>

#include <memory>
#include <string>

namespace vexlo::bench {

// Plain text gRPC with the library's default channel settings, the receive limit lifted as
// vexlo lifts it.
inline std::shared_ptr<grpc::Channel> ReferenceChannel(const std::string& address) {
  grpc::ChannelArguments args;
  args.SetMaxReceiveMessageSize(-1);
  return grpc::CreateCustomChannel(address, grpc::InsecureChannelCredentials(), args);
}

// The token as vexlo sends it.
inline void Authorize(grpc::ClientContext& ctx, const std::string& token) {
  ctx.AddMetadata("authorization", token);
}

}  // namespace vexlo::bench
