/*
 * Fetches the organisations visible to the caller with one ListOrganizations call and prints them
 * as a table. RunGetOrgs opens a session for its call context and connection, passes the answer to
 * OrgRows, and hands the finished table to the output code. An error from the session or the call
 * is returned before anything is printed.
 */
#include "cli/internal/corumbel/frontend/getorgs.h"

#include <string>

#include "api/auth.pb.h"
#include "api/organization.pb.h"
#include "cli/framework/bind.h"
#include "cli/internal/output/output.h"
#include "shared-frontend/webapi/organizations_client.h"

namespace vexlo::cli::corumbel::frontend {
namespace {

namespace fe = ::dravenlok::corumbel::frontend::api;
namespace model = ::dravenlok::api;
using output::Cell;
using output::Table;

// The name of an enum value, or its decimal number when the enum has no name for it.
std::string EnumName(const google::protobuf::EnumDescriptor* d, int number) {
  // The lookup gives null for a number this build's descriptor lacks, so a type added by a newer
  // server still shows, for example as "99".
  if (const auto* v = d->FindValueByNumber(number)) return v->name();
  return std::to_string(number);
}

// One row per organisation, in the answer's order.
Table OrgRows(const fe::ListOrganizationsResponse& answer) {
  // Cells are matched to these nine columns by position, so a column added or moved here needs the
  // same change in the row built below.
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
      // The comma goes before each domain but the first: two domains give "a.com,b.com", and none
      // gives an empty cell.
      if (i > 0) domains += ',';
      domains += o.domains(i).domain();
    }
    // Reading an unset protobuf submessage yields its default instance, so an organisation without
    // a parent or default environments gets empty cells there.
    t.rows.push_back({Cell{o.identifier().id()}, Cell{o.name()},
                      Cell{EnumName(model::OrganizationType_descriptor(), o.type())},
                      Cell{o.parent_id().id()}, Cell{domains}, Cell{o.has_child_organizations()},
                      Cell{EnumName(model::UserType_descriptor(), o.new_user_type())},
                      Cell{o.default_public_environment_id().id()},
                      Cell{o.default_private_environment_id().id()}});
  }
  return t;
}

}  // namespace

Status RunGetOrgs(const GetOrgsOptions& opts, base::io::Streams& streams) {
  Result<Session> s = opts.platform.Open({Step::kAuth, Step::kCorumbel});
  if (!s) return Fail(s.error());
  auto answer = shared_frontend::webapi::NewOrganizationsClient(s->conn).ListOrganizations(
      s->ctx, fe::ListOrganizationsRequest());
  if (!answer) return Fail(answer.error());
  return output::Print(streams, OrgRows(*answer), output::Style::kTable);
}

std::unique_ptr<framework::Command> NewGetOrgsCmd(const Platform& platform) {
  auto cmd = std::make_unique<framework::Command>(
      "getorgs", "Prints a table of the organizations that you are authorized to access");
  // No member for arguments is named here, unlike in commands that take a name, so nothing typed
  // after the command reaches the options.
  framework::Bind<GetOrgsOptions>(*cmd, {.platform = platform}, RunGetOrgs);
  return cmd;
}

}  // namespace vexlo::cli::corumbel::frontend
