/*
 * Fetches the environments open to the user and prints them as a table. NewGetEnvsCmd binds
 * RunGetEnvs to the command; a run opens a session, sends a single request over its connection and
 * passes the answer through EnvRows to output::Print. A failure to open the session or to get the
 * answer ends the run before a table is built.
 */
#include "cli/internal/corumbel/frontend/getenvs.h"

#include <algorithm>
#include <vector>

#include "api/environment.pb.h"
#include "cli/framework/bind.h"
#include "cli/internal/corumbel/frontend/internal/create_time.h"
#include "cli/internal/output/output.h"
#include "shared-frontend/webapi/environments_client.h"

namespace vexlo::cli::corumbel::frontend {

namespace fe = ::dravenlok::corumbel::frontend::api;
namespace model = ::dravenlok::api;
using output::Cell;
using output::Table;

namespace {

// One row per environment, sorted by name.
Table EnvRows(const model::Environments& answer) {
  Table t{{{"Name", "Environment Name"},
           {"EnvironmentID", "Environment ID"},
           {"DefaultAssetID", "Default Asset ID"},
           {"CreateTime", "Create Time"}},
          {}};
  // Sorts pointers, which spares copying the messages; they point into `answer`, which has to
  // outlive them. Environments of the same name keep the order of the answer.
  std::vector<const model::Environment*> envs;
  for (const auto& e : answer.environments()) envs.push_back(&e);
  // Byte order of the names; std::string compares bytes as unsigned char.
  std::stable_sort(envs.begin(), envs.end(),
                   [](const auto* a, const auto* b) { return a->name() < b->name(); });
  for (const auto* e : envs) {
    // The cells follow the order of the columns above and have to change together with them.
    t.rows.push_back({Cell{e->name()}, Cell{e->id().id()}, Cell{e->default_asset_id().id()},
                      Cell{internal::EnvCreateTime(e->create_time())}});
  }
  return t;
}

}  // namespace

Status RunGetEnvs(const GetEnvsOptions& opts, base::io::Streams& streams) {
  Result<Session> s = opts.platform.Open({Step::kAuth, Step::kCorumbel});
  if (!s) return Fail(s.error());
  // No ids: every environment the user may access.
  auto answer = shared_frontend::webapi::NewEnvironmentsClient(s->conn).GetEnvironments(
      s->ctx, fe::GetEnvironmentsRequest());
  if (!answer) return Fail(answer.error());
  return output::Print(streams, EnvRows(*answer), output::Style::kTable);
}

std::unique_ptr<framework::Command> NewGetEnvsCmd(const Platform& platform) {
  auto cmd = std::make_unique<framework::Command>(
      "getenvs", "Prints a table of the environments that you are authorized to access");
  framework::Bind<GetEnvsOptions>(*cmd, {.platform = platform}, RunGetEnvs);
  return cmd;
}

}  // namespace vexlo::cli::corumbel::frontend
