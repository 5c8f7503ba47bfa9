/*
 * Turns one host name query into a table with a single column. The shared runner does the set-up
 * and printing around the lambda, which makes the call and either converts the answer or returns
 * the error.
 */
#include "cli/internal/query/hostnames.h"

#include "shared-frontend/webapi/query_client.h"

// The request's filter is deprecated in the schema, but it is the one the platform reads.
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"

namespace vexlo::cli::query {
namespace {

using output::Cell;
using output::Table;

// One row for each host name, in the order of the answer and with duplicates kept.
Table HostnameRows(const frontend::QueryHostnamesResponse& answer) {
  Table t{{{"Hostname", "Hostname"}}, {}};
  for (const auto& h : answer.hostnames()) t.rows.push_back({Cell{h.hostname()}});
  return t;
}

}  // namespace

Status RunHostnames(const QueryOptions& opts, base::io::Streams& streams) {
  // With kNone the call runs on the session's context as it is, without the 2-second limit, and no
  // sort order is requested.
  return RunQuery(opts, streams, Deadline::kNone,
                  [](const Connection& conn, const CallContext& ctx,
                     const frontend::QueryFilter& filter) -> Result<Table> {
                    frontend::QueryHostnamesRequest req;
                    *req.mutable_filter() = filter;
                    auto answer =
                        shared_frontend::webapi::NewQueryClient(conn).QueryHostnames(ctx, req);
                    if (!answer) return Fail(answer.error());
                    return HostnameRows(*answer);
                  });
}

std::unique_ptr<framework::Command> NewHostnamesCmd(const Platform& platform) {
  return NewQueryCmd(platform, "hostnames", "Queries hostnames addresses within an environment.",
                     RunHostnames);
}

}  // namespace vexlo::cli::query
