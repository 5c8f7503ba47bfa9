#include "cli/internal/objects/detonate.h"

#include <fmt/format.h>

#include <mutex>
#include <string_view>
#include <utility>

#include "api/identifier_helpers.h"
#include "base/file/file.h"
#include "base/workers/limiter.h"
#include "cli/framework/bind.h"
#include "shared-frontend/webapi/objects_client.h"

namespace vexlo::cli::objects {
namespace {

namespace webapi = ::vexlo::shared_frontend::webapi;
namespace frontend = ::dravenlok::corumbel::frontend::api;
namespace model = ::dravenlok::api;

// The public web application whose report pages the links name.
inline constexpr std::string_view kReportWebAppBase = "https://app.dravenlok.com";

// The line that points to the detonation report of the object named `hash` (as written).
std::string ReportLink(std::string_view hash);

// Failures gathered from several workers, kept in the order they were added. The text of
// one failure is "1 error occurred:\n\t* <text>\n\n", of several "<n> errors occurred:\n\t"
// followed by "* <text>" for each, joined by "\n\t", and "\n\n".
class ErrorList {
 public:
  void Add(Error err);
  bool Empty() const;
  // The gathered failures as one error with the text above.
  Error Combined() const;

 private:
  mutable std::mutex mu_;
  std::vector<Error> errors_;
};

std::string ReportLink(std::string_view hash) {
  return fmt::format("SUCCESS: Report at {}/object/{}?object-tab=detonation\n", kReportWebAppBase,
                     hash);
}

void ErrorList::Add(Error err) {
  std::lock_guard lock(mu_);
  errors_.push_back(std::move(err));
}

bool ErrorList::Empty() const {
  std::lock_guard lock(mu_);
  return errors_.empty();
}

Error ErrorList::Combined() const {
  std::lock_guard lock(mu_);
  if (errors_.size() == 1) {
    return errors::New(fmt::format("1 error occurred:\n\t* {}\n\n", errors_[0].message()));
  }
  std::string joined;
  for (const Error& e : errors_) {
    if (!joined.empty()) joined += "\n\t";
    joined += "* " + e.message();
  }
  return errors::New(fmt::format("{} errors occurred:\n\t{}\n\n", errors_.size(), joined));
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

errors::Status RunDetonate(const DetonateOptions& opts, base::io::Streams& streams) {
  Result<Session> s = opts.platform.Open({Step::kParallel});
  if (!s) return Fail(s.error());

  Result<std::vector<std::string>> hashes = base::file::ArgsThenListFile(opts.hashes, opts.file);
  if (!hashes) return Fail(hashes.error());
  if (errors::Status opened = opts.platform.Open(*s, {Step::kAuth, Step::kCorumbel}); !opened) {
    return opened;
  }
  const CallContext& ctx = s->ctx;
  const webapi::ObjectsClient client = webapi::NewObjectsClient(s->conn);

  ErrorList failures;
  {
    base::workers::Limiter workers(s->parallel);
    for (const std::string& hash : *hashes) {
      workers.Go([&, hash] {
        (void)streams.Outf("--- {} Detonation for Hash: [{}]\n",
                           opts.retrieve ? "Retrieving" : "Triggering", hash);
        Result<model::Detonation> done = opts.retrieve ? RetrieveDetonation(ctx, client, hash)
                                                       : TriggerDetonation(ctx, client, hash);
        if (!done) {
          (void)streams.Outf("FAILURE: {}\n", done.error().message());
          failures.Add(done.error());
          return;
        }
        (void)streams.Out(ReportLink(hash));
      });
    }
    workers.Wait();
  }
  if (!failures.Empty()) return Fail(failures.Combined());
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
