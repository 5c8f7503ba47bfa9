// The download benchmark's reference: drains one GetObject stream into a file with nothing
// in between, the least any client of the same stream can do.
//
//   vexlo-bench-download-reference <front-end address> <auth token> <sha256> <file>
//
// Plain text gRPC with the library's default channel, the request as vexlo sends it, and
// each message's bytes written to the file as they arrive. Prints nothing on success.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string_view>

#include "bench/reference_client.h"
#include "shared-frontend/webapi/objects.grpc.pb.h"

namespace fe = ::dravenlok::corumbel::frontend::api;

int main(int argc, char** argv) {
  if (argc != 5) {
    std::fprintf(stderr, "usage: %s <front-end address> <auth token> <sha256> <file>\n", argv[0]);
    return 2;
  }
  auto stub = fe::Objects::NewStub(vexlo::bench::ReferenceChannel(argv[1]));
  grpc::ClientContext ctx;
  vexlo::bench::Authorize(ctx, argv[2]);
  fe::EnvironmentObjectId req;
  req.set_sha256(argv[3]);
  int fd = ::open(argv[4], O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) {
    std::fprintf(stderr, "open %s: %s\n", argv[4], std::strerror(errno));
    return 1;
  }
  auto reader = stub->GetObject(&ctx, req);
  fe::ObjectChunk chunk;
  while (reader->Read(&chunk)) {
    std::string_view data = chunk.data();
    while (!data.empty()) {
      ssize_t n = ::write(fd, data.data(), data.size());
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) {
        std::fprintf(stderr, "write %s: %s\n", argv[4], std::strerror(errno));
        return 1;
      }
      data.remove_prefix(static_cast<size_t>(n));
    }
  }
  grpc::Status status = reader->Finish();
  if (!status.ok()) {
    std::fprintf(stderr, "GetObject: %s\n", status.error_message().c_str());
    return 1;
  }
  if (::close(fd) != 0) {
    std::fprintf(stderr, "close %s: %s\n", argv[4], std::strerror(errno));
    return 1;
  }
  return 0;
}
