// The `corumbel` command group: administration of the platform's tenancy and catalogue.
//
//   getorgs     the organisations the user may access, as a table
//   getenvs     the environments the user may access, as a table sorted by name
//   mkenv NAME  creates an environment
//   mkasset NAME  creates an asset in the configured environment
//   getmatches  every YARA rule of the environment with the files it matches
//
//   root.AddCommand(corumbel::frontend::NewCmd(platform));
//
// Each command is a Run function over an options struct, so the logic can run against any
// server; NewCmd only wires the platform and arguments into the options. None of the commands
// has a JSON form.
#pragma once

#include <grpcpp/channel.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "api/environment.pb.h"
#include "base/context/context.h"
#include "base/errors/errors.h"
#include "base/io/streams.h"
#include "cli/framework/command.h"
#include "cli/internal/output/output.h"
#include "cli/internal/platform.h"
#include "shared-frontend/webapi/organizations.pb.h"

namespace vexlo::cli::corumbel::frontend {

struct AdminOptions {
  Platform platform;
  std::vector<std::string> args;  // mkenv and mkasset: the one name; ignored by the others
};

errors::Status RunGetOrgs(const AdminOptions& opts, base::io::Streams& streams);
errors::Status RunGetEnvs(const AdminOptions& opts, base::io::Streams& streams);
errors::Status RunMkEnv(const AdminOptions& opts, base::io::Streams& streams);
errors::Status RunMkAsset(const AdminOptions& opts, base::io::Streams& streams);
errors::Status RunGetMatches(const AdminOptions& opts, base::io::Streams& streams);

// One row per organisation, in the answer's order.
output::Table OrgRows(
    const ::dravenlok::corumbel::frontend::api::ListOrganizationsResponse& answer);
// One row per environment, sorted by name.
output::Table EnvRows(const ::dravenlok::api::Environments& answer);
// "02 Jan 06 15:04 +0000" in UTC.
std::string EnvCreateTime(const google::protobuf::Timestamp& t);

// The group with its five commands, wired to the platform.
std::unique_ptr<framework::Command> NewCmd(const Platform& platform);

}  // namespace vexlo::cli::corumbel::frontend
