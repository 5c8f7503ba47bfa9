#include "cli/internal/yara/yara.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <string_view>
#include <utility>

#include "base/file/file.h"
#include "base/text/strutils/strutils.h"
#include "cli/framework/parse.h"
#include "cli/internal/output/output.h"
#include "cli/internal/yara/upload.h"

// The requests fill the deprecated text forms of the environment id on purpose: the platform
// still reads those, not their successors.
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"

namespace vexlo::cli::yara {
namespace {

using base::text::Quote;
using framework::Args;
using framework::Command;

// Puts `content` at `path` as rw-rw-r-- before the creation mask, through a new file beside
// it that is renamed into place only once it is written and closed: a failed write leaves
// no part of a rule under the final name, and an existing file stays as it was. A symbolic
// link at `path` is refused rather than followed, so a rule's file never lands outside the
// target directory.
errors::Status WriteRuleFile(const std::string& path, std::string_view content) {
  return base::file::WriteFileAtomic(path, content, {.mode = 0664, .follow_links = false});
}

}  // namespace

// ---- paging ----

QueryRulesFunc QueryRulesOf(const shared_frontend::webapi::QueryClient& client) {
  return [client](const CallContext& ctx, const frontend::QueryYaraRulesRequest& req) {
    return client.QueryYaraRules(ctx, req);
  };
}

Result<std::pair<std::vector<model::Rule>, std::string>> listrules(
    const CallContext& ctx, const std::string& environment_id, const QueryRulesFunc& query,
    const std::string& page_token, uint32_t page_limit) {
  frontend::QueryYaraRulesRequest req;
  frontend::QueryFilter* filter = req.mutable_filter();
  filter->add_environment_id(environment_id);
  filter->set_page_token(page_token);
  if (page_limit > 0) filter->set_page_limit(page_limit);
  Result<frontend::QueryYaraRulesResponse> answer = query(ctx, req);
  if (!answer) return Fail(answer.error());
  std::vector<model::Rule> rules(std::make_move_iterator(answer->mutable_rules()->begin()),
                                 std::make_move_iterator(answer->mutable_rules()->end()));
  return std::make_pair(std::move(rules), answer->next_page_token());
}

errors::Status ForEachRulePage(
    const CallContext& ctx, const std::string& environment_id, const QueryRulesFunc& query,
    uint32_t page_limit, const std::function<errors::Status(std::vector<model::Rule>&)>& visit) {
  std::string token;
  for (;;) {
    auto page = listrules(ctx, environment_id, query, token, page_limit);
    if (!page) return Fail(page.error());
    if (errors::Status s = visit(page->first); !s) return s;
    // A server that hands back the token it was sent would otherwise be asked forever.
    if (page->second.empty() || page->second == token) return {};
    token = std::move(page->second);
  }
}

// ---- list ----

Result<std::vector<RuleRow>> fetchAllRuleRows(const CallContext& ctx,
                                              const std::string& environment_id,
                                              const QueryRulesFunc& query) {
  std::vector<RuleRow> rows;
  errors::Status paged =
      ForEachRulePage(ctx, environment_id, query, 0, [&](std::vector<model::Rule>& rules) {
        for (const model::Rule& r : rules) {
          rows.push_back(RuleRow{r.rule_id().name(), r.rule_id().version(),
                                 r.status() == model::STATUS_ACTIVE});
        }
        return errors::Status{};
      });
  if (!paged) return Fail(paged.error());
  std::stable_sort(rows.begin(), rows.end(),
                   [](const RuleRow& a, const RuleRow& b) { return a.RuleName < b.RuleName; });
  return rows;
}

errors::Status RunList(const ListOptions& opts, base::io::Streams& streams) {
  Result<std::string> env = opts.platform.environment_id();
  if (!env) return Fail(env.error());
  base::context::CancelScope scope;
  Result<CallContext> ctx = opts.platform.auth_context(scope.ctx());
  if (!ctx) return Fail(ctx.error());
  Result<std::shared_ptr<grpc::Channel>> conn = opts.platform.corumbel_conn();
  if (!conn) return Fail(conn.error());
  shared_frontend::webapi::QueryClient client(*conn);
  Result<std::vector<RuleRow>> rows = fetchAllRuleRows(*ctx, *env, QueryRulesOf(client));
  if (!rows) return Fail(rows.error());

  output::Table table{
      {{"RuleName", "Rule Name"}, {"Version", "Current Version"}, {"IsActive", "Is Active"}}, {}};
  for (const RuleRow& r : *rows) {
    table.rows.push_back(
        {output::Cell{r.RuleName}, output::Cell{r.Version}, output::Cell{r.IsActive}});
  }
  return output::Print(streams, table, opts.json);
}

// ---- download ----

Result<std::string> RuleFilePath(const std::string& target_directory, const std::string& name) {
  // The name comes from the server: it must name a file directly inside the directory.
  if (name.find_first_of(std::string_view("/\\:\0", 4)) != std::string::npos) {
    return Fail(
        Errorf("rule {} cannot be downloaded: its name would place its file outside "
               "the target directory",
               Quote(name)));
  }
  return base::file::CleanPath(target_directory + "/" + name + ".yara");
}

errors::Status RunDownload(const DownloadOptions& opts, base::io::Streams& streams) {
  const std::string& dir = opts.target_directory;
  struct stat st {};
  if (::stat(dir.c_str(), &st) != 0) {
    if (errno == ENOENT) return Fail(Errorf("the target directory does not exist: {}", dir));
    return Fail(Errorf("stat {}: {}", dir, base::file::ErrnoText(errno)));
  }
  if (!S_ISDIR(st.st_mode)) return Fail(Errorf("the target is not a directory: {}", dir));

  base::context::CancelScope scope;
  Result<CallContext> ctx = opts.platform.auth_context(scope.ctx());
  if (!ctx) return Fail(ctx.error());
  Result<std::string> env = opts.platform.environment_id();
  if (!env) return Fail(env.error());
  Result<std::shared_ptr<grpc::Channel>> conn = opts.platform.corumbel_conn();
  if (!conn) return Fail(conn.error());
  shared_frontend::webapi::QueryClient client(*conn);

  return ForEachRulePage(*ctx, *env, QueryRulesOf(client), 0,
                         [&](std::vector<model::Rule>& rules) -> errors::Status {
                           for (const model::Rule& r : rules) {
                             Result<std::string> path = RuleFilePath(dir, r.rule_id().name());
                             if (!path) return Fail(path.error());
                             struct stat existing {};
                             if (!opts.force && ::lstat(path->c_str(), &existing) == 0) {
                               return Fail(Errorf("{} already exists", *path));
                             }
                             if (errors::Status s = WriteRuleFile(*path, r.definition()); !s)
                               return s;
                             if (errors::Status s = streams.Outf("wrote rule to {}\n", *path); !s)
                               return s;
                           }
                           return {};
                         });
}

// ---- delete ----

errors::Status RunDelete(const DeleteOptions& opts, base::io::Streams& streams) {
  Result<std::string> env = opts.platform.environment_id();
  if (!env) return Fail(env.error());
  base::context::CancelScope scope;
  Result<CallContext> ctx = opts.platform.auth_context(scope.ctx());
  if (!ctx) return Fail(ctx.error());
  Result<std::shared_ptr<grpc::Channel>> conn = opts.platform.corumbel_conn();
  if (!conn) return Fail(conn.error());
  shared_frontend::webapi::RulesClient client(*conn);
  frontend::DeleteRuleRequest req;
  req.set_rule_name(opts.rule_name);
  req.set_environment_id(*env);
  req.set_delete_version(opts.rule_version);
  if (auto deleted = client.DeleteRule(*ctx, req); !deleted) return Fail(deleted.error());
  return streams.Outf("Successfully deleted rule {} from environment {} at version #{}\n",
                      Quote(opts.rule_name), *env, opts.rule_version);
}

// ---- commands ----

std::unique_ptr<Command> NewListCmd(const Platform& platform) {
  auto cmd = std::make_unique<Command>("list", "Prints a table of each rule in the HEAD state");
  cmd->args = framework::ArbitraryArgs();
  cmd->Flags().Bool("json", "", false, "if true, prints rules in json format");
  cmd->run = [platform](Command& self, const Args&) -> errors::Status {
    Result<bool> json = self.Flags().GetBool("json");
    if (!json) return Fail(json.error());
    return RunList(ListOptions{.platform = platform, .json = *json}, self.streams());
  };
  return cmd;
}

std::unique_ptr<Command> NewDownloadCmd(const Platform& platform) {
  // The default is fixed when the command is built, that is when the program starts.
  std::string pwd = ".";
  {
    std::vector<char> buf(PATH_MAX + 1);
    if (::getcwd(buf.data(), buf.size()) != nullptr) {
      pwd = buf.data();
    } else {
      (void)base::io::Streams::Std().Errf(
          "Failed to get working directory (pwd): getwd: {}\nUsing \".\" as target_directory "
          "default instead.\n",
          base::file::ErrnoText(errno));
    }
  }
  auto cmd = std::make_unique<Command>("download", "Download yara rules");
  cmd->args = framework::ExactArgs(0);
  auto opts = std::make_shared<DownloadOptions>();
  cmd->Flags().StringVar(&opts->target_directory, "target_directory", "t", pwd,
                         "directory where the files should be downloaded to.");
  cmd->Flags().BoolVar(&opts->force, "force", "f", false, "overwrite existing files if necessary");
  cmd->run = [opts, platform](Command& self, const Args&) -> errors::Status {
    DownloadOptions run = *opts;
    run.platform = platform;
    return RunDownload(run, self.streams());
  };
  return cmd;
}

std::unique_ptr<Command> NewDeleteCmd(const Platform& platform) {
  auto cmd = std::make_unique<Command>("delete", "Deletes a yara rule from an environment");
  cmd->args = framework::ArbitraryArgs();
  // A failure prints its "Error:" line without the usage, and the process exits with 1.
  cmd->silence_usage = true;
  auto opts = std::make_shared<DeleteOptions>();
  cmd->Flags().StringVar(&opts->rule_name, "rule_name", "", "", "the name of the rule to delete");
  cmd->Flags().Int64Var(&opts->rule_version, "rule_version", "", 0,
                        "what version of a rule to delete (it must be at HEAD)");
  cmd->run = [opts, platform](Command& self, const Args&) -> errors::Status {
    DeleteOptions run = *opts;
    run.platform = platform;
    return RunDelete(run, self.streams());
  };
  return cmd;
}

std::unique_ptr<Command> NewCmd(const Platform& platform) {
  auto group = std::make_unique<Command>("yara", "Tools for interacting with yara rules");
  group->run = framework::PrintUsageAction;
  group->AddCommand(NewDownloadCmd(platform));
  group->AddCommand(NewListCmd(platform));
  group->AddCommand(NewUploadCmd(platform, false));
  group->AddCommand(NewDeleteCmd(platform));
  return group;
}

}  // namespace vexlo::cli::yara
