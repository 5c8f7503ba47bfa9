// The table benchmark's reference: the one QueryAssets call of `vexlo query assets`, its
// answer decoded and dropped, the least any client of the same call can do.
//
//   vexlo-bench-fetch-reference <front-end address> <auth token> <environment id>
//
// Plain text gRPC, receive limit lifted, the environment and order as vexlo asks for them.
// Prints the number of assets received.
#include <cstdio>

#include "bench/reference_client.h"
#include "shared-frontend/webapi/query.grpc.pb.h"

namespace fe = ::dravenlok::corumbel::frontend::api;

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: %s <front-end address> <auth token> <environment id>\n", argv[0]);
    return 2;
  }
  grpc::ClientContext ctx;
  vexlo::bench::Authorize(ctx, argv[2]);
  fe::QueryAssetsRequest req;
  req.mutable_asset_filter()->add_environment_ids()->set_id(argv[3]);
  req.set_order_direction(fe::DEC);
  req.set_order_by(fe::QueryAssetsRequest::CREATE_TIME);
  fe::QueryAssetsResponse resp;
  grpc::Status st =
      fe::Query::NewStub(vexlo::bench::ReferenceChannel(argv[1]))->QueryAssets(&ctx, req, &resp);
  if (!st.ok()) {
    std::fprintf(stderr, "QueryAssets: %s\n", st.error_message().c_str());
    return 1;
  }
  std::printf("%d\n", resp.assets_size());
  return 0;
}
