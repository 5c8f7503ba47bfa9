#include "cli/internal/objects/detonate.h"

#include <fmt/format.h>

#include <string_view>
#include <utility>

#include "api/identifier_helpers.h"
#include "base/context/context.h"
#include "base/file/file.h"
#include "base/workers/batch.h"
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
  if (Status opened = opts.platform.Open(*s, {Step::kAuth, Step::kCorumbel}); !opened) {
    return opened;
  }
  const CallContext& ctx = s->ctx;
  const webapi::ObjectsClient client = webapi::NewObjectsClient(s->conn);

  const std::vector<base::workers::BatchFailure> failures = base::workers::RunBatch(
      s->parallel, *hashes,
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
