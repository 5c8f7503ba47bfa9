// `objects detonate`: asks the platform to detonate stored objects (run them in its sandbox),
// or with --retrieve asks for an existing detonation of each, and prints a link to each
// object's detonation report in the web application.
//
//   vexlo objects detonate [-r] [-f list] <hash>...
//
// A hash is the hexadecimal text of an md5, sha1 or sha256 digest, of either case. Each hash,
// from the arguments and then from the list file, is handled on a worker thread of its own; a
// worker limiter admits at most `parallel` of them at a time. Failures are printed as
// they happen ("FAILURE: ...") and gathered, in the order they happened, into the command's
// error.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "api/behavior.pb.h"
#include "base/context/context.h"
#include "base/errors/errors.h"
#include "base/io/streams.h"
#include "cli/framework/command.h"
#include "cli/internal/platform.h"
#include "shared-frontend/webapi/clients.h"

namespace vexlo::cli::objects {

namespace errors = base::errors;
using base::context::CallContext;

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

struct DetonateOptions {
  Platform platform{};
  std::vector<std::string> hashes{};  // the command's arguments
  std::string file{};                 // the list file, empty for none
  bool retrieve = false;
};

// The whole run: one request per hash; fails with the gathered failures when any hash failed.
errors::Status RunDetonate(const DetonateOptions& opts, base::io::Streams& streams);

// Requests a detonation of the object named by `raw_hash`.
Result<::dravenlok::api::Detonation> TriggerDetonation(
    const CallContext& ctx, const shared_frontend::webapi::ObjectsClient& client,
    const std::string& raw_hash);
// Asks for the existing detonation of the object named by `raw_hash`.
Result<::dravenlok::api::Detonation> RetrieveDetonation(
    const CallContext& ctx, const shared_frontend::webapi::ObjectsClient& client,
    const std::string& raw_hash);

// The `detonate` command of `objects`.
std::unique_ptr<framework::Command> NewDetonateCmd(const Platform& platform);

}  // namespace vexlo::cli::objects
