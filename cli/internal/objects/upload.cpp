#include "cli/internal/objects/upload.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <limits>
#include <optional>
#include <system_error>
#include <thread>
#include <utility>

#include "base/file/file.h"
#include "base/text/strutils/strutils.h"
#include "base/workers/limiter.h"
#include "crypto/hashes/hashes.h"

namespace vexlo::cli::objects {
namespace {

using namespace std::chrono_literals;

// The opener's own limit; it does not depend on `timeout`, which bounds the intake requests.
constexpr auto kOpenTimeout = 10min;
// Read size of the hashing pass.
constexpr size_t kHashBuffer = size_t{1} << 20;

namespace file = base::file;

// The file's bytes from where the descriptor stands to its end.
class FileReader : public Reader {
 public:
  FileReader(int fd, std::string path) : fd_(fd), path_(std::move(path)) {}
  Result<size_t> Read(char* buf, size_t n) override { return file::Read(fd_, buf, n, path_); }

 private:
  int fd_;
  std::string path_;
};

// The unpacked content of a gzip file. Concatenated members are read one after another, as
// gzip itself does.
class GzipReader : public Reader {
 public:
  static Result<std::unique_ptr<GzipReader>> New(int fd, std::string path) {
    auto r = std::unique_ptr<GzipReader>(new GzipReader(fd, std::move(path)));
    // Read the fixed part of the header up front, so that a file that is no gzip file fails
    // here rather than in the middle of the upload.
    size_t have = 0;
    while (have < 10) {
      Result<size_t> got = file::Read(fd, reinterpret_cast<char*>(r->in_.data()) + have,
                                    r->in_.size() - have, r->path_);
      if (!got) return Fail(got.error());
      if (*got == 0) break;
      have += *got;
    }
    if (have == 0) return Fail(errors::New("EOF"));
    if (have < 10) return Fail(errors::New("unexpected EOF"));
    if (r->in_[0] != 0x1f || r->in_[1] != 0x8b || r->in_[2] != 8) {
      return Fail(errors::New("gzip: invalid header"));
    }
    if (inflateInit2(&r->zs_, 16 + MAX_WBITS) != Z_OK) {
      return Fail(errors::New("gzip: cannot start the decoder"));
    }
    r->initialised_ = true;
    r->zs_.next_in = r->in_.data();
    r->zs_.avail_in = static_cast<uInt>(have);
    return r;
  }

  ~GzipReader() override {
    if (initialised_) inflateEnd(&zs_);
  }

  Result<size_t> Read(char* buf, size_t n) override {
    if (done_ || n == 0) return size_t{0};
    n = std::min<size_t>(n, std::numeric_limits<uInt>::max());
    zs_.next_out = reinterpret_cast<Bytef*>(buf);
    zs_.avail_out = static_cast<uInt>(n);
    while (zs_.avail_out == n) {
      if (Status s = Refill(); !s) return Fail(s.error());
      int ret = inflate(&zs_, Z_NO_FLUSH);
      if (ret == Z_STREAM_END) {
        // The member is complete; another may follow.
        if (Status s = Refill(); !s) return Fail(s.error());
        if (zs_.avail_in == 0) {
          done_ = true;
          break;
        }
        inflateReset(&zs_);
        continue;
      }
      if (ret == Z_BUF_ERROR) {
        if (eof_ && zs_.avail_in == 0) return Fail(errors::New("unexpected EOF"));
        continue;
      }
      if (ret != Z_OK) {
        return Fail(Errorf("gzip: {}", zs_.msg != nullptr ? zs_.msg : "invalid data"));
      }
    }
    return n - zs_.avail_out;
  }

 private:
  GzipReader(int fd, std::string path) : fd_(fd), path_(std::move(path)), in_(64 * 1024) {}

  using Status = errors::Status;
  Status Refill() {
    if (zs_.avail_in > 0 || eof_) return {};
    Result<size_t> got = file::Read(fd_, reinterpret_cast<char*>(in_.data()), in_.size(), path_);
    if (!got) return Fail(got.error());
    if (*got == 0) eof_ = true;
    zs_.next_in = in_.data();
    zs_.avail_in = static_cast<uInt>(*got);
    return {};
  }

  int fd_;
  std::string path_;
  std::vector<unsigned char> in_;
  z_stream zs_{};
  bool initialised_ = false;
  bool eof_ = false;
  bool done_ = false;
};

// Positions the file at its start and returns a reader of its bytes, or of their gzip
// decoding when `unpack` is set.
Result<std::unique_ptr<Reader>> NewZeroOffsetReader(int fd, const std::string& path, bool unpack) {
  if (::lseek(fd, 0, SEEK_SET) < 0) {
    return Fail(Errorf("seek {}: offset 0: {}", path, file::ErrnoText(errno)));
  }
  if (!unpack) return std::unique_ptr<Reader>(std::make_unique<FileReader>(fd, path));
  Result<std::unique_ptr<GzipReader>> gz = GzipReader::New(fd, path);
  if (!gz) return Fail(gz.error());
  return std::unique_ptr<Reader>(*std::move(gz));
}

// The opener's result: the open file, or why there is none. A file over the size limit is
// told apart, because skipping it is what the user asked for.
struct OpenOutcome {
  file::Fd file;
  std::optional<Error> err;
  bool too_large = false;
};

OpenOutcome OpenForUpload(const std::string& path, int64_t max_size) {
  OpenOutcome out;
  // Hashing a FIFO, socket or device would block or never end: only regular files.
  Result<file::RegularFile> opened = file::OpenRegularFile(path);
  if (!opened) {
    out.err = opened.error();
    return out;
  }
  if (max_size >= 0 && opened->size > max_size) {
    out.err = Errorf("file size is {} which is larger than configured max file size ({} bytes)",
                     opened->size, max_size);
    out.too_large = true;
    return out;
  }
  out.file = std::move(opened->fd);
  return out;
}

// Opens the file on a thread of its own and waits for it at most kOpenTimeout; nothing when
// the timer fires first. A file that the opener opens after that is closed at once.
std::optional<OpenOutcome> OpenWithTimer(const std::string& path, int64_t max_size) {
  struct State {
    std::mutex mu;
    std::condition_variable cv;
    std::optional<OpenOutcome> outcome;
    bool abandoned = false;
  };
  auto state = std::make_shared<State>();
  std::thread opener;
  try {
    opener = std::thread([state, path, max_size] {
      OpenOutcome out = OpenForUpload(path, max_size);
      std::lock_guard lock(state->mu);
      if (state->abandoned) return;  // `out` closes the file
      state->outcome = std::move(out);
      state->cv.notify_one();
    });
  } catch (const std::system_error&) {
    // No thread to be had: open on this one, without the timer.
    return OpenForUpload(path, max_size);
  }
  std::unique_lock lock(state->mu);
  bool arrived = state->cv.wait_for(lock, kOpenTimeout, [&] { return state->outcome.has_value(); });
  if (!arrived) {
    state->abandoned = true;
    lock.unlock();
    opener.detach();
    return std::nullopt;
  }
  std::optional<OpenOutcome> out = std::move(state->outcome);
  lock.unlock();
  opener.join();
  return out;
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
errors::Status UploadFile(const CallContext& ctx, const UploadJob& job, int fd,
                          const std::string& path) {
  bool unpack = job.format == Format::kGzip && path.ends_with(".gz");

  Result<std::unique_ptr<Reader>> first = NewZeroOffsetReader(fd, path, unpack);
  if (!first) return Fail(Errorf("newZeroOffsetReader({}): {}", Quote(path), first.error()));

  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> md(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  if (!md || EVP_DigestInit_ex(md.get(), EVP_sha256(), nullptr) != 1) {
    return Fail(errors::New("SHA-256 is not available"));
  }
  uint64_t size = 0;
  {
    std::vector<char> buf(kHashBuffer);
    for (;;) {
      Result<size_t> got = (*first)->Read(buf.data(), buf.size());
      if (!got) return Fail(Errorf("copy {} into SHA-256: {}", Quote(path), got.error()));
      if (*got == 0) break;
      EVP_DigestUpdate(md.get(), buf.data(), *got);
      size += *got;
    }
  }
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int digest_len = 0;
  EVP_DigestFinal_ex(md.get(), digest, &digest_len);
  Result<crypto::hashes::Hash> hash = crypto::hashes::NewHashFromBytes(
      std::string_view(reinterpret_cast<const char*>(digest), digest_len),
      crypto::hashes::HashType::SHA256);
  if (!hash) return Fail(hash.error());
  const std::string& hex = hash->HexString();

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

  Result<std::unique_ptr<Reader>> second = NewZeroOffsetReader(fd, path, unpack);
  if (!second) return Fail(Errorf("newZeroOffsetReader({}): {}", Quote(path), second.error()));
  if (!job.store_filename) file.clear_file_path();

  if (errors::Status s = (*job.add_object)(ctx, **second, job.asset, file); !s) {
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

// Every attempt at one file; the caller frees the worker's slot afterwards.
void UploadWorker(const UploadJob& job, const UploadOptions& opts, const std::string& path,
                  StringList& failures) {
  for (int64_t attempt = 1; attempt <= opts.attempts; ++attempt) {
    CallContext ctx =
        (opts.timeout > 0ns ? job.ctx->WithTimeout(opts.timeout) : *job.ctx).WithCancel();
    std::optional<OpenOutcome> opened = OpenWithTimer(path, opts.max_size);
    if (!opened) {
      (void)job.streams->Errf("open({}) timed out after 10 minutes\n", Quote(path));
      failures.Append(path);
      return;
    }
    if (opened->err) {
      (void)job.streams->Errf("open({}) error: {}\n", Quote(path), *opened->err);
      // Skipping a file over the size limit is what the user asked for; a file that cannot
      // be opened is a failed path.
      if (!opened->too_large) failures.Append(path);
      return;
    }
    errors::Status s = UploadFile(ctx, job, opened->file.get(), path);
    (void)opened->file.Close(path);  // only read
    ctx.Cancel();
    if (s) return;
    (void)job.streams->Errf("uploadFile({}): {}\n", Quote(path), s.error());
    if (attempt == opts.attempts) failures.Append(path);
  }
}


}  // namespace

Result<Format> ParseFormat(std::string_view text) {
  std::string lower(text);
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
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

void StringList::Append(std::string path) {
  std::lock_guard lock(mu_);
  strings_.push_back(std::move(path));
}

std::string StringList::String() const {
  std::lock_guard lock(mu_);
  std::string out;
  for (const std::string& s : strings_) {
    if (!out.empty()) out += ", ";
    out += Quote(s);
  }
  return out;
}

bool StringList::Empty() const {
  std::lock_guard lock(mu_);
  return strings_.empty();
}


errors::Status RunUpload(const UploadOptions& opts, base::io::Streams& streams) {
  Result<Format> format = ParseFormat(opts.format);
  if (!format) return Fail(format.error());
  Result<int64_t> parallel = opts.parallel();
  if (!parallel) return Fail(parallel.error());

  // The command's context: it carries no call metadata, and ends when the command returns.
  base::context::CancelScope scope;
  const CallContext& ctx = scope.ctx();

  Result<AddObjectFunc> client = opts.new_client();
  if (!client) return Fail(client.error());

  std::vector<std::string> paths = opts.paths;
  if (!opts.file.empty()) {
    Result<std::vector<std::string>> lines = file::ReadListFile(opts.file);
    if (!lines) return Fail(lines.error());
    paths.insert(paths.end(), std::make_move_iterator(lines->begin()),
                 std::make_move_iterator(lines->end()));
  }

  const UploadJob job{
      .ctx = &ctx,
      .streams = &streams,
      .add_object = &*client,
      .asset = opts.asset,
      .format = *format,
      .password = opts.password,
      .store_filename = opts.store_filename,
  };
  StringList failures;
  {
    base::workers::Limiter workers(*parallel);
    for (const std::string& path : paths) {
      errors::Status walked = file::Walk(path, [&](const std::string& entry) {
        workers.Go([&job, &opts, &failures, entry] { UploadWorker(job, opts, entry, failures); });
      });
      if (!walked) {
        (void)streams.Errf("walk({}): {}\n", Quote(path), walked.error());
        failures.Append(path);
      }
    }
    workers.Wait();
  }
  if (failures.Empty()) return {};
  return Fail(Errorf("failed to upload paths: {}", failures.String()));
}

std::unique_ptr<framework::Command> NewUploadCmd(const Platform& platform) {
  auto cmd = std::make_unique<framework::Command>(
      "upload", "This program uploads an object for you and associates it with an asset");
  cmd->args = framework::ArbitraryArgs();
  auto opts = std::make_shared<UploadOptions>();
  framework::FlagSet& flags = cmd->Flags();
  flags.StringVar(&opts->asset, "asset", "", "",
                  "ID of the asset to associate uploaded files with");
  flags.StringVar(&opts->password, "password", "", "", "password for encrypted file");
  flags.StringVar(&opts->file, "file", "f", "", "file containing a list of files to import");
  flags.StringVar(&opts->format, "format", "", "raw",
                  "format of the file, can be zip, gzip, 7z, or raw");
  flags.IntVar(&opts->attempts, "attempts", "", 2, "number of times to try uploading each file");
  flags.Int64Var(&opts->max_size, "max_size", "", int64_t{128} << 20,
                 "skip files larger than this number of bytes. -1 means no limit is enforced.");
  flags.BoolVar(&opts->store_filename, "store_filename", "", true,
                "if true, store the filename of the object in corumbel");
  flags.DurationVar(&opts->timeout, "timeout", "", std::chrono::minutes(10),
                    "timeout for uploading each file (<=0 for unlimited)");
  cmd->MarkFlagRequired("asset");
  cmd->run = [opts, platform](framework::Command& self, const framework::Args& args) {
    UploadOptions run = *opts;
    run.paths = args;
    run.parallel = platform.parallel;
    run.new_client = [platform]() -> Result<AddObjectFunc> {
      auto client = std::make_shared<intake::httpintake::client::Client>(
          intake::httpintake::client::New(platform.http_intake_addr()));
      return AddObjectFunc([client](const CallContext& ctx, Reader& content,
                                    const std::string& asset_id, const httpapi::File& file) {
        return client->AddObject(ctx, content, asset_id, file);
      });
    };
    return RunUpload(run, self.streams());
  };
  return cmd;
}

}  // namespace vexlo::cli::objects
