/*
 * Turns one asset query into a printable table. The shared runner supplies the connection, context
 * and filter; the lambda here adds the sort order, makes the call and passes the answer to the row
 * builder, and a failed call goes back to the runner as its error.
 */
#include "cli/internal/query/assets.h"

#include "shared-frontend/webapi/query_client.h"

// The request's filter is deprecated in the schema, but it is the one the platform reads.
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"

namespace vexlo::cli::query {
namespace {

using output::Cell;
using output::Table;

// Keeps the order of the answer, so the sorting rests wholly on the request. Each row must have
// its cells in the order of the three columns.
Table AssetRows(const frontend::QueryAssetsResponse& answer) {
  Table t{{{"ID", "ID"}, {"Name", "Name"}, {"CreateTime", "Creation Time"}}, {}};
  for (const auto& a : answer.assets()) {
    t.rows.push_back(
        {Cell{a.identifier().id()}, Cell{a.name()}, Cell{WholeSeconds(a.create_time())}});
  }
  return t;
}

}  // namespace

Status RunAssets(const QueryOptions& opts, base::io::Streams& streams) {
  return RunQuery(opts, streams, Deadline::kQuery,
                  [](const Connection& conn, const CallContext& ctx,
                     const frontend::QueryFilter& filter) -> Result<Table> {
                    frontend::QueryAssetsRequest req;
                    *req.mutable_filter() = filter;
                    // Descending order on creation time puts the newest asset first.
                    req.set_order_direction(frontend::DEC);
                    req.set_order_by(frontend::QueryAssetsRequest::CREATE_TIME);
                    auto answer =
                        shared_frontend::webapi::NewQueryClient(conn).QueryAssets(ctx, req);
                    if (!answer) return Fail(answer.error());
                    return AssetRows(*answer);
                  });
}

std::unique_ptr<framework::Command> NewAssetsCmd(const Platform& platform) {
  return NewQueryCmd(platform, "assets", "Queries assets within an environment.", RunAssets);
}

}  // namespace vexlo::cli::query
