/*
 * Turns one IP address query into a table with a single column, using the shared runner for
 * everything but the request, the call and the conversion of its answer.
 */
#include "cli/internal/query/ips.h"

#include "shared-frontend/webapi/query_client.h"

// The request's filter is deprecated in the schema, but it is the one the platform reads.
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"

namespace vexlo::cli::query {
namespace {

using output::Cell;
using output::Table;

// Addresses are copied as the answer gives them, without parsing, sorting or removing duplicates.
Table IPRows(const frontend::QueryIPAddressesResponse& answer) {
  Table t{{{"IP", "IP Address"}}, {}};
  for (const auto& ip : answer.ip_addresses()) t.rows.push_back({Cell{ip.ip()}});
  return t;
}

}  // namespace

// No 2-second limit applies here, so a slow answer is waited for as long as the session's context
// allows.
Status RunIPs(const QueryOptions& opts, base::io::Streams& streams) {
  return RunQuery(opts, streams, Deadline::kNone,
                  [](const Connection& conn, const CallContext& ctx,
                     const frontend::QueryFilter& filter) -> Result<Table> {
                    frontend::QueryIPAddressesRequest req;
                    *req.mutable_filter() = filter;
                    auto answer =
                        shared_frontend::webapi::NewQueryClient(conn).QueryIPAddresses(ctx, req);
                    if (!answer) return Fail(answer.error());
                    return IPRows(*answer);
                  });
}

std::unique_ptr<framework::Command> NewIPsCmd(const Platform& platform) {
  return NewQueryCmd(platform, "ips", "Queries IP addresses within an environment.", RunIPs);
}

}  // namespace vexlo::cli::query
