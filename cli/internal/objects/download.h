// `objects download`: fetches stored objects, named by their SHA-256 hashes, from the
// front-end and writes each into a file named by its hash in a target directory.
//
//   vexlo objects download [-t dir] [-f list] <sha256>...
//
// Each hash, from the arguments and then from the list file, is downloaded on a worker thread
// of its own; a counting semaphore admits at most `parallel` of them at a time. A download
// streams the object's chunks (the GetObject stream) through an ObjectStreamReader into a new
// temporary file "_inprogress<random>_<hash>" in the target directory, which is renamed to
// "<hash>" only once the whole content has arrived and the file is closed; on every other way
// out the temporary file is closed and removed, so a failed download leaves nothing behind.
// The hash names a file inside the target directory and nothing else: a hash that is not a
// plain file name fails before anything is touched.
#pragma once

#include <grpcpp/channel.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <semaphore>
#include <string>
#include <thread>
#include <vector>

#include "base/context/context.h"
#include "base/errors/errors.h"
#include "base/io/streams.h"
#include "cli/framework/command.h"
#include "cli/internal/settings.h"
#include "shared-frontend/webapi/clients.h"

namespace vexlo::cli::objects {

namespace errors = base::errors;
using base::context::CallContext;

// How a batch command reaches the platform: the steps it takes from the settings, each of
// which can fail with a message meant for the user.
struct BatchPlatform {
  // The worker count.
  std::function<Result<int64_t>()> parallel;
  // The given context with the call metadata added.
  std::function<Result<CallContext>(const CallContext&)> auth_context;
  // A new connection to the front-end.
  std::function<Result<std::shared_ptr<grpc::Channel>>()> corumbel_conn;
};

// The steps of `platform` taken from `settings`.
BatchPlatform BatchPlatformOf(Settings& settings);

struct DownloadOptions {
  BatchPlatform platform;
  std::vector<std::string> hashes;  // the command's arguments
  std::string target_directory;
  std::string file;  // the list file, empty for none
};

// The whole run: checks the target directory, downloads every hash and fails with the error
// of the download that failed first in time, after every download has ended.
errors::Status RunDownload(const DownloadOptions& opts, base::io::Streams& streams);

// Downloads one object into `target_directory`/`sha256`.
errors::Status DownloadFile(const CallContext& ctx, const shared_frontend::webapi::ObjectsClient& client,
                            const std::string& sha256, const std::string& target_directory);

// The `download` command of `objects`. Its `target_directory` default is the working
// directory when the command is built; when that cannot be read, a notice goes to standard
// error and the default is ".".
std::unique_ptr<framework::Command> NewDownloadCmd(Settings& settings);

// The lines of a list file of hashes, empty lines left out; fails with "opening list file
// \"<path>\": ..." or "reading list file \"<path>\": ...".
Result<std::vector<std::string>> ReadHashList(const std::string& path);

// The hashes given as arguments followed by those of the list file `file`, when it is not
// empty.
Result<std::vector<std::string>> HashesWithListFile(std::vector<std::string> hashes,
                                                    const std::string& file);

// What a batch command's workers share: the command's context with the call metadata, and
// an Objects client on one front-end connection. The context is cancelled when the session
// ends, that is when the command returns.
class BatchSession {
 public:
  // Derives the call context, then opens the connection; their errors are returned unchanged.
  static Result<std::unique_ptr<BatchSession>> Open(const BatchPlatform& platform);
  ~BatchSession() { base_.Cancel(); }
  BatchSession(const BatchSession&) = delete;
  BatchSession& operator=(const BatchSession&) = delete;

  const CallContext& ctx() const { return ctx_; }
  const shared_frontend::webapi::ObjectsClient& client() const { return client_; }

 private:
  BatchSession(CallContext base, CallContext ctx, std::shared_ptr<grpc::Channel> conn)
      : base_(std::move(base)), ctx_(std::move(ctx)), client_(std::move(conn)) {}

  CallContext base_;
  CallContext ctx_;
  shared_frontend::webapi::ObjectsClient client_;
};

// Runs tasks on threads of their own, at most `limit` at a time: Go() waits while every slot
// is taken. A task's slot is freed when it ends. Wait, and the destructor, wait for every
// task started.
class LimitedGroup {
 public:
  explicit LimitedGroup(int64_t limit);
  ~LimitedGroup();
  LimitedGroup(const LimitedGroup&) = delete;
  LimitedGroup& operator=(const LimitedGroup&) = delete;

  void Go(std::function<void()> task);
  void Wait();

 private:
  void Reap();

  std::counting_semaphore<> slots_;
  std::mutex mu_;
  std::vector<std::thread> threads_;
  std::vector<size_t> finished_;  // indices of threads_ whose task has ended
};

}  // namespace vexlo::cli::objects
