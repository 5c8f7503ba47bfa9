#include "cli/internal/objects/upload.h"

#include <functional>
#include <memory>
#include <optional>
#include <string_view>
#include <utility>

#include "base/file/file.h"
#include "base/text/strutils/strutils.h"
#include "base/thread/thread.h"
#include "base/workers/batch.h"
#include "base/workers/process_limits.h"
#include "cli/framework/bind.h"
#include "cli/internal/objects/internal/gzip_reader.h"
#include "cli/internal/objects/internal/sha256.h"
#include "cli/internal/objects/internal/timed_open.h"
#include "intake/httpintake/client/client.h"

namespace vexlo::cli::objects {
namespace {

using namespace std::chrono_literals;

// Read size of the hashing pass.
constexpr size_t kHashBuffer = size_t{1} << 20;

// What one busy worker takes of the process. The descriptors it holds at most: the file; the
// HTTP client's connection cache (its wake-up pair) with a connection to the intake and one to
// the upload's server; and, while a connection is made, a name look-up's pair or a second
// address being tried. The address space it maps: its stack, and the malloc arena of its own
// that the C library reserves for each new thread that allocates while the others do (counted
// by the limits). Measured as the peak a run maps: 170 MiB with -p 1, 4.1 GiB with -p 64,
// 64.0 MiB a worker; the cost adds the stack, which the arena's reservation may have hidden,
// and a margin.
constexpr base::workers::WorkerCost kWorkerCost{
    .descriptors = 6,
    .address_space = static_cast<int64_t>(base::thread::kStackSize) + (int64_t{64} << 10)};

namespace file = base::file;

// The archive format of the uploaded files, as the `format` flag names it.
enum class Format { kRaw = 0, kZip = 1, kGzip = 2, kSevenZip = 3 };

// The format named by `text` (any letter case), or the error that names the choices.
Result<Format> ParseFormat(std::string_view text) {
  const std::string lower = base::text::Lower(text);
  static constexpr std::pair<std::string_view, Format> kFormats[] = {{"raw", Format::kRaw},
                                                                     {"zip", Format::kZip},
                                                                     {"gzip", Format::kGzip},
                                                                     {"7z", Format::kSevenZip}};
  for (const auto& [name, format] : kFormats) {
    if (lower == name) return format;
  }
  return Fail(Errorf(R"(--format flag was set to {}, want one of ("raw", "zip", "gzip", "7z"))",
                     Quote(text)));
}

struct UploadJob {
  const CallContext* ctx;
  base::io::Streams* streams;
  const AddObjectFunc* add_object;
  std::string asset;
  Format format;
  std::string password;
  bool store_filename;
};

// One attempt at one open file: hash, describe, hand to the intake, report.
Status UploadFile(const CallContext& ctx, const UploadJob& job, int fd, const std::string& path) {
  bool unpack = job.format == Format::kGzip && path.ends_with(".gz");

  Result<std::unique_ptr<Reader>> first = internal::NewZeroOffsetReader(fd, path, unpack);
  if (!first) return Fail(Errorf("newZeroOffsetReader({}): {}", Quote(path), first.error()));

  internal::Sha256 sha;
  uint64_t size = 0;
  {
    // Not filled in advance: a small file would pay for clearing the whole buffer.
    const std::unique_ptr<char[]> buf = std::make_unique_for_overwrite<char[]>(kHashBuffer);
    for (;;) {
      Result<size_t> got = (*first)->Read(buf.get(), kHashBuffer);
      if (!got) return Fail(Errorf("copy {} into SHA-256: {}", Quote(path), got.error()));
      if (*got == 0) break;
      sha.Update(std::string_view(buf.get(), *got));
      size += *got;
    }
  }
  const std::string hex = sha.HexDigest();

  httpapi::File file;
  httpapi::ExpectedAttributes* attrs = file.mutable_expected_attributes();
  attrs->add_identifiers()->set_sha256(hex);
  attrs->set_size(size);
  file.set_file_path(path);
  file.set_password(job.password);
  switch (job.format) {
    case Format::kZip:
      file.set_format(httpapi::File::ZIP);
      break;
    case Format::kSevenZip:
      file.set_format(httpapi::File::SEVEN_ZIP);
      break;
    case Format::kRaw:
    case Format::kGzip:
      file.set_format(httpapi::File::RAW);
      break;
  }

  Result<std::unique_ptr<Reader>> second = internal::NewZeroOffsetReader(fd, path, unpack);
  if (!second) return Fail(Errorf("newZeroOffsetReader({}): {}", Quote(path), second.error()));
  if (!job.store_filename) file.clear_file_path();

  if (Status s = (*job.add_object)(ctx, **second, job.asset, file); !s) {
    return Fail(Errorf("AddObject({}) file upload error: {}", Quote(path), s.error()));
  }
  if (job.format == Format::kRaw) {
    (void)job.streams->Outf("Uploaded file {} with content sha256 {} using filename {}\n",
                            Quote(path), hex,
                            Quote(job.store_filename ? path : std::string("<unspecified>")));
  } else {
    (void)job.streams->Outf(
        "Uploaded file {}, which is a compressed format. It will be unpacked on the server, "
        "and its contents will appear in your environment\n",
        Quote(path));
  }
  return {};
}

// Every attempt at one file; fails when the path is a failed one.
Status UploadWorker(const UploadJob& job, const UploadOptions& opts, const std::string& path) {
  for (int64_t attempt = 1; attempt <= opts.attempts; ++attempt) {
    CallContext ctx =
        (opts.timeout > 0ns ? job.ctx->WithTimeout(opts.timeout) : *job.ctx).WithCancel();
    // The open runs here, and the timer gives the file up from the watchdog's thread if the
    // open hangs: the run goes on without this worker, which may end after it. So the open
    // owns what it uses, and once the timer has fired nothing of the run is touched here.
    std::optional<internal::OpenOutcome> opened;
    const base::workers::BatchItem item = base::workers::BatchItem::Current();
    const std::function<internal::OpenOutcome()> open =
        [open = opts.open, path, max_size = opts.max_size] { return open(path, max_size); };
    if (!item) {
      opened = open();  // on the thread that runs the batch: nothing could take its place
    } else {
      opened = internal::OpenWithTimer(open, opts.open_timeout, [&job, &path, item] {
        const Error timed_out = Errorf("open({}) timed out after 10 minutes", Quote(path));
        (void)job.streams->Errf("{}\n", timed_out);
        item.GiveUp(timed_out);
      });
    }
    if (!opened) return {};  // given up: the timer wrote the line and failed the path
    if (opened->err) {
      (void)job.streams->Errf("open({}) error: {}\n", Quote(path), *opened->err);
      // Skipping a file over the size limit is what the user asked for; a file that cannot
      // be opened is a failed path.
      if (opened->too_large) return {};
      return Fail(*opened->err);
    }
    Status s = UploadFile(ctx, job, opened->file.get(), path);
    (void)opened->file.Close(path);  // only read
    ctx.Cancel();
    if (s) return {};
    (void)job.streams->Errf("uploadFile({}): {}\n", Quote(path), s.error());
    if (attempt == opts.attempts) return s;
  }
  return {};
}
}  // namespace

Status RunUpload(const UploadOptions& opts, base::io::Streams& streams) {
  Result<Format> format = ParseFormat(opts.format);
  if (!format) return Fail(format.error());
  // The worker count, and the command's context: it carries no call metadata, and ends when
  // the command returns.
  Result<Session> s = opts.platform.Open({Step::kParallel});
  if (!s) return Fail(s.error());
  const CallContext& ctx = s->ctx;
  // Where the descriptor or the address-space limit leaves too little room for `parallel`
  // workers, fewer run.
  Result<int64_t> workers = base::workers::WorkersWithinLimits(s->parallel, kWorkerCost);
  if (!workers) return Fail(workers.error());

  Result<AddObjectFunc> client = opts.new_client();
  if (!client) return Fail(client.error());

  Result<std::vector<std::string>> paths = file::ArgsThenListFile(opts.paths, opts.file);
  if (!paths) return Fail(paths.error());

  const UploadJob job{
      .ctx = &ctx,
      .streams = &streams,
      .add_object = &*client,
      .asset = opts.asset,
      .format = *format,
      .password = opts.password,
      .store_filename = opts.store_filename,
  };
  // Each path walked in turn, its entries taken as the workers need them.
  size_t next_path = 0;
  std::optional<file::Walker> walk;
  const std::vector<base::workers::BatchFailure> failures = base::workers::RunBatch(
      *workers,
      [&](base::workers::Batch& batch) -> std::optional<std::string> {
        for (;;) {
          if (!walk) {
            if (next_path == paths->size()) return std::nullopt;
            walk.emplace((*paths)[next_path++]);
          }
          Result<std::optional<std::string>> entry = walk->Next();
          if (entry && *entry) return **entry;
          walk.reset();
          if (!entry) {
            const std::string& path = (*paths)[next_path - 1];
            (void)streams.Errf("walk({}): {}\n", Quote(path), entry.error());
            batch.Failed(path, entry.error());
          }
        }
      },
      [&job, &opts](const std::string& entry) { return UploadWorker(job, opts, entry); },
      // Once nothing reads the lines, no upload starts and the walk goes no further.
      [&streams] { return streams.OutClosed(); });
  if (failures.empty()) return {};
  // A path given twice is walked twice, and named twice when it fails twice.
  return Fail(Errorf("failed to upload paths: {}", base::workers::FailedItems(failures)));
}

std::unique_ptr<framework::Command> NewUploadCmd(const Platform& platform) {
  auto cmd = std::make_unique<framework::Command>(
      "upload", "This program uploads an object for you and associates it with an asset");
  cmd->args = framework::ArbitraryArgs();
  UploadOptions defaults{.platform = platform};
  defaults.new_client = [platform]() -> Result<AddObjectFunc> {
    auto client = std::make_shared<intake::httpintake::client::Client>(
        intake::httpintake::client::New(platform.http_intake_addr()));
    // A proxy that cannot be used fails the command before any file is looked at.
    if (auto st = client->CheckProxy(); !st) return Fail(st.error());
    return AddObjectFunc([client](const CallContext& ctx, Reader& content,
                                  const std::string& asset_id, const httpapi::File& file) {
      return client->AddObject(ctx, content, asset_id, file);
    });
  };
  UploadOptions& opts =
      framework::Bind<UploadOptions>(*cmd, std::move(defaults), &UploadOptions::paths, RunUpload);
  framework::FlagSet& flags = cmd->Flags();
  flags.StringVar(&opts.asset, "asset", "", opts.asset,
                  "ID of the asset to associate uploaded files with");
  flags.StringVar(&opts.password, "password", "", opts.password, "password for encrypted file");
  flags.StringVar(&opts.file, "file", "f", opts.file, "file containing a list of files to import");
  flags.StringVar(&opts.format, "format", "", opts.format,
                  "format of the file, can be zip, gzip, 7z, or raw");
  flags.IntVar(&opts.attempts, "attempts", "", opts.attempts,
               "number of times to try uploading each file");
  flags.Int64Var(&opts.max_size, "max_size", "", opts.max_size,
                 "skip files larger than this number of bytes. -1 means no limit is enforced.");
  flags.BoolVar(&opts.store_filename, "store_filename", "", opts.store_filename,
                "if true, store the filename of the object in corumbel");
  flags.DurationVar(&opts.timeout, "timeout", "", opts.timeout,
                    "timeout for uploading each file (<=0 for unlimited)");
  cmd->MarkFlagRequired("asset");
  return cmd;
}

}  // namespace vexlo::cli::objects
