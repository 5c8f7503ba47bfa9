#include "cli/internal/objects/detonate.h"

#include <fmt/format.h>

#include <string_view>
#include <utility>

#include "api/identifier_helpers.h"
#include "base/context/context.h"
#include "base/file/file.h"
#include "base/thread/thread.h"
#include "base/workers/batch.h"
#include "base/workers/process_limits.h"
#include "cli/framework/bind.h"
#include "shared-frontend/webapi/objects_client.h"

namespace vexlo::cli::objects {
namespace {

using base::context::CallContext;

namespace webapi = ::vexlo::shared_frontend::webapi;
namespace frontend = ::dravenlok::corumbel::frontend::api;
namespace model = ::dravenlok::api;

// The public web application whose report pages the links name.
inline constexpr std::string_view kReportWebAppBase = "https://app.dravenlok.com";

// What one worker takes of the process: no descriptor of its own (the calls share the
// connection); its stack and the buffers of its call. Measured as the peak a run of 10,000
// hashes maps: 188 MiB with -p 1, 253 MiB with -p 64 and 1.20 GiB with -p 1000, 1.04 MiB a
// worker; counted with a margin. Its calls' messages are built on its thread and sent and
// freed on the library's: the workers share one arena (with an arena for each thread, -p 1
// mapped 1.5 GiB and -p 64 5.6 GiB).
constexpr base::workers::WorkerCost kWorkerCost{
    .address_space = static_cast<int64_t>(base::thread::kStackSize) + (int64_t{128} << 10),
    .one_arena = true};

// The line that points to the detonation report of the object named `hash` (as written).
std::string ReportLink(std::string_view hash);

// The failures of the batch, in the order they happened, as one error. The text of one
// failure is "1 error occurred:\n\t* <text>\n\n", of several "<n> errors occurred:\n\t"
// followed by "* <text>" for each, joined by "\n\t", and "\n\n".
Error Combined(const std::vector<base::workers::BatchFailure>& failures);

std::string ReportLink(std::string_view hash) {
  return fmt::format("SUCCESS: Report at {}/object/{}?object-tab=detonation\n", kReportWebAppBase,
                     hash);
}

Error Combined(const std::vector<base::workers::BatchFailure>& failures) {
  if (failures.size() == 1) {
    return errors::New(fmt::format("1 error occurred:\n\t* {}\n\n", failures[0].error.message()));
  }
  std::string joined;
  for (const base::workers::BatchFailure& f : failures) {
    if (!joined.empty()) joined += "\n\t";
    joined += "* " + f.error.message();
  }
  return errors::New(fmt::format("{} errors occurred:\n\t{}\n\n", failures.size(), joined));
}

Result<model::Detonation> TriggerDetonation(const CallContext& ctx,
                                            const webapi::ObjectsClient& client,
                                            const std::string& raw_hash) {
  Result<model::ObjectId> id = api::ObjectIdFromInferredHash(raw_hash);
  if (!id) return Fail(id.error());
  frontend::CreateDetonationRequest req;
  *req.mutable_detonation()->mutable_object_id() = *std::move(id);
  Result<model::Detonation> answer = client.CreateDetonation(ctx, req);
  if (!answer) {
    return Fail(Errorf("client.CreateDetonation({}): {}", raw_hash, answer.error().message()));
  }
  return answer;
}

Result<model::Detonation> RetrieveDetonation(const CallContext& ctx,
                                             const webapi::ObjectsClient& client,
                                             const std::string& raw_hash) {
  Result<model::ObjectId> id = api::ObjectIdFromInferredHash(raw_hash);
  if (!id) return Fail(id.error());
  frontend::GetDetonationRequest req;
  *req.mutable_object_id() = *std::move(id);
  Result<model::Detonation> answer = client.GetDetonation(ctx, req);
  if (!answer) {
    return Fail(Errorf("client.GetDetonation({}): {}", raw_hash, answer.error().message()));
  }
  return answer;
}

}  // namespace

Status RunDetonate(const DetonateOptions& opts, base::io::Streams& streams) {
  Result<Session> s = opts.platform.Open({Step::kParallel});
  if (!s) return Fail(s.error());

  Result<std::vector<std::string>> hashes = base::file::ArgsThenListFile(opts.hashes, opts.file);
  if (!hashes) return Fail(hashes.error());
  // Where the address-space limit leaves too little room for `parallel` workers, fewer run.
  // Counted before the connection, whose threads then share the workers' one arena.
  Result<int64_t> workers = base::workers::WorkersWithinLimits(s->parallel, kWorkerCost);
  if (!workers) return Fail(workers.error());
  if (Status opened = opts.platform.Open(*s, {Step::kAuth, Step::kCorumbel}); !opened) {
    return opened;
  }
  const CallContext& ctx = s->ctx;
  const webapi::ObjectsClient client = webapi::NewObjectsClient(s->conn);

  const std::vector<base::workers::BatchFailure> failures = base::workers::RunBatch(
      *workers, *hashes,
      [&](const std::string& hash) -> Status {
        (void)streams.Outf("--- {} Detonation for Hash: [{}]\n",
                           opts.retrieve ? "Retrieving" : "Triggering", hash);
        Result<model::Detonation> done = opts.retrieve ? RetrieveDetonation(ctx, client, hash)
                                                       : TriggerDetonation(ctx, client, hash);
        if (!done) {
          (void)streams.Outf("FAILURE: {}\n", done.error().message());
          return Fail(done.error());
        }
        (void)streams.Out(ReportLink(hash));
        return {};
      },
      // Once nothing reads the lines, no detonation starts; those under way end.
      [&streams] { return streams.OutClosed(); });
  if (!failures.empty()) return Fail(Combined(failures));
  return {};
}

std::unique_ptr<framework::Command> NewDetonateCmd(const Platform& platform) {
  auto cmd = std::make_unique<framework::Command>(
      "detonate [...object_hash256]",
      "This program detonates objects (as identified by their sha256 hash)");
  cmd->args = framework::ArbitraryArgs();
  DetonateOptions& opts = framework::Bind<DetonateOptions>(*cmd, {.platform = platform},
                                                           &DetonateOptions::hashes, RunDetonate);
  framework::FlagSet& flags = cmd->Flags();
  flags.StringVar(&opts.file, "file", "f", "",
                  "file containing a list of hashes of files to detonate, separated by newline");
  flags.BoolVar(&opts.retrieve, "retrieve", "r", false,
                "retrieve detonation from dravenlok frontend");
  return cmd;
}

}  // namespace vexlo::cli::objects
