// Pluggable file systems (the compatibility report is written through them): a file is named by a
// path, and the path chooses the file system that serves it. Two are registered: "default", the
// local disk, and "localblob", which keeps the local disk but behaves like a blob store: a file
// being written lives in a private temporary file and is copied into the destination itself
// (what the path names: a symbolic link's target, a FIFO, an existing file) at its close. The
// temporary file and its directory go at the close, whatever its outcome, at the end of the
// call context, and when a signal ends the process (interrupt_cleanup.h).
//
//   auto h = vfs::Create(ctx, "file:///reports/out.txt");  // or "/localblob/..."
//   if (!h) return Fail(h.error());
//   if (auto w = h->Write(ctx, text); w.err) return Fail(*w.err);
//   if (auto st = h->Close(ctx); !st) return st;  // the destination is written here
//
// A path "/<name>/..." goes to the file system registered as <name>; "file:///..." goes to
// localblob; every other path (relative, "/tmp/x", "C:\x") to the local disk. Failures of
// Create and Close on localblob are structured errors; errors of the operating system keep
// their form "<op> <path>: <reason>" and can be inspected as file::SystemError.
#pragma once

#include <any>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/context/context.h"
#include "base/errors/errors.h"
#include "base/file/file.h"

namespace vexlo::base::vfs {

using context::CallContext;

// Options of any type; each operation ignores those it does not know.
using Options = std::vector<std::any>;

// The permission bits for Mkdir and MkdirAll (0755 without one).
struct PosixPerms {
  uint32_t perm = 0755;
};

// What the operating system says about a file.
struct FileInfo {
  std::string name;  // the last element of the path
  int64_t size = 0;
  uint32_t mode = 0;  // st_mode: file type and permission bits
  std::chrono::system_clock::time_point mod_time;
  bool is_dir = false;
};

// The origin of a Seek.
enum class Whence { kStart = 0, kCurrent = 1, kEnd = 2 };

// A read or a write: the bytes moved, and an error when fewer than asked for moved (a read
// at the end of the file moves 0 bytes and reports EndOfFile()).
struct IOResult {
  size_t n = 0;
  std::optional<Error> err;
};

using file::NewSystemError;
using file::SystemError;

// The end of a file, reported by reads ("EOF").
const Error& EndOfFile();
// Cause of every operation on a closed file, or on a temporary file already cleaned up
// ("file already closed").
const Error& ErrClosed();

// An open file. One user at a time: a file is not used from two threads at once.
class File {
 public:
  virtual ~File() = default;
  virtual Status Close(const CallContext& ctx) = 0;
  virtual IOResult Read(const CallContext& ctx, std::span<char> buf) = 0;
  virtual IOResult ReadAt(const CallContext& ctx, std::span<char> buf, int64_t offset) = 0;
  virtual Result<int64_t> Seek(const CallContext& ctx, int64_t offset, Whence whence) = 0;
  virtual Result<FileInfo> Stat(const CallContext& ctx) = 0;
  virtual IOResult Write(const CallContext& ctx, std::string_view data) = 0;
  virtual IOResult WriteAt(const CallContext& ctx, std::string_view data, int64_t offset) = 0;
};

// The seven operations of a File bound to one call context.
class IO {
 public:
  virtual ~IO() = default;
  virtual Status Close() = 0;
  virtual IOResult Read(std::span<char> buf) = 0;
  virtual IOResult ReadAt(std::span<char> buf, int64_t offset) = 0;
  virtual Result<int64_t> Seek(int64_t offset, Whence whence) = 0;
  virtual Result<FileInfo> Stat() = 0;
  virtual IOResult Write(std::string_view data) = 0;
  virtual IOResult WriteAt(std::string_view data, int64_t offset) = 0;
};

// A named open file: the path as the file system was given it, and the file. Copies share
// the file.
class Handle {
 public:
  Handle(std::string name, std::shared_ptr<vfs::File> file)
      : name_(std::move(name)), file_(std::move(file)) {}

  const std::string& Name() const { return name_; }
  vfs::File& File() const { return *file_; }

  Status Close(const CallContext& ctx) const { return file_->Close(ctx); }
  IOResult Read(const CallContext& ctx, std::span<char> buf) const { return file_->Read(ctx, buf); }
  IOResult ReadAt(const CallContext& ctx, std::span<char> buf, int64_t offset) const {
    return file_->ReadAt(ctx, buf, offset);
  }
  Result<int64_t> Seek(const CallContext& ctx, int64_t offset, Whence whence) const {
    return file_->Seek(ctx, offset, whence);
  }
  Result<FileInfo> Stat(const CallContext& ctx) const { return file_->Stat(ctx); }
  IOResult Write(const CallContext& ctx, std::string_view data) const {
    return file_->Write(ctx, data);
  }
  IOResult WriteAt(const CallContext& ctx, std::string_view data, int64_t offset) const {
    return file_->WriteAt(ctx, data, offset);
  }

  // The operations bound to `ctx`.
  std::unique_ptr<vfs::IO> IO(const CallContext& ctx) const;

 private:
  std::string name_;
  std::shared_ptr<vfs::File> file_;
};

// A file system.
class FS {
 public:
  virtual ~FS() = default;
  // A new or truncated file, open for writing.
  virtual Result<Handle> Create(const CallContext& ctx, std::string_view path,
                                const Options& opts = {}) = 0;
  // The paths that match `pattern`.
  virtual Result<std::vector<std::string>> Glob(const CallContext& ctx, std::string_view pattern,
                                                const Options& opts = {}) = 0;
  // One directory, or a directory with its missing parents; bits from the first PosixPerms.
  virtual Status Mkdir(const CallContext& ctx, std::string_view path, const Options& opts = {}) = 0;
  virtual Status MkdirAll(const CallContext& ctx, std::string_view path,
                          const Options& opts = {}) = 0;
  // An existing file, open for reading.
  virtual Result<Handle> Open(const CallContext& ctx, std::string_view path,
                              const Options& opts = {}) = 0;
  // The file opened with the system's open flags and permission bits.
  virtual Result<Handle> OpenFile(const CallContext& ctx, std::string_view path, int flags,
                                  uint32_t perm, const Options& opts = {}) = 0;
  virtual Status Remove(const CallContext& ctx, std::string_view path,
                        const Options& opts = {}) = 0;
  virtual Status Rename(const CallContext& ctx, std::string_view from, std::string_view to,
                        const Options& opts = {}) = 0;
  virtual Result<FileInfo> Stat(const CallContext& ctx, std::string_view path,
                                const Options& opts = {}) = 0;
};

// The file system registered under `name` ("default", "localblob"), or null.
FS* Lookup(std::string_view name);

// The file system that serves `path`.
FS& ForPath(std::string_view path);

// Creates the file at `path` on the file system that serves it, which gets the path as given.
Result<Handle> Create(const CallContext& ctx, std::string_view path, const Options& opts = {});

// Runs `step`, then `close`, and combines their errors: the step's error alone when only it
// failed; "closing <name>: <close error>" when only the close failed; "closing <name>:
// <close error>, while propagating error: <step error>" (the step's error as the cause) when
// both did. The combined forms are structured errors.
Status WithClose(std::string_view name, const std::function<Status()>& close,
                 const std::function<Status()>& step);

// The local-blob name rule: "file:///x" becomes "/x", "/localblob<rest>" becomes "<rest>",
// anything else stays as it is.
std::string LocalBlobPath(std::string_view path);

}  // namespace vexlo::base::vfs
