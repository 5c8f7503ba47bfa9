#include "cli/internal/corumbel/frontend/frontend.h"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <set>

#include "api/auth.pb.h"
#include "api/organization.pb.h"
#include "api/rule.pb.h"
#include "base/proto/proto.h"
#include "base/text/strutils/strutils.h"
#include "shared-frontend/webapi/clients.h"
#include "tolvane/api/v202112/assets_client.h"

// The requests fill the deprecated string forms of environment ids and the deprecated query
// filter on purpose: the platform still reads those, not their successors.
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"

namespace vexlo::cli::corumbel::frontend {
namespace {

namespace fe = ::dravenlok::corumbel::frontend::api;
namespace model = ::dravenlok::api;
namespace pub = ::dravenlok::tolvane::api::v202112;
using base::context::CancelScope;
using base::text::Quote;
using output::Cell;
using output::Table;

// The page size of the rule-match queries.
constexpr uint32_t kMatchPageLimit = 1000;

// The name of an enum value, or its decimal number when the enum has no name for it.
std::string EnumName(const google::protobuf::EnumDescriptor* d, int number) {
  if (const auto* v = d->FindValueByNumber(number)) return v->name();
  return std::to_string(number);
}

}  // namespace

std::string EnvCreateTime(const google::protobuf::Timestamp& t) {
  using namespace std::chrono;
  static constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                            "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  const sys_seconds at{seconds{t.seconds()}};
  const sys_days day = floor<days>(at);
  const year_month_day ymd{day};
  const hh_mm_ss<seconds> tod{at - day};
  const int year = static_cast<int>(ymd.year());
  return fmt::format("{:02} {} {:02} {:02}:{:02} +0000", static_cast<unsigned>(ymd.day()),
                     kMonths[static_cast<unsigned>(ymd.month()) - 1], ((year % 100) + 100) % 100,
                     tod.hours().count(), tod.minutes().count());
}

Table OrgRows(const fe::ListOrganizationsResponse& answer) {
  Table t{{{"Identifier", "ID"},
           {"Name", "Name"},
           {"Type", "Type"},
           {"ParentId", "Parent_ID"},
           {"Domains", "Domains"},
           {"HasChildOrganizations", "Has_Child_Orgs"},
           {"NewUserType", "New_User_Type"},
           {"DefaultPublicEnv", "Default_Public_Env"},
           {"DefaultPrivateEnv", "Default_Private_Env"}},
          {}};
  for (const auto& o : answer.organizations()) {
    std::string domains;
    for (int i = 0; i < o.domains_size(); ++i) {
      if (i > 0) domains += ',';
      domains += o.domains(i).domain();
    }
    t.rows.push_back({Cell{o.identifier().id()}, Cell{o.name()},
                      Cell{EnumName(model::OrganizationType_descriptor(), o.type())},
                      Cell{o.parent_id().id()}, Cell{domains}, Cell{o.has_child_organizations()},
                      Cell{EnumName(model::UserType_descriptor(), o.new_user_type())},
                      Cell{o.default_public_environment_id().id()},
                      Cell{o.default_private_environment_id().id()}});
  }
  return t;
}

Table EnvRows(const model::Environments& answer) {
  Table t{{{"Name", "Environment Name"},
           {"EnvironmentID", "Environment ID"},
           {"DefaultAssetID", "Default Asset ID"},
           {"CreateTime", "Create Time"}},
          {}};
  std::vector<const model::Environment*> envs;
  for (const auto& e : answer.environments()) envs.push_back(&e);
  // Byte order of the names; std::string compares bytes as unsigned char.
  std::stable_sort(envs.begin(), envs.end(),
                   [](const auto* a, const auto* b) { return a->name() < b->name(); });
  for (const auto* e : envs) {
    t.rows.push_back({Cell{e->name()}, Cell{e->id().id()}, Cell{e->default_asset_id().id()},
                      Cell{EnvCreateTime(e->create_time())}});
  }
  return t;
}

errors::Status RunGetOrgs(const AdminOptions& opts, base::io::Streams& streams) {
  CancelScope scope;
  auto ctx = opts.platform.auth_context(scope.ctx());
  if (!ctx) return Fail(ctx.error());
  auto conn = opts.platform.corumbel_conn();
  if (!conn) return Fail(conn.error());
  auto answer = shared_frontend::webapi::NewOrganizationsClient(*conn).ListOrganizations(
      *ctx, fe::ListOrganizationsRequest());
  if (!answer) return Fail(answer.error());
  return output::Print(streams, OrgRows(*answer), false);
}

errors::Status RunGetEnvs(const AdminOptions& opts, base::io::Streams& streams) {
  CancelScope scope;
  auto ctx = opts.platform.auth_context(scope.ctx());
  if (!ctx) return Fail(ctx.error());
  auto conn = opts.platform.corumbel_conn();
  if (!conn) return Fail(conn.error());
  // No ids: every environment the user may access.
  auto answer = shared_frontend::webapi::NewEnvironmentsClient(*conn).GetEnvironments(
      *ctx, fe::GetEnvironmentsRequest());
  if (!answer) return Fail(answer.error());
  return output::Print(streams, EnvRows(*answer), false);
}

errors::Status RunMkEnv(const AdminOptions& opts, base::io::Streams& streams) {
  CancelScope scope;
  // This command reports its causes as text only.
  auto ctx = opts.platform.auth_context(scope.ctx());
  if (!ctx) return Fail(errors::New(fmt::format("settings.AuthContext(ctx): {}", ctx.error())));
  auto conn = opts.platform.corumbel_conn();
  if (!conn) return Fail(errors::New(fmt::format("settings.CorumbelConn(): {}", conn.error())));

  const std::string name = opts.args.empty() ? std::string() : opts.args[0];
  auto create = [&]() -> Result<model::Environment> {
    if (name.empty()) return Fail(errors::New("environment must be set"));
    model::CreateEnvironmentRequest req;
    req.mutable_environment()->set_name(name);
    auto env = shared_frontend::webapi::NewEnvironmentsClient(*conn).CreateEnvironment(*ctx, req);
    if (!env) {
      return Fail(errors::New(fmt::format("client.CreateEnvironment({}) error: {}",
                                          base::proto::ToText(req), env.error())));
    }
    return env;
  };
  auto env = create();
  if (!env) return Fail(errors::New(fmt::format("failed to make environment: {}", env.error())));
  return streams.Outf("Created environment: {}\n", base::proto::ToText(*env));
}

errors::Status RunMkAsset(const AdminOptions& opts, base::io::Streams& streams) {
  CancelScope scope;
  auto env = opts.platform.environment_id();
  if (!env) return Fail(env.error());
  auto ctx = opts.platform.auth_context(scope.ctx());
  if (!ctx) return Fail(ctx.error());
  auto conn = opts.platform.corumbel_conn();
  if (!conn) return Fail(conn.error());

  const std::string name = opts.args.empty() ? std::string() : opts.args[0];
  if (name.empty()) return Fail(errors::New("asset must be set"));
  pub::CreateAssetRequest req;
  req.mutable_asset()->mutable_environment_id()->set_id(*env);
  req.mutable_asset()->set_label(name);
  auto asset = tolvane::api::v202112::NewAssetsClient(*conn).CreateAsset(*ctx, req);
  if (!asset) {
    return Fail(errors::New(fmt::format("client.CreateAsset(name:{}  environment_id:{}) error: {}",
                                        Quote(name), Quote(*env), asset.error())));
  }
  return streams.Outf("Created asset: {}\nAsset ID: {}\n", Quote(asset->label()),
                      Quote(asset->name()));
}

namespace {

// The files that match the rules of one name; the rule is the first one seen with it.
struct MatchEntry {
  const model::Rule* rule;
  std::vector<std::string> sha256s;
};

// The query text that selects the files a rule matches. The name goes into a raw string
// literal, which a double quote or a line break would end or break, changing what the query
// asks: such names are refused.
Result<std::string> RuleMatchQuery(const std::string& name) {
  if (name.find_first_of("\"\r\n") != std::string::npos) {
    return Fail(errors::New(fmt::format(
        "rule {}: its name holds a double quote or a line break and cannot be put into a query",
        Quote(name))));
  }
  return fmt::format("rule.name == r\"{}\"", name);
}

}  // namespace

errors::Status RunGetMatches(const AdminOptions& opts, base::io::Streams& streams) {
  CancelScope scope;
  auto env = opts.platform.environment_id();
  if (!env) return Fail(env.error());
  auto ctx = opts.platform.auth_context(scope.ctx());
  if (!ctx) return Fail(ctx.error());
  auto conn = opts.platform.corumbel_conn();
  if (!conn) return Fail(conn.error());
  // The connection lifts the limit on the size of received messages for every call on it.
  const auto client = shared_frontend::webapi::NewQueryClient(*conn);

  fe::QueryYaraRulesRequest rules_req;
  rules_req.mutable_filter()->add_environment_id(*env);
  auto rules = client.QueryYaraRules(*ctx, rules_req);
  if (!rules) return Fail(rules.error());

  // Every name is checked before the first file query is sent.
  std::vector<std::string> queries;
  for (const auto& rule : rules->rules()) {
    auto q = RuleMatchQuery(rule.rule_id().name());
    if (!q) return Fail(q.error());
    queries.push_back(*std::move(q));
  }

  std::vector<MatchEntry> entries;  // in the order the names are first seen
  std::map<std::string, size_t, std::less<>> by_name;
  for (int i = 0; i < rules->rules_size(); ++i) {
    const model::Rule& rule = rules->rules(i);
    const std::string& name = rule.rule_id().name();
    auto [it, added] = by_name.try_emplace(name, entries.size());
    if (added) entries.push_back(MatchEntry{&rule, {}});
    MatchEntry& entry = entries[it->second];

    // A fresh request per rule: its first page goes out with no page token.
    fe::QueryObjectsRequest req;
    fe::QueryFilter* filter = req.mutable_filter();
    filter->add_environment_id(*env);
    filter->set_query(queries[i]);
    filter->set_page_limit(kMatchPageLimit);
    req.set_query_source(model::INTERNAL);
    std::set<std::string, std::less<>> sent_tokens;
    for (;;) {
      auto page = client.QueryObjects(*ctx, req);
      if (!page) return Fail(page.error());
      for (const auto& o : page->objects()) entry.sha256s.push_back(o.sha256());
      const std::string& next = page->next_page_token();
      if (next.empty()) break;
      // A server that hands back a token already followed would have us loop for ever.
      if (!sent_tokens.insert(next).second) {
        return Fail(errors::New(fmt::format("rule {}: the server answered page token {} again",
                                            Quote(name), Quote(next))));
      }
      filter->set_page_token(next);
    }
  }

  Table t{{{"RuleName", "Rule Name"},
           {"Version", "Current Version"},
           {"IsActive", "Is Active"},
           {"NumMatches", "Num Matches"},
           {"Matches", "SHA256"}},
          {}};
  for (const auto& e : entries) {
    std::string matches;
    for (size_t i = 0; i < e.sha256s.size(); ++i) {
      if (i > 0) matches += '\n';
      matches += e.sha256s[i];
    }
    t.rows.push_back({Cell{e.rule->rule_id().name()}, Cell{int64_t{e.rule->rule_id().version()}},
                      Cell{e.rule->status() == model::STATUS_ACTIVE},
                      Cell{static_cast<int64_t>(e.sha256s.size())}, Cell{matches}});
  }
  return output::Print(streams, t, false);
}

namespace {

using framework::Args;
using framework::Command;
using RunFunc = errors::Status (*)(const AdminOptions&, base::io::Streams&);

struct Member {
  const char* use;
  const char* short_text;
  int exact_args;  // -1: arguments are ignored
  RunFunc run;
};

// The commands of the group, in the order they are added.
constexpr Member kMembers[] = {
    {"getmatches", "Prints a table of each rule (in the HEAD state) and the objects they match", -1,
     RunGetMatches},
    {"mkasset <ASSET NAME>", "Creates a new asset.", 1, RunMkAsset},
    {"mkenv [environment_name]", "Creates a new environment.", 1, RunMkEnv},
    {"getenvs", "Prints a table of the environments that you are authorized to access", -1,
     RunGetEnvs},
    {"getorgs", "Prints a table of the organizations that you are authorized to access", -1,
     RunGetOrgs},
};

std::unique_ptr<Command> NewMemberCmd(const Platform& platform, const Member& m) {
  auto cmd = std::make_unique<Command>(m.use, m.short_text);
  if (m.exact_args >= 0) cmd->args = framework::ExactArgs(m.exact_args);
  cmd->run = [platform, run = m.run](Command& self, const Args& args) -> errors::Status {
    return run(AdminOptions{.platform = platform, .args = args}, self.streams());
  };
  return cmd;
}

}  // namespace

std::unique_ptr<Command> NewCmd(const Platform& platform) {
  auto group = std::make_unique<Command>("corumbel", "Tools for interacting with corumbel");
  group->run = framework::PrintUsageAction;
  for (const Member& m : kMembers) group->AddCommand(NewMemberCmd(platform, m));
  return group;
}

}  // namespace vexlo::cli::corumbel::frontend
