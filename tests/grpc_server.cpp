/*
 * Starts the given services on a loopback port picked by the system, then opens a client channel
 * to that port. The services are registered by pointer and not owned, so they must outlive the
 * server.
 */
#include "tests/grpc_server.h"

#include <grpcpp/create_channel.h>
#include <grpcpp/security/credentials.h>
#include <grpcpp/security/server_credentials.h>
#include <grpcpp/server_builder.h>

#include <cstdio>
#include <cstdlib>

namespace vexlo::tests {

GrpcTestServer::GrpcTestServer(std::vector<grpc::Service*> services) {
  grpc::ServerBuilder builder;
  int port = 0;
  builder.AddListeningPort("127.0.0.1:0", grpc::InsecureServerCredentials(), &port);
  for (grpc::Service* s : services) builder.RegisterService(s);
  server_ = builder.BuildAndStart();
  if (server_ == nullptr || port == 0) {
    std::fprintf(stderr, "GrpcTestServer: cannot start a server on 127.0.0.1\n");
    std::abort();
  }
  // The port is known only after BuildAndStart has filled it in.
  address_ = "127.0.0.1:" + std::to_string(port);
  channel_ = grpc::CreateChannel(address_, grpc::InsecureChannelCredentials());
}

GrpcTestServer::~GrpcTestServer() { server_->Shutdown(); }

}  // namespace vexlo::tests
