// An in-process gRPC server for unit tests: the given services on an ephemeral port of
// 127.0.0.1 without TLS, and a channel to it. It shuts down when it goes; a server that cannot
// start ends the test program.
//
//   FakeAssets service;
//   tests::GrpcTestServer server({&service});
//   NewAssetsClient(server.channel()).CreateAsset(ctx, request);
#pragma once

#include <grpcpp/channel.h>
#include <grpcpp/impl/codegen/service_type.h>
#include <grpcpp/server.h>

#include <memory>
#include <string>
#include <vector>

namespace vexlo::tests {

class GrpcTestServer {
 public:
  explicit GrpcTestServer(std::vector<grpc::Service*> services);
  ~GrpcTestServer();
  GrpcTestServer(const GrpcTestServer&) = delete;
  GrpcTestServer& operator=(const GrpcTestServer&) = delete;

  // "127.0.0.1:<port>".
  const std::string& address() const { return address_; }
  // An insecure channel to the server, made when the server started.
  const std::shared_ptr<grpc::Channel>& channel() const { return channel_; }

 private:
  std::unique_ptr<grpc::Server> server_;
  std::string address_;
  std::shared_ptr<grpc::Channel> channel_;
};

}  // namespace vexlo::tests
