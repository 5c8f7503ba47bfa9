#include "cli/internal/yara/upload.h"

#include <fcntl.h>
#include <grpcpp/support/status_code_enum.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstddef>
#include <functional>
#include <map>
#include <optional>
#include <thread>
#include <utility>

#include "base/file/file.h"
#include "base/text/strutils/strutils.h"
#include "base/thread/thread.h"
#include "base/workers/failed_paths.h"
#include "base/workers/limiter.h"
#include "base/workers/unbuffered_queue.h"
#include "cli/framework/bind.h"
#include "cli/internal/yara/internal/parse_rules.h"
#include "cli/internal/yara/internal/rule_upload.h"
#include "cli/internal/yara/shared.h"
#include "shared-frontend/webapi/query_client.h"
#include "shared-frontend/webapi/rules_client.h"

// The requests fill the deprecated text form of the environment id on purpose: the platform
// still reads that, not its successor.
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"

namespace vexlo::cli::yara {
namespace {

using base::text::Quote;
using internal::Pair;
using internal::PairErr;
using internal::ParsedRules;
using Clock = std::chrono::steady_clock;

// At most this many rules of one file are sent at the same time, whatever `parallel` says.
constexpr int64_t kMaxRuleWorkers = 16;
// The page size when fetching the existing rules.
constexpr uint32_t kExistingRulesPageLimit = 500;

// Rule workers hand their failures to the path's collector thread one at a time.
using FailureQueue = base::workers::UnbufferedQueue<PairErr>;

// What every rule worker of the run shares.
struct UploadJob {
  const CallContext* ctx;
  std::shared_ptr<grpc::Channel> conn;
  std::string environment_id;
  const std::map<std::string, model::Rule>* existing;
  int64_t attempts;
  const base::retry::Clock* clock;
  base::io::Streams* streams;
};

// One rule of one file: up to attempts + 1 calls of UploadRule, the next one only after an
// UNAVAILABLE outcome.
void RuleWorker(const UploadJob& job, const std::string& file, const Pair& pair,
                FailureQueue& failures) {
  const Clock::time_point start = Clock::now();
  int64_t replace_version = 0;
  if (auto it = job.existing->find(pair.key); it != job.existing->end()) {
    replace_version = it->second.rule_id().version();
  }
  for (int64_t call = 0; call <= job.attempts; ++call) {
    const auto client = shared_frontend::webapi::NewRulesClient(job.conn);
    Result<model::Rule> created = internal::UploadRule(*job.ctx, client, job.environment_id,
                                                       pair.rule, replace_version, *job.clock);
    if (created) {
      (void)job.streams->Outf("[{} - Rule: {}] - Successfully {}\n", file, Quote(pair.key),
                              replace_version != 0 ? "updated" : "created");
      return;
    }
    std::optional<errors::RpcStatus> status = created.error().Status();
    bool unavailable = status && status->code == grpc::StatusCode::UNAVAILABLE;
    if (call == job.attempts || !unavailable) {
      failures.Send(PairErr{file, pair.key, created.error(), Clock::now() - start});
      return;
    }
  }
}

// The rule workers of one file: a slot of the run's limiter for each, all ended before the
// next file. Once nothing reads the lines, no rule starts; those under way end.
void UploadFileRules(const UploadJob& job, const std::string& file, const std::vector<Pair>& pairs,
                     base::workers::Limiter& workers, FailureQueue& failures) {
  size_t next = 0;
  workers.RunAll([&]() -> std::function<void()> {
    if (next == pairs.size() || job.streams->OutClosed()) return nullptr;
    const Pair& pair = pairs[next++];
    return [&job, &file, &pair, &failures] { RuleWorker(job, file, pair, failures); };
  });
}

// Reads the whole file; the errors name the step the way the user reads them.
struct FileContent {
  std::string text;
  std::optional<Error> open_error;
  std::optional<Error> read_error;
};

FileContent ReadRuleFile(const std::string& path) {
  FileContent out;
  // A FIFO or device is refused when it is read, never waited on.
  Result<base::file::Fd> fd = base::file::OpenForReading(path);
  if (!fd) {
    out.open_error = fd.error();
    return out;
  }
  Result<std::string> text = base::file::ReadRegular(*fd, path);
  if (!text) {
    out.read_error = text.error();
    return out;
  }
  out.text = *std::move(text);
  return out;
}

// The environment's rules by name: what --replace_existing_rules replaces.
Result<std::map<std::string, model::Rule>> ExistingRules(const Session& s) {
  std::map<std::string, model::Rule> existing;
  const auto query = shared_frontend::webapi::NewQueryClient(s.conn);
  Status fetched = ForEachRulePage(s.ctx, s.environment_id, QueryRulesOf(query),
                                   kExistingRulesPageLimit, [&](std::vector<model::Rule>& rules) {
                                     for (model::Rule& r : rules)
                                       existing[r.rule_id().name()] = std::move(r);
                                     return Status{};
                                   });
  if (!fetched) return Fail(fetched.error());
  return existing;
}

// One file of a walk: read, split into its rules, which are uploaded; the skipped rules and the
// rules whose last call failed go to `failures`. False when the file failed: it could not be
// opened, read or parsed (its line is printed), or a rule's last call failed.
bool UploadFile(const UploadJob& job, const std::string& file, base::workers::Limiter& workers,
                FailureQueue& failures) {
  FileContent content = ReadRuleFile(file);
  if (content.open_error) {
    (void)job.streams->Errf("failed to open {}: {}\n", Quote(file), *content.open_error);
    return false;
  }
  if (content.read_error) {
    (void)job.streams->Errf("failed to read contents of {}: {}\n", Quote(file),
                            *content.read_error);
    return false;
  }
  Result<ParsedRules> parsed = internal::ParseRules(content.text);
  if (!parsed) {
    (void)job.streams->Errf("parseRules(file: <{}>): {}\n", file, parsed.error());
    return false;
  }
  for (PairErr& skipped : parsed->skipped) {
    skipped.fileName = file;
    failures.Send(std::move(skipped));
  }
  // The rule workers report only through the queue: what it carried while they ran is theirs.
  const uint64_t before = failures.Sent();
  UploadFileRules(job, file, parsed->pairs, workers, failures);
  return failures.Sent() == before;
}

// One path: walked, each file uploaded and added to `failed` when it failed, then the failures
// of its rules printed. The result is the walk's error, if any, already printed; it fails only
// when the thread that collects the rules' failures cannot start.
Result<std::optional<Error>> UploadPath(const UploadJob& job, const std::string& path,
                                        bool recursive, base::workers::Limiter& workers,
                                        base::workers::FailedPaths& failed) {
  FailureQueue queue;
  std::vector<PairErr> collected;
  Result<base::thread::Thread> collector = base::thread::Start([&] {
    while (std::optional<PairErr> e = queue.Receive()) collected.push_back(*std::move(e));
  });
  if (!collector) return Fail(Errorf("start the failure collector: {}", collector.error()));

  base::io::Streams& streams = *job.streams;
  const base::file::WalkOptions walk{
      .recursive = recursive,
      .skipped_dir =
          [&streams](const std::string& dir) {
            (void)streams.Errf("-r not specified, omitting directory {}\n", Quote(dir));
          },
  };
  Status walked = base::file::Walk(
      path,
      [&](const std::string& file) {
        if (streams.OutClosed()) return;  // no line of it could be seen
        if (!UploadFile(job, file, workers, queue)) failed.Add(file);
      },
      walk);
  std::optional<Error> walk_error;
  if (!walked) {
    (void)streams.Errf("walk({}): {}\n", Quote(path), walked.error());
    walk_error = walked.error();
  }

  queue.Close();
  collector->join();
  for (const PairErr& f : collected) {
    (void)streams.Errf("[{} - Rule: {}]: {}\n", f.fileName, Quote(f.key), f.err);
  }
  return walk_error;
}

}  // namespace

Status RunUpload(const UploadOptions& opts, base::io::Streams& streams) {
  Result<Session> s =
      opts.platform.Open({Step::kEnvironment, Step::kParallel, Step::kAuth, Step::kCorumbel});
  if (!s) return Fail(s.error());
  // The rules' workers, kept from one file to the next.
  base::workers::Limiter workers(std::min(s->parallel, kMaxRuleWorkers));

  Result<std::vector<std::string>> paths = base::file::ArgsThenListFile(opts.paths, opts.file);
  if (!paths) return Fail(paths.error());

  std::map<std::string, model::Rule> existing;
  if (opts.replace_existing_rules) {
    Result<std::map<std::string, model::Rule>> fetched = ExistingRules(*s);
    if (!fetched) return Fail(fetched.error());
    existing = *std::move(fetched);
  }

  // The files whose file could not be opened, read or parsed, or which hold a rule whose
  // last call failed: each once, in the order in which they first failed.
  base::workers::FailedPaths failed;
  const UploadJob job{
      .ctx = &s->ctx,
      .conn = s->conn,
      .environment_id = s->environment_id,
      .existing = &existing,
      .attempts = opts.attempts,
      .clock = opts.clock != nullptr ? opts.clock : &base::retry::SystemClock(),
      .streams = &streams,
  };
  std::optional<Error> first_walk_error;
  for (const std::string& path : *paths) {
    if (streams.OutClosed()) break;  // nothing reads the lines of the paths left
    Result<std::optional<Error>> walk_error =
        UploadPath(job, path, opts.recursive, workers, failed);
    if (!walk_error) return Fail(walk_error.error());
    if (*walk_error && !first_walk_error) first_walk_error = *walk_error;
  }
  if (first_walk_error) return Fail(*first_walk_error);
  if (failed.Empty()) return {};
  return Fail(Errorf("failed to upload paths: {}", failed.String()));
}

std::unique_ptr<framework::Command> NewUploadCmd(const Platform& platform, bool silence_usage) {
  auto cmd = std::make_unique<framework::Command>("upload", "Upload yara rules to corumbel");
  cmd->args = framework::ArbitraryArgs();
  cmd->silence_usage = silence_usage;
  UploadOptions& opts = framework::Bind<UploadOptions>(*cmd, {.platform = platform},
                                                       &UploadOptions::paths, RunUpload);
  framework::FlagSet& flags = cmd->Flags();
  flags.StringVar(&opts.file, "file", "f", opts.file, "file containing a list of files to import");
  flags.BoolVar(&opts.replace_existing_rules, "replace_existing_rules", "",
                opts.replace_existing_rules,
                "if true, rules uploaded will replace previous versions");
  flags.BoolVar(&opts.recursive, "recursive", "r", opts.recursive,
                "upload directories recursively");
  flags.IntVar(&opts.attempts, "attempts", "", opts.attempts,
               "try this many times to create a rule if transient errors are encountered");
  return cmd;
}

}  // namespace vexlo::cli::yara
