// What the query commands share: their options, their command line (a query text and
// --json), their set-up and their printing. Each command adds only its request and its rows.
//
//   Status RunIPs(const QueryOptions& opts, base::io::Streams& streams) {
//     return RunQuery(opts, streams, Deadline::kNone,
//                     [](const Connection& conn, const CallContext& ctx,
//                        const frontend::QueryFilter& filter) -> Result<output::Table> {
//                       ...  // one call on `conn` with the filter, its answer as rows
//                     });
//   }
//
// Every command sends one call of the front-end Query service with the same filter: the one
// configured environment id in the (deprecated) text list `environment_id` and the query text,
// if one is given. A next-page token in the answer is not followed.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/context/context.h"
#include "base/errors/errors.h"
#include "base/io/streams.h"
#include "cli/framework/command.h"
#include "cli/internal/output/output.h"
#include "cli/internal/platform.h"

namespace google::protobuf {
class Timestamp;
}  // namespace google::protobuf
namespace dravenlok::corumbel::frontend::api {
class QueryFilter;
}  // namespace dravenlok::corumbel::frontend::api

namespace vexlo::cli::query {

namespace frontend = ::dravenlok::corumbel::frontend::api;
using base::context::CallContext;

struct QueryOptions {
  Platform platform;
  bool json = false;
  std::vector<std::string> args{};  // none, or the query text
};

// Whether the call has the commands' 2-second deadline.
enum class Deadline { kNone, kQuery };

// The one call of a command on the front-end connection, with the filter; its answer as the
// rows to print.
using QueryCall = std::function<Result<output::Table>(
    const Connection& conn, const CallContext& ctx, const frontend::QueryFilter& filter)>;

// Takes the set-up steps (auth context, environment id, front-end connection: their errors
// are returned unchanged), builds the filter, makes the call and prints its rows as a table or,
// with `json`, as one JSON array. The connection is closed when this returns.
Status RunQuery(const QueryOptions& opts, base::io::Streams& streams, Deadline deadline,
                const QueryCall& call);

// The command `<name> [query]` with its --json flag, running `run`.
std::unique_ptr<framework::Command> NewQueryCmd(const Platform& platform, std::string name,
                                                std::string short_text,
                                                Status (*run)(const QueryOptions&,
                                                              base::io::Streams&));

// A timestamp cut to the whole second; an absent one is the start of 1970.
output::Time WholeSeconds(const google::protobuf::Timestamp& t);

}  // namespace vexlo::cli::query
