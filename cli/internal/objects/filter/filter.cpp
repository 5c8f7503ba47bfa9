#include "cli/internal/objects/filter/filter.h"

#include <utility>
#include <vector>

#include "cli/internal/output/output.h"

namespace vexlo::cli::objects::filter {

namespace dm = ::dravenlok::api;

Result<dm::ListFiltersResponse> Client::ListFilters(const CallContext& ctx,
                                                    const dm::ListFiltersRequest& req) const {
  return ic.ListFilters(ctx, req);
}
Result<dm::Filter> Client::GetFilter(const CallContext& ctx,
                                     const dm::GetFilterRequest& req) const {
  return ic.GetFilter(ctx, req);
}
Result<dm::Filter> Client::CreateFilter(const CallContext& ctx,
                                        const dm::CreateFilterRequest& req) const {
  return ic.CreateFilter(ctx, req);
}
Result<dm::Filter> Client::UpdateFilter(const CallContext& ctx,
                                        const dm::UpdateFilterRequest& req) const {
  return ic.UpdateFilter(ctx, req);
}
Result<google::protobuf::Empty> Client::DeleteFilter(const CallContext& ctx,
                                                     const dm::DeleteFilterRequest& req) const {
  return ic.DeleteFilter(ctx, req);
}

Result<PreparedIntake> PrepareIntakeClient(const FilterOptions& opts, const CallContext& ctx) {
  // The order matters to the user: a missing environment id is reported before a missing
  // auth token, and neither opens a connection.
  const Platform& p = opts.platform;
  Result<std::string> env = p.environment_id();
  if (!env) return Fail(env.error());
  Result<CallContext> authed = p.auth_context(ctx);
  if (!authed) return Fail(authed.error());
  Result<Connection> conn = p.grpc_intake_conn();
  if (!conn) return Fail(conn.error());
  return PreparedIntake{
      .environment_id = *std::move(env),
      .ctx = *std::move(authed),
      .client = Client{.Base = p.grpc_intake_addr(),
                       .ic = intake::grpcintake::api::NewIntakeClient(*std::move(conn))},
  };
}

errors::Status RunList(const FilterOptions& opts, base::io::Streams& streams) {
  base::context::CancelScope scope;
  Result<PreparedIntake> p = PrepareIntakeClient(opts, scope.ctx());
  if (!p) return Fail(p.error());
  dm::ListFiltersRequest req;
  req.mutable_env_id()->set_id(p->environment_id);
  Result<dm::ListFiltersResponse> resp = p->client.ListFilters(p->ctx, req);
  if (!resp) return Fail(resp.error());
  if (resp->filters().empty()) {
    return streams.Outf("Found no intake filters for environment {}\n", p->environment_id);
  }
  output::Table table{{{"Name", "Name"}, {"Expression", "Expression"}}, {}};
  for (const dm::Filter& f : resp->filters()) {
    table.rows.push_back({f.name(), f.filter()});
  }
  return output::Print(streams, table, /*json=*/false);
}

errors::Status RunCreate(const FilterOptions& opts, const std::string& name,
                         const std::string& expression, base::io::Streams& streams) {
  base::context::CancelScope scope;
  Result<PreparedIntake> p = PrepareIntakeClient(opts, scope.ctx());
  if (!p) return Fail(p.error());
  dm::CreateFilterRequest req;
  req.mutable_env_id()->set_id(p->environment_id);
  req.set_name(name);
  req.set_filter(expression);
  if (Result<dm::Filter> created = p->client.CreateFilter(p->ctx, req); !created) {
    return Fail(created.error());
  }
  return streams.Out("done\n");
}

errors::Status RunDelete(const FilterOptions& opts, const std::string& name,
                         base::io::Streams& streams) {
  base::context::CancelScope scope;
  Result<PreparedIntake> p = PrepareIntakeClient(opts, scope.ctx());
  if (!p) return Fail(p.error());
  dm::DeleteFilterRequest req;
  req.mutable_env_id()->set_id(p->environment_id);
  req.set_name(name);
  if (Result<google::protobuf::Empty> done = p->client.DeleteFilter(p->ctx, req); !done) {
    return Fail(done.error());
  }
  return streams.Out("done\n");
}

std::unique_ptr<framework::Command> NewCmd(const Platform& platform) {
  using framework::Args;
  using framework::Command;
  auto group = std::make_unique<Command>(
      "filter", "Commands for interacting with object filtering during intake");
  group->run = framework::PrintUsageAction;

  auto list = std::make_unique<Command>("list", "List all intake filters");
  list->args = framework::ExactArgs(0);
  list->run = [platform](Command& self, const Args&) {
    return RunList(FilterOptions{platform}, self.streams());
  };
  group->AddCommand(std::move(list));

  auto create = std::make_unique<Command>("create <name> <filtering expression>",
                                          "Create a new intake filter");
  create->args = framework::ExactArgs(2);
  create->run = [platform](Command& self, const Args& args) {
    return RunCreate(FilterOptions{platform}, args[0], args[1], self.streams());
  };
  group->AddCommand(std::move(create));

  auto del = std::make_unique<Command>("delete <name>", "Delete a specific intake filter");
  del->args = framework::ExactArgs(1);
  del->run = [platform](Command& self, const Args& args) {
    return RunDelete(FilterOptions{platform}, args[0], self.streams());
  };
  group->AddCommand(std::move(del));
  return group;
}

}  // namespace vexlo::cli::objects::filter
