/*
 * Runs the common path of the query commands: open a session, build the filter, make the command's
 * call, print its rows. An error at any stage ends the run before printing. The command builder
 * ties the parsed arguments and the flag to the options that this path reads.
 */
#include "cli/internal/query/shared.h"

#include <google/protobuf/timestamp.pb.h>

#include <chrono>

#include "cli/framework/bind.h"
#include "shared-frontend/webapi/query.pb.h"

// The filter fills the deprecated string list of environment ids and the deprecated query on
// purpose: the platform still reads those, not their successors.
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"

namespace vexlo::cli::query {

constexpr std::chrono::seconds kQueryDeadline{2};

Status RunQuery(const QueryOptions& opts, base::io::Streams& streams, Deadline deadline,
                const QueryCall& call) {
  // The session stays in scope until the function returns, which keeps its connection and context
  // usable during the call.
  Result<Session> s = opts.platform.Open({Step::kAuth, Step::kEnvironment, Step::kCorumbel});
  if (!s) return Fail(s.error());
  frontend::QueryFilter filter;
  filter.add_environment_id(s->environment_id);
  if (!opts.args.empty()) filter.set_query(opts.args[0]);
  // The timeout is set after the session is open, so the set-up steps do not use up the 2 seconds.
  const CallContext ctx =
      deadline == Deadline::kQuery ? s->ctx.WithTimeout(kQueryDeadline) : s->ctx;
  Result<output::Table> rows = call(s->conn, ctx, filter);
  if (!rows) return Fail(rows.error());
  return output::Print(streams, *rows, output::StyleOf(opts.json));
}

std::unique_ptr<framework::Command> NewQueryCmd(const Platform& platform, std::string name,
                                                std::string short_text,
                                                Status (*run)(const QueryOptions&,
                                                              base::io::Streams&)) {
  auto cmd = std::make_unique<framework::Command>(name + " [query]", std::move(short_text));
  // At most one argument is accepted, so a query text with spaces has to be quoted in the shell.
  cmd->args = framework::RangeArgs(0, 1);
  // Keep this a reference: the flag below must write to the same options that `run` receives, not
  // to a copy.
  auto& opts =
      framework::Bind<QueryOptions>(*cmd, {.platform = platform}, &QueryOptions::args, run);
  cmd->Flags().BoolVar(&opts.json, "json", "", false, "output results in JSON format");
  return cmd;
}

// The nanoseconds are dropped, not rounded: 5 s and 900,000,000 ns gives 5 s.
output::Time WholeSeconds(const google::protobuf::Timestamp& t) {
  return output::Time{t.seconds(), 0};
}

}  // namespace vexlo::cli::query
