#include "cli/internal/objects/download.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <memory>
#include <optional>
#include <span>
#include <utility>

#include "base/context/context.h"
#include "base/file/file.h"
#include "base/file/interrupt_cleanup.h"
#include "base/file/temporary_file.h"
#include "base/text/strutils/strutils.h"
#include "base/thread/thread.h"
#include "base/workers/batch.h"
#include "base/workers/process_limits.h"
#include "brazzik/brazzutil/object_stream_reader.h"
#include "cli/framework/bind.h"
#include "cli/internal/objects/internal/chunk_consumer.h"
#include "cli/internal/objects/internal/sha256.h"
#include "shared-frontend/webapi/objects_client.h"

namespace vexlo::cli::objects {
namespace {

using base::context::CallContext;

namespace webapi = ::vexlo::shared_frontend::webapi;
namespace brazzutil = ::vexlo::brazzik::brazzutil;
namespace frontend = ::dravenlok::corumbel::frontend::api;

// The temporary file's name: this prefix, a random number, "_" and the hash.
constexpr std::string_view kTempPrefix = "_inprogress";

// One ObjectChunk seen as a DataGetter.
class ChunkData final : public brazzutil::DataGetter {
 public:
  explicit ChunkData(frontend::ObjectChunk chunk) : chunk_(std::move(chunk)) {}
  std::string_view GetData() const override { return chunk_.data(); }

 private:
  frontend::ObjectChunk chunk_;
};

// The receiving end of a GetObject stream as a chunk source: the normal end of the stream is
// the end-of-stream error, a failure the stream's status. The stream's other operations are
// offered as they are.
class ObjectClientWrapper final : public brazzutil::StreamingChunkReceiver {
 public:
  explicit ObjectClientWrapper(webapi::Objects_GetObjectClient stream)
      : stream_(std::move(stream)) {}

  Result<std::unique_ptr<brazzutil::DataGetter>> Recv() override {
    Result<std::optional<frontend::ObjectChunk>> chunk = stream_.Recv();
    if (!chunk) return Fail(chunk.error());
    if (!*chunk) return Fail(brazzutil::EndOfStream());
    return std::make_unique<ChunkData>(**std::move(chunk));
  }

  const webapi::Objects_GetObjectClient::Metadata& Header() { return stream_.Header(); }
  const webapi::Objects_GetObjectClient::Metadata& Trailer() const { return stream_.Trailer(); }
  grpc::ClientContext& Context() { return stream_.context(); }

 private:
  webapi::Objects_GetObjectClient stream_;
};

// A hash names one file inside the target directory: no separator (of this system or of
// Windows), no NUL, and not a name of the directory itself or of its parent.
bool IsPlainFileName(std::string_view name) {
  if (name.empty() || name == "." || name == "..") return false;
  return name.find_first_of(std::string_view("/\\\0", 3)) == std::string_view::npos;
}

// Creates "_inprogress<n>_<hash>" in `dir` (n a random decimal number), readable and writable
// by its owner only, never reusing an existing file. It is removed unless it was renamed, on
// every way out, and when an interrupt ends the process.
Result<base::file::TemporaryFile> CreateTemp(const std::string& dir, const std::string& hash) {
  const base::file::RandomName name{.before = base::file::JoinPath(dir, kTempPrefix),
                                    .random = base::file::RandomPart::kDecimal,
                                    .after = "_" + hash,
                                    .attempts = 10000};
  Result<base::file::TemporaryFile> tmp = base::file::TemporaryFile::Create(name, 0600);
  if (!tmp) {
    return Fail(Errorf("create temporary file in {} as {}: {}", Quote(dir),
                       Quote(std::string(kTempPrefix) + "*_" + hash), tmp.error().message()));
  }
  return tmp;
}

// Copies the stream into the file until the stream's normal end and returns the SHA-256 of
// what was written. Past the first bytes this thread only receives; each chunk is hashed on
// one thread and written on another. The first failed write is the copy's failure even when the
// stream fails later: it was the earlier fault. The first kHereFirst bytes are hashed and written
// on this thread: an object that small is done before threads of its own would have paid for
// themselves.
Result<std::string> CopyStream(brazzutil::ObjectStreamReader& reader, int fd,
                               const std::string& path) {
  constexpr size_t kHereFirst = 4 << 20;
  internal::Sha256 sha;
  internal::ChunkConsumer hasher(
      [&sha](std::string_view data) -> Status {
        sha.Update(data);
        return {};
      },
      kHereFirst);
  internal::ChunkConsumer writer(
      [fd, &path](std::string_view data) { return base::file::WriteAll(fd, data, path); },
      kHereFirst);
  for (;;) {
    Result<std::unique_ptr<brazzutil::DataGetter>> chunk = reader.Recv();
    if (!chunk) {
      (void)hasher.Finish();
      if (Status written = writer.Finish(); !written) return Fail(written.error());
      if (chunk.error().Is(brazzutil::EndOfStream())) break;
      return Fail(chunk.error());
    }
    if (*chunk == nullptr || (*chunk)->GetData().empty()) continue;
    internal::ChunkConsumer::Chunk shared = *std::move(chunk);
    (void)hasher.Push(shared);
    if (Status queued = writer.Push(std::move(shared)); !queued) {
      return Fail(queued.error());
    }
  }
  return sha.HexDigest();
}

// What one worker takes of the process. It holds one descriptor, its temporary file (the
// streams share the connection). It maps its stack and, past the first bytes of an object
// (CopyStream), the stacks of its hashing and writing threads, the chunks queued for them and
// the stream's buffers, which the library lets grow while the writing falls behind: measured as
// the peak a run maps with 64 MiB objects, 195 MiB with -p 1 and, each object written at
// 13 MB/s, 536 MiB with -p 40: 8.5 MiB a worker (at full speed 3.3 MiB). Counted as the three
// stacks and 7 MiB. Its allocations move between threads: the workers share one arena.
constexpr base::workers::WorkerCost kWorkerCost{
    .descriptors = 1,
    .address_space = 3 * static_cast<int64_t>(base::thread::kStackSize) + (int64_t{7} << 20),
    .one_arena = true};

// Downloads one object into `target_directory`/`sha256`. `report` is opened just before the
// object is renamed into place, the rename its step: the caller writes the object's line
// through it before it closes, so that a signal does not end the process between the two.
Status DownloadFile(const CallContext& ctx, const webapi::ObjectsClient& client,
                    const std::string& sha256, const std::string& target_directory,
                    base::file::ReportWindow& report) {
  // The hash becomes a file name: it must not reach outside the target directory.
  if (!IsPlainFileName(sha256)) {
    return Fail(Errorf("invalid object hash {}: not a plain file name", Quote(sha256)));
  }
  const std::string object_path =
      base::file::CleanPath(base::file::JoinPath(target_directory, sha256));
  if (struct stat st{}; ::stat(object_path.c_str(), &st) == 0) {
    return Fail(Errorf("{} already exists", object_path));
  }

  Result<base::file::TemporaryFile> created = CreateTemp(target_directory, sha256);
  if (!created) return Fail(created.error());
  base::file::TemporaryFile& tmp = *created;

  frontend::EnvironmentObjectId req;
  req.set_sha256(sha256);
  Result<webapi::Objects_GetObjectClient> stream = client.GetObject(ctx, req);
  if (!stream) return Fail(Errorf("client.GetObject({}): {}", sha256, stream.error().message()));

  brazzutil::ObjectStreamReader reader =
      brazzutil::NewObjectStreamReader(std::make_unique<ObjectClientWrapper>(*std::move(stream)));
  Result<std::string> digest = CopyStream(reader, tmp.fd().get(), tmp.path());
  if (!digest) {
    return Fail(
        Errorf("copy object stream to {}: {}", Quote(tmp.path()), digest.error().message()));
  }
  // Objects are named by their SHA-256: content that does not match its name is not that
  // object. Hash texts of another form are names the platform knows, passed through.
  auto same_digit = [](char a, char b) { return std::tolower(static_cast<unsigned char>(a)) == b; };
  if (internal::IsSha256Hex(sha256) && !std::ranges::equal(sha256, *digest, same_digit)) {
    return Fail(
        Errorf("content mismatch: the content received for {} has SHA-256 {}", sha256, *digest));
  }

  // Whatever close reports, the descriptor is gone: it is never closed a second time.
  if (Status closed = tmp.fd().Close(tmp.path()); !closed) {
    return Fail(Errorf("{}.Close(): {}", Quote(tmp.path()), W(closed.error())));
  }
  report.Open();
  // Never in place of an existing file: another download of the same hash may have put its
  // file there since the check above, and the first to arrive stands, as it would in turn.
  if (Status renamed = tmp.RenameNoReplace(object_path, &report); !renamed) {
    const auto* failed = renamed.error().As<base::file::SystemError>();
    if (failed != nullptr && failed->errno_value() == EEXIST) {
      return Fail(Errorf("{} already exists", object_path));
    }
    return Fail(Errorf("could not rename {}: {}", object_path, renamed.error().message()));
  }
  return {};
}

}  // namespace

Status RunDownload(const DownloadOptions& opts, base::io::Streams& streams) {
  const std::string& target = opts.target_directory;
  Result<Session> s = opts.platform.Open({Step::kParallel});
  if (!s) return Fail(s.error());

  struct stat st {};
  if (::stat(target.c_str(), &st) != 0) {
    if (errno == ENOENT) return Fail(Errorf("the target directory does not exist: {}", target));
    return Fail(Errorf("stat {}: {}", target, base::file::ErrnoText(errno)));
  }
  if (!S_ISDIR(st.st_mode)) return Fail(Errorf("the target is not a directory: {}", target));

  Result<std::vector<std::string>> hashes = base::file::ArgsThenListFile(opts.hashes, opts.file);
  if (!hashes) return Fail(hashes.error());
  // Where the descriptor or the address-space limit leaves too little room for `parallel`
  // workers, fewer run. Counted before the connection, whose library aborts when it finds no
  // descriptor for itself, and whose threads then share the workers' one arena.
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
        base::file::ReportWindow report;
        Status done = DownloadFile(ctx, client, hash, target, report);
        if (!done) {
          (void)streams.Errf("{} download failed: {}\n", hash, done.error().message());
          return done;
        }
        report.Report([&] { (void)streams.Outf("{} download complete\n", hash); });
        return {};
      },
      // Once nothing reads the lines, no download starts; those under way end.
      [&streams] { return streams.OutClosed(); });
  // The first failure in time is the command's.
  if (!failures.empty()) return Fail(failures.front().error);
  return {};
}

std::unique_ptr<framework::Command> NewDownloadCmd(const Platform& platform) {
  auto cmd = std::make_unique<framework::Command>(
      "download [...object_hash]", "This program downloads objects (as identified by their hash)");
  cmd->args = framework::ArbitraryArgs();

  DownloadOptions& opts = framework::Bind<DownloadOptions>(*cmd, {.platform = platform},
                                                           &DownloadOptions::hashes, RunDownload);
  const base::file::TargetDirectory target_default = base::file::TargetDirectoryDefault();
  if (!target_default.notice.empty()) (void)base::io::Streams::Std().Err(target_default.notice);
  framework::FlagSet& flags = cmd->Flags();
  flags
      .StringVar(&opts.target_directory, "target_directory", "t", target_default.dir,
                 "directory where the files should be downloaded to.")
      .completion = framework::ValueCompletion::kDirectories;
  flags.StringVar(&opts.file, "file", "f", "", "file containing a list of files to download");
  return cmd;
}

}  // namespace vexlo::cli::objects
