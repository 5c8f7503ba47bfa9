// The `yara` command group: manages the YARA rules of the configured environment.
//
//   vexlo yara upload [-f list] [-r] [--replace_existing_rules] <path>...   (upload.h)
//   vexlo yara list [--json]            the current rules as a table or one JSON array
//   vexlo yara download [-t dir] [-f]   every current rule into <dir>/<name>.yara
//   vexlo yara delete --rule_name n --rule_version v
//
//   root.AddCommand(yara::NewCmd(platform));
//
// Each command is an options struct and a Run function, so the logic runs against any
// server:
//
//   ListOptions opts{.platform = platform, .json = true};
//   errors::Status done = RunList(opts, streams);
//
// The rules are read through the front-end Query service, page by page, and deleted through
// the Rules service; the requests carry the environment id in its (deprecated) text form.
#pragma once

#include <grpcpp/channel.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "api/rule.pb.h"
#include "base/context/context.h"
#include "base/errors/errors.h"
#include "base/io/streams.h"
#include "cli/framework/command.h"
#include "cli/internal/platform.h"
#include "shared-frontend/webapi/clients.h"
#include "shared-frontend/webapi/query.pb.h"

namespace vexlo::cli::yara {

namespace errors = base::errors;
namespace frontend = ::dravenlok::corumbel::frontend::api;
namespace model = ::dravenlok::api;
using base::context::CallContext;

// ---- paging through the rules ----

// One QueryYaraRules call.
using QueryRulesFunc = std::function<Result<frontend::QueryYaraRulesResponse>(
    const CallContext&, const frontend::QueryYaraRulesRequest&)>;
QueryRulesFunc QueryRulesOf(const shared_frontend::webapi::QueryClient& client);

// One page of the environment's rules: the rules and the next page token. `page_limit` 0
// leaves the limit to the server.
Result<std::pair<std::vector<model::Rule>, std::string>> listrules(
    const CallContext& ctx, const std::string& environment_id, const QueryRulesFunc& query,
    const std::string& page_token, uint32_t page_limit = 0);

// Every page, in order, each handed to `visit`; stops at an empty next-page token or one
// equal to the token just sent, or at the first error of a call or of `visit`.
errors::Status ForEachRulePage(
    const CallContext& ctx, const std::string& environment_id, const QueryRulesFunc& query,
    uint32_t page_limit, const std::function<errors::Status(std::vector<model::Rule>&)>& visit);

// ---- list ----

// One row of `list`.
struct RuleRow {
  std::string RuleName;
  int64_t Version = 0;
  bool IsActive = false;
};

// Every rule of every page as a row, sorted by name in byte order.
Result<std::vector<RuleRow>> fetchAllRuleRows(const CallContext& ctx,
                                              const std::string& environment_id,
                                              const QueryRulesFunc& query);

struct ListOptions {
  Platform platform;
  bool json = false;
};
errors::Status RunList(const ListOptions& opts, base::io::Streams& streams);

// ---- download ----

struct DownloadOptions {
  Platform platform;
  std::string target_directory;
  bool force = false;
};
errors::Status RunDownload(const DownloadOptions& opts, base::io::Streams& streams);

// The file of a downloaded rule: the target directory joined with "<name>.yara". A name that
// would not lie directly in the directory (a separator, a drive or volume part) is an error.
Result<std::string> RuleFilePath(const std::string& target_directory, const std::string& name);

// ---- delete ----

struct DeleteOptions {
  Platform platform;
  std::string rule_name;
  int64_t rule_version = 0;
};
// Deletes the rule and prints the confirmation.
errors::Status RunDelete(const DeleteOptions& opts, base::io::Streams& streams);

// ---- commands ----

std::unique_ptr<framework::Command> NewListCmd(const Platform& platform);
// The default target directory is the working directory when the program starts.
std::unique_ptr<framework::Command> NewDownloadCmd(const Platform& platform);
std::unique_ptr<framework::Command> NewDeleteCmd(const Platform& platform);

// The group with its four commands: download, list, upload, delete.
std::unique_ptr<framework::Command> NewCmd(const Platform& platform);

}  // namespace vexlo::cli::yara
