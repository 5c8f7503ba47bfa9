#include "cli/internal/query/query.h"

#include <algorithm>
#include <chrono>
#include <optional>
#include <string_view>

#include "api/rule.pb.h"

// The requests fill the deprecated string list of environment ids and the deprecated query
// filter on purpose: the platform still reads those, not their successors.
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"

namespace vexlo::cli::query {
namespace {

using base::context::CallContext;
using base::context::CancelScope;
using output::Cell;
using output::Table;
using output::Time;

constexpr std::chrono::seconds kQueryDeadline{2};

// A timestamp cut to the whole second; an absent one is the start of 1970.
Time WholeSeconds(const google::protobuf::Timestamp& t) { return Time{t.seconds(), 0}; }

// The name of an enum value, or its decimal number when the enum has no name for it.
std::string EnumName(const google::protobuf::EnumDescriptor* d, int number) {
  if (const auto* v = d->FindValueByNumber(number)) return v->name();
  return std::to_string(number);
}

}  // namespace

Result<PreparedQuery> PrepareQueryFilter(const Platform& platform,
                                         const std::vector<std::string>& args) {
  auto env = platform.environment_id();
  if (!env) return Fail(env.error());
  auto conn = platform.corumbel_conn();
  if (!conn) return Fail(conn.error());
  PreparedQuery q{*conn, shared_frontend::webapi::NewQueryClient(*conn), {}};
  q.filter.add_environment_id(*env);
  if (!args.empty()) q.filter.set_query(args[0]);
  return q;
}

Table AssetRows(const frontend::QueryAssetsResponse& answer) {
  Table t{{{"ID", "ID"}, {"Name", "Name"}, {"CreateTime", "Creation Time"}}, {}};
  for (const auto& a : answer.assets()) {
    t.rows.push_back(
        {Cell{a.identifier().id()}, Cell{a.name()}, Cell{WholeSeconds(a.create_time())}});
  }
  return t;
}

Table FileRows(const frontend::QueryObjectsResponse& answer) {
  Table t{{{"Sha256", "SHA256 Hash"},
           {"Md5", "MD5 Hash"},
           {"Sha1", "SHA1 Hash"},
           {"Size", "File Size"}},
          {}};
  for (const auto& o : answer.objects()) {
    t.rows.push_back({Cell{o.sha256()}, Cell{o.md5()}, Cell{o.sha1()}, Cell{int64_t{o.size()}}});
  }
  return t;
}

Table RuleRows(const frontend::QueryYaraRulesResponse& answer) {
  Table t{{{"Name", "Name"},
           {"Status", "Status"},
           {"UpdateTime", "Update Time"},
           {"Version", "Version"}},
          {}};
  std::vector<const dravenlok::api::Rule*> rules;
  for (const auto& r : answer.rules()) rules.push_back(&r);
  // Byte order of the names; std::string compares bytes as unsigned char.
  std::stable_sort(rules.begin(), rules.end(), [](const auto* a, const auto* b) {
    return a->rule_id().name() < b->rule_id().name();
  });
  for (const auto* r : rules) {
    t.rows.push_back({Cell{r->rule_id().name()},
                      Cell{EnumName(dravenlok::api::RuleStatus_descriptor(), r->status())},
                      Cell{WholeSeconds(r->update_time())}, Cell{int64_t{r->rule_id().version()}}});
  }
  return t;
}

Table IPRows(const frontend::QueryIPAddressesResponse& answer) {
  Table t{{{"IP", "IP Address"}}, {}};
  for (const auto& ip : answer.ip_addresses()) t.rows.push_back({Cell{ip.ip()}});
  return t;
}

Table HostnameRows(const frontend::QueryHostnamesResponse& answer) {
  Table t{{{"Hostname", "Hostname"}}, {}};
  for (const auto& h : answer.hostnames()) t.rows.push_back({Cell{h.hostname()}});
  return t;
}

namespace {

// The steps every query command shares: the authenticated context, the filter, one call
// (with the 2-second deadline when `deadline` is set), the rows, and the printing. The
// connection is dropped, and so closed, when this returns.
template <typename Call, typename Rows>
errors::Status RunQuery(const QueryOptions& opts, base::io::Streams& streams, bool deadline,
                        Call call, Rows rows) {
  CancelScope scope;
  auto ctx = opts.platform.auth_context(scope.ctx());
  if (!ctx) return Fail(ctx.error());
  auto prepared = PrepareQueryFilter(opts.platform, opts.args);
  if (!prepared) return Fail(prepared.error());
  CallContext call_ctx = deadline ? ctx->WithTimeout(kQueryDeadline) : *ctx;
  auto answer = call(*prepared, call_ctx);
  if (!answer) return Fail(answer.error());
  return output::Print(streams, rows(*answer), opts.json);
}

}  // namespace

errors::Status RunAssets(const QueryOptions& opts, base::io::Streams& streams) {
  return RunQuery(
      opts, streams, true,
      [](PreparedQuery& q, const CallContext& ctx) {
        frontend::QueryAssetsRequest req;
        *req.mutable_filter() = q.filter;
        req.set_order_direction(frontend::DEC);
        req.set_order_by(frontend::QueryAssetsRequest::CREATE_TIME);
        return q.client.QueryAssets(ctx, req);
      },
      AssetRows);
}

errors::Status RunFiles(const QueryOptions& opts, base::io::Streams& streams) {
  return RunQuery(
      opts, streams, true,
      [](PreparedQuery& q, const CallContext& ctx) {
        frontend::QueryObjectsRequest req;
        *req.mutable_filter() = q.filter;
        req.set_order_by(frontend::QueryObjectsRequest::RAW_SIZE);
        req.set_order_direction(frontend::DEC);
        req.set_query_source(dravenlok::api::INTERNAL);
        return q.client.QueryObjects(ctx, req);
      },
      FileRows);
}

errors::Status RunRules(const QueryOptions& opts, base::io::Streams& streams) {
  return RunQuery(
      opts, streams, true,
      [](PreparedQuery& q, const CallContext& ctx) {
        frontend::QueryYaraRulesRequest req;
        *req.mutable_filter() = q.filter;
        return q.client.QueryYaraRules(ctx, req);
      },
      RuleRows);
}

errors::Status RunIPs(const QueryOptions& opts, base::io::Streams& streams) {
  return RunQuery(
      opts, streams, false,
      [](PreparedQuery& q, const CallContext& ctx) {
        frontend::QueryIPAddressesRequest req;
        *req.mutable_filter() = q.filter;
        return q.client.QueryIPAddresses(ctx, req);
      },
      IPRows);
}

errors::Status RunHostnames(const QueryOptions& opts, base::io::Streams& streams) {
  return RunQuery(
      opts, streams, false,
      [](PreparedQuery& q, const CallContext& ctx) {
        frontend::QueryHostnamesRequest req;
        *req.mutable_filter() = q.filter;
        return q.client.QueryHostnames(ctx, req);
      },
      HostnameRows);
}

namespace {

using framework::Args;
using framework::Command;
using RunFunc = errors::Status (*)(const QueryOptions&, base::io::Streams&);

struct Member {
  const char* name;
  const char* short_text;
  RunFunc run;
};

// The members of the family, in the order they are added.
constexpr Member kMembers[] = {
    {"assets", "Queries assets within an environment.", RunAssets},
    {"files", "Queries files within an environment.", RunFiles},
    {"rules", "Queries yara rules within an environment.", RunRules},
    {"ips", "Queries IP addresses within an environment.", RunIPs},
    {"hostnames", "Queries hostnames addresses within an environment.", RunHostnames},
};

std::unique_ptr<Command> NewMemberCmd(const Platform& platform, const Member& m) {
  auto cmd = std::make_unique<Command>(std::string(m.name) + " [query]", m.short_text);
  cmd->args = framework::RangeArgs(0, 1);
  cmd->Flags().Bool("json", "", false, "output results in JSON format");
  cmd->run = [platform, run = m.run](Command& self, const Args& args) -> errors::Status {
    auto json = self.Flags().GetBool("json");
    if (!json) return Fail(json.error());
    QueryOptions opts{.platform = platform, .json = *json, .args = args};
    return run(opts, self.streams());
  };
  return cmd;
}

}  // namespace

std::unique_ptr<Command> NewCmd(const Platform& platform) {
  auto group = std::make_unique<Command>("query", "Queries resources within an environment.");
  group->run = framework::PrintUsageAction;
  for (const Member& m : kMembers) group->AddCommand(NewMemberCmd(platform, m));
  return group;
}

}  // namespace vexlo::cli::query
