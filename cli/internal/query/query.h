// The `query` command group: searches one environment's catalogue for assets, files, YARA
// rules, IP addresses and host names, and prints the first page of the answer as a table or,
// with --json, as one JSON array.
//
//   root.AddCommand(query::NewCmd(platform));
//
// Each command is an options struct filled by its flags and the platform, and a Run function
// that does the work, so the logic can run against any server:
//
//   QueryOptions opts{.platform = platform, .json = true, .args = {"name == \"x\""}};
//   errors::Status done = RunRules(opts, streams);
//
// All five send one call of the front-end Query service with the same filter: the one
// configured environment id in the (deprecated) text list `environment_id` and the query text,
// if one is given. A next-page token in the answer is not followed.
#pragma once

#include <grpcpp/channel.h>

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
#include "shared-frontend/webapi/clients.h"

namespace vexlo::cli::query {

namespace frontend = ::dravenlok::corumbel::frontend::api;

struct QueryOptions {
  Platform platform;
  bool json = false;
  std::vector<std::string> args;  // none, or the query text
};

// What every query command sends: a connection, a client on it and the filter.
struct PreparedQuery {
  std::shared_ptr<grpc::Channel> conn;
  shared_frontend::webapi::QueryClient client;
  frontend::QueryFilter filter;
};

// Reads the environment id, opens the front-end connection and builds the filter; their
// errors are returned unchanged.
Result<PreparedQuery> PrepareQueryFilter(const Platform& platform,
                                         const std::vector<std::string>& args);

errors::Status RunAssets(const QueryOptions& opts, base::io::Streams& streams);
errors::Status RunFiles(const QueryOptions& opts, base::io::Streams& streams);
errors::Status RunRules(const QueryOptions& opts, base::io::Streams& streams);
errors::Status RunIPs(const QueryOptions& opts, base::io::Streams& streams);
errors::Status RunHostnames(const QueryOptions& opts, base::io::Streams& streams);

// The result rows of each command, in the order the command prints them.
output::Table AssetRows(const frontend::QueryAssetsResponse& answer);
output::Table FileRows(const frontend::QueryObjectsResponse& answer);
output::Table RuleRows(const frontend::QueryYaraRulesResponse& answer);
output::Table IPRows(const frontend::QueryIPAddressesResponse& answer);
output::Table HostnameRows(const frontend::QueryHostnamesResponse& answer);

// The group with its five commands, wired to the platform.
std::unique_ptr<framework::Command> NewCmd(const Platform& platform);

}  // namespace vexlo::cli::query
