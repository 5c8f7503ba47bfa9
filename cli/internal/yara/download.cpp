#include "cli/internal/yara/download.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string_view>
#include <vector>

#include "base/file/file.h"
#include "base/file/interrupt_cleanup.h"
#include "base/text/strutils/strutils.h"
#include "cli/framework/bind.h"
#include "cli/internal/yara/internal/rule_file.h"
#include "cli/internal/yara/shared.h"
#include "shared-frontend/webapi/query_client.h"

namespace vexlo::cli::yara {
namespace {

// Puts `content` at `path` as rw-rw-r-- before the creation mask (a file it replaces keeps its
// mode), through a new file beside it that is renamed into place only once it is written and
// closed: a failed write leaves no part of a rule under the final name, and an existing file stays
// as it was. A symbolic link at `path` is refused rather than followed, so a rule's file never
// lands outside the target directory. `report` is opened just before the rename, its step: the
// caller writes the file's line through it before it closes, so that a signal does not end the
// process between the two.
Status WriteRuleFile(const std::string& path, std::string_view content,
                     base::file::ReportWindow& report) {
  return base::file::WriteFileAtomic(
      path, content, {.mode = 0664, .follow_links = false, .keep_mode = true, .report = &report});
}

}  // namespace

Status RunDownload(const DownloadOptions& opts, base::io::Streams& streams) {
  const std::string& dir = opts.target_directory;
  struct stat st {};
  if (::stat(dir.c_str(), &st) != 0) {
    if (errno == ENOENT) return Fail(Errorf("the target directory does not exist: {}", dir));
    return Fail(Errorf("stat {}: {}", dir, base::file::ErrnoText(errno)));
  }
  if (!S_ISDIR(st.st_mode)) return Fail(Errorf("the target is not a directory: {}", dir));

  Result<Session> s = opts.platform.Open({Step::kAuth, Step::kEnvironment, Step::kCorumbel});
  if (!s) return Fail(s.error());
  const auto client = shared_frontend::webapi::NewQueryClient(s->conn);

  return ForEachRulePage(
      s->ctx, s->environment_id, QueryRulesOf(client), 0,
      [&](std::vector<model::Rule>& rules) -> Status {
        for (const model::Rule& r : rules) {
          Result<std::string> path = internal::RuleFilePath(dir, r.rule_id().name());
          if (!path) return Fail(path.error());
          // The name is the platform's: shown, it drives no terminal.
          const std::string shown = base::text::EscapeControls(*path);
          struct stat existing {};
          if (!opts.force && ::lstat(path->c_str(), &existing) == 0) {
            return Fail(Errorf("{} already exists", shown));
          }
          base::file::ReportWindow report;
          if (Status s = WriteRuleFile(*path, r.definition(), report); !s) {
            return s;
          }
          Status wrote;
          report.Report([&] { wrote = streams.Outf("wrote rule to {}\n", shown); });
          if (!wrote) return wrote;
        }
        return {};
      });
}

std::unique_ptr<framework::Command> NewDownloadCmd(const Platform& platform) {
  auto cmd = std::make_unique<framework::Command>("download", "Download yara rules");
  cmd->args = framework::ExactArgs(0);
  DownloadOptions& opts =
      framework::Bind<DownloadOptions>(*cmd, {.platform = platform}, RunDownload);
  const base::file::TargetDirectory target_default = base::file::TargetDirectoryDefault();
  if (!target_default.notice.empty()) (void)base::io::Streams::Std().Err(target_default.notice);
  cmd->Flags()
      .StringVar(&opts.target_directory, "target_directory", "t", target_default.dir,
                 "directory where the files should be downloaded to.")
      .completion = framework::ValueCompletion::kDirectories;
  cmd->Flags().BoolVar(&opts.force, "force", "f", false, "overwrite existing files if necessary");
  return cmd;
}

}  // namespace vexlo::cli::yara
