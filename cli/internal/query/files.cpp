/*
 * Turns one file query into a table of digests and sizes. The shared runner opens the session and
 * prints; the lambda here fills in the request, makes the call and converts the answer, or returns
 * the call's error so that nothing is printed.
 */
#include "cli/internal/query/files.h"

#include "api/rule.pb.h"
#include "shared-frontend/webapi/query_client.h"

// The request's filter is deprecated in the schema, but it is the one the platform reads.
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"

namespace vexlo::cli::query {
namespace {

using output::Cell;
using output::Table;

// The cells of a row follow the column order: SHA-256, MD5, SHA-1, size. An answer without objects
// gives a table with columns and no rows.
Table FileRows(const frontend::QueryObjectsResponse& answer) {
  Table t{{{"Sha256", "SHA256 Hash"},
           {"Md5", "MD5 Hash"},
           {"Sha1", "SHA1 Hash"},
           {"Size", "File Size"}},
          {}};
  for (const auto& o : answer.objects()) {
    // The braces around the size refuse a narrowing conversion, so a field type that int64_t
    // cannot hold in full would fail to compile.
    t.rows.push_back({Cell{o.sha256()}, Cell{o.md5()}, Cell{o.sha1()}, Cell{int64_t{o.size()}}});
  }
  return t;
}

}  // namespace

Status RunFiles(const QueryOptions& opts, base::io::Streams& streams) {
  return RunQuery(opts, streams, Deadline::kQuery,
                  [](const Connection& conn, const CallContext& ctx,
                     const frontend::QueryFilter& filter) -> Result<Table> {
                    frontend::QueryObjectsRequest req;
                    *req.mutable_filter() = filter;
                    // Sorted by size, descending, by the service; the rows are not sorted again
                    // here.
                    req.set_order_by(frontend::QueryObjectsRequest::RAW_SIZE);
                    req.set_order_direction(frontend::DEC);
                    req.set_query_source(dravenlok::api::INTERNAL);
                    auto answer =
                        shared_frontend::webapi::NewQueryClient(conn).QueryObjects(ctx, req);
                    if (!answer) return Fail(answer.error());
                    return FileRows(*answer);
                  });
}

std::unique_ptr<framework::Command> NewFilesCmd(const Platform& platform) {
  return NewQueryCmd(platform, "files", "Queries files within an environment.", RunFiles);
}

}  // namespace vexlo::cli::query
