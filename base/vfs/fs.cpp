/*
 * Serves file operations from the local disk, either directly or through a private temporary copy
 * that reaches its destination at close. ForPath picks a file system from the path, the file
 * system opens a descriptor, and the returned Handle forwards calls to a File whose LockedFd makes
 * the system calls under one mutex. A blob write adds a detached watcher thread that shares a
 * BlobState with the handle. Close first copies the content, then sets closed and waits until the
 * watcher reports cleaned; when the context ends first, the watcher cleans up without waiting for
 * Close.
 */
#include "base/vfs/fs.h"

#include <errno.h>
#include <fcntl.h>
#include <glob.h>
#include <sys/stat.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include "base/errors/base_error.h"
#include "base/file/interrupt_cleanup.h"
#include "base/file/temporary_file.h"
#include "base/log/log.h"
#include "base/text/strutils/strutils.h"
#include "base/thread/thread.h"

namespace vexlo::base::vfs {
namespace {

using file::AwaitInterruptEnd;
using file::BaseName;
using file::CleanPath;
using file::DirName;
using file::Fd;
using file::JoinPath;
using file::TempDir;
using file::TemporaryDir;
using file::TemporaryFile;

// ---- paths ----

// The path as the system wants it; a path with a NUL byte cannot name a file.
std::optional<std::string> SystemPath(std::string_view path) {
  // Without this check c_str() would end at the NUL, and "a\0b" would quietly act on "a". Callers
  // report the empty result as EINVAL, except GlobAt.
  if (path.find('\0') != std::string_view::npos) return std::nullopt;
  return std::string(path);
}

uint32_t PermOf(const Options& opts) {
  for (const std::any& o : opts) {
    // The pointer form of any_cast gives null for an option of another type instead of throwing,
    // so unknown options are skipped and the first PosixPerms wins.
    if (const auto* p = std::any_cast<PosixPerms>(&o)) return p->perm;
  }
  return 0755;
}

FileInfo InfoOf(std::string_view path, const struct stat& st) {
  FileInfo info;
  info.name = BaseName(path);
  info.size = st.st_size;
  info.mode = st.st_mode;
  // Seconds and nanoseconds are added at full precision first, then cut to whatever tick the
  // system clock has.
  info.mod_time = std::chrono::system_clock::time_point(
      std::chrono::duration_cast<std::chrono::system_clock::duration>(
          std::chrono::seconds(st.st_mtim.tv_sec) + std::chrono::nanoseconds(st.st_mtim.tv_nsec)));
  info.is_dir = S_ISDIR(st.st_mode);
  return info;
}

Error OnClosed(std::string_view op, std::string_view path) {
  return Errorf("{} {}: {}", op, path, W(ErrClosed()));
}

// What a write that took `done` bytes and ended with `st` gives back.
IOResult Written(const Status& st, size_t done) {
  // The count is kept beside the error: a write that fails after 10 bytes gives {10, error}, not
  // {0, error}.
  return {done, st ? std::nullopt : std::optional<Error>(st.error())};
}

// ---- operations on a descriptor; the caller holds the handle's lock ----

// An open file's descriptor and its state under the handle's one lock, so that an operation
// after a close or a clean-up fails cleanly and never touches a descriptor number reused since.
struct LockedFd {
  // kCleanedUp is set by the watcher and kClosed by Close below; operations treat both alike, as
  // closed.
  enum class State { kOpen, kCleanedUp, kClosed };
  std::mutex mu;
  Fd fd;
  State state = State::kOpen;
  std::string path;  // as opened, for messages

  bool open() const { return state == State::kOpen && fd.valid(); }

  IOResult Read(std::span<char> buf) {
    if (!open()) return {0, OnClosed("read", path)};
    // This must come before the read: a read into an empty buffer moves 0 bytes, which the check
    // below would take for the end of the file.
    if (buf.empty()) return {};
    Result<size_t> n = file::Read(fd.get(), buf.data(), buf.size(), path);
    if (!n) return {0, n.error()};
    if (*n == 0) return {0, EndOfFile()};
    return {*n, std::nullopt};
  }

  // Reads until the buffer is full, the file ends or an error comes, without moving the file
  // position. For 8 bytes at offset 6 of a 10-byte file, the first pread gives 4, the next one at
  // offset 10 gives 0, and the result is {4, EOF}.
  IOResult ReadAt(std::span<char> buf, int64_t offset) {
    if (!open()) return {0, OnClosed("read", path)};
    if (offset < 0) return {0, errors::New(fmt::format("readat {}: negative offset", path))};
    size_t done = 0;
    while (done < buf.size()) {
      const ssize_t n = ::pread(fd.get(), buf.data() + done, buf.size() - done,
                                offset + static_cast<int64_t>(done));
      // A signal that arrives before any byte moved is no failure, so the same range is asked for
      // again.
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return {done, NewSystemError("read", path, errno)};
      if (n == 0) return {done, EndOfFile()};
      done += static_cast<size_t>(n);
    }
    return {done, std::nullopt};
  }

  IOResult Write(std::string_view data) {
    if (!open()) return {0, OnClosed("write", path)};
    size_t done = 0;
    // The status first: the count is set by the write, and arguments have no order.
    const Status st = file::WriteAll(fd.get(), data, path, &done);
    return Written(st, done);
  }

  IOResult WriteAt(std::string_view data, int64_t offset) {
    if (!open()) return {0, OnClosed("write", path)};
    if (offset < 0) return {0, errors::New(fmt::format("writeat {}: negative offset", path))};
    size_t done = 0;
    const Status st = file::WriteAllAt(fd.get(), data, offset, path, &done);
    return Written(st, done);
  }

  Result<int64_t> Seek(int64_t offset, Whence whence) {
    if (!open()) return Fail(OnClosed("seek", path));
    // Indexed by the value of Whence, so the order here must follow the enum: kStart 0, kCurrent
    // 1, kEnd 2.
    static constexpr int kWhence[] = {SEEK_SET, SEEK_CUR, SEEK_END};
    const off_t at = ::lseek(fd.get(), offset, kWhence[static_cast<int>(whence)]);
    if (at < 0) return Fail(NewSystemError("seek", path, errno));
    return static_cast<int64_t>(at);
  }

  Result<FileInfo> Stat() {
    if (!open()) return Fail(OnClosed("stat", path));
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) return Fail(NewSystemError("stat", path, errno));
    return InfoOf(path, st);
  }

  Status Close() {
    if (!open()) return Fail(OnClosed("close", path));
    // Set before the descriptor is closed, so the handle counts as closed even when that close
    // reports an error, and a second Close gets ErrClosed.
    state = State::kClosed;
    return fd.Close(path);
  }
};

// ---- the local file system ----

Result<Fd> OpenAt(std::string_view path, int flags, uint32_t perm) {
  auto p = SystemPath(path);
  if (!p) return Fail(NewSystemError("open", std::string(path), EINVAL));
  return file::Open(*p, flags, perm);
}

Status MkdirAt(std::string_view path, uint32_t perm) {
  auto p = SystemPath(path);
  if (!p) return Fail(NewSystemError("mkdir", std::string(path), EINVAL));
  if (::mkdir(p->c_str(), perm) != 0) return Fail(NewSystemError("mkdir", *p, errno));
  return {};
}

// Works from the path upwards: an existing directory ends the recursion, otherwise the parent is
// made first and then the path itself. Parents get the same permission bits as the last directory,
// less the umask.
Status MkdirAllAt(std::string_view path, uint32_t perm) {
  auto p = SystemPath(path);
  if (!p) return Fail(NewSystemError("mkdir", std::string(path), EINVAL));
  struct stat st {};
  // stat follows symbolic links, so a link to a directory counts as the directory. A failure here
  // isn't reported; the mkdir below finds the reason again.
  if (::stat(p->c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return {};
    return Fail(NewSystemError("mkdir", *p, ENOTDIR));
  }
  // Make the parent first.
  size_t end = p->size();
  while (end > 0 && (*p)[end - 1] == '/') --end;
  // For "/a/b/c/" the trailing slash is dropped (end 6), start moves back to 5, where "c" begins,
  // and the parent is the first 4 characters, "/a/b".
  size_t start = end;
  while (start > 0 && (*p)[start - 1] != '/') --start;
  // A start of 0 means a relative name with no parent, and 1 means the parent is the root; neither
  // needs making.
  if (start > 1) {
    if (auto st2 = MkdirAllAt(std::string_view(*p).substr(0, start - 1), perm); !st2) return st2;
  }
  if (::mkdir(p->c_str(), perm) != 0) {
    // Saved at once, because the lstat below may overwrite errno.
    const int err = errno;
    // It may have appeared meanwhile.
    if (::lstat(p->c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return {};
    return Fail(NewSystemError("mkdir", *p, err));
  }
  return {};
}

// Tries the path as a file and then as an empty directory, which avoids a separate stat whose
// answer could be out of date by the time of the removal.
Status RemoveAt(std::string_view path) {
  auto p = SystemPath(path);
  if (!p) return Fail(NewSystemError("remove", std::string(path), EINVAL));
  if (::unlink(p->c_str()) == 0) return {};
  const int unlink_err = errno;
  if (::rmdir(p->c_str()) == 0) return {};
  // ENOTDIR from rmdir means no directory is there, so the unlink error is the useful one. For a
  // directory with entries, rmdir says ENOTEMPTY, and that is reported instead of unlink's
  // complaint about directories.
  const int rmdir_err = errno;
  // Report what fits the kind of thing that is there.
  return Fail(NewSystemError("remove", *p, rmdir_err != ENOTDIR ? rmdir_err : unlink_err));
}

Status RenameAt(std::string_view from, std::string_view to) {
  auto f = SystemPath(from);
  auto t = SystemPath(to);
  // A rename error carries both names in the place of the single path, so it reads "rename <from>
  // <to>: <reason>".
  const std::string both = fmt::format("{} {}", from, to);
  if (!f || !t) return Fail(NewSystemError("rename", both, EINVAL));
  if (::rename(f->c_str(), t->c_str()) != 0) return Fail(NewSystemError("rename", both, errno));
  return {};
}

// Follows symbolic links, so the size, mode and time are those of the target, while the name is
// taken from the path asked for.
Result<FileInfo> StatAt(std::string_view path) {
  auto p = SystemPath(path);
  if (!p) return Fail(NewSystemError("stat", std::string(path), EINVAL));
  struct stat st {};
  if (::stat(p->c_str(), &st) != 0) return Fail(NewSystemError("stat", *p, errno));
  return InfoOf(*p, st);
}

Result<std::vector<std::string>> GlobAt(std::string_view pattern) {
  auto p = SystemPath(pattern);
  // A pattern with a NUL can match no file, so the answer is an empty list rather than an error.
  if (!p) return std::vector<std::string>{};
  glob_t g{};
  const int rc = ::glob(p->c_str(), 0, nullptr, &g);
  // The matches are copied out because globfree releases the strings that gl_pathv points to.
  std::vector<std::string> out;
  for (size_t i = 0; i < g.gl_pathc; ++i) out.emplace_back(g.gl_pathv[i]);
  ::globfree(&g);
  // Only running out of memory is an error. A pattern without matches also gives a nonzero code,
  // but there the empty list is the right answer.
  if (rc == GLOB_NOSPACE) return Fail(errors::New("glob: out of memory"));
  return out;
}

// A file used directly on its descriptor. Each operation goes through Locked, so the state check
// and the system call in LockedFd happen as one step.
class LocalFile final : public File {
 public:
  LocalFile(Fd fd, std::string path) {
    d_.fd = std::move(fd);
    d_.path = std::move(path);
  }
  Status Close(const CallContext&) override {
    return Locked([&] { return d_.Close(); });
  }
  IOResult Read(const CallContext&, std::span<char> buf) override {
    return Locked([&] { return d_.Read(buf); });
  }
  IOResult ReadAt(const CallContext&, std::span<char> buf, int64_t off) override {
    return Locked([&] { return d_.ReadAt(buf, off); });
  }
  Result<int64_t> Seek(const CallContext&, int64_t off, Whence w) override {
    return Locked([&] { return d_.Seek(off, w); });
  }
  Result<FileInfo> Stat(const CallContext&) override {
    return Locked([&] { return d_.Stat(); });
  }
  IOResult Write(const CallContext&, std::string_view data) override {
    return Locked([&] { return d_.Write(data); });
  }
  IOResult WriteAt(const CallContext&, std::string_view data, int64_t off) override {
    return Locked([&] { return d_.WriteAt(data, off); });
  }

 private:
  template <typename F>
  auto Locked(F f) -> decltype(f()) {
    std::lock_guard lock(d_.mu);
    return f();
  }
  LockedFd d_;
};

class LocalFS final : public FS {
 public:
  Result<Handle> Create(const CallContext&, std::string_view path, const Options&) override {
    // Opened for reading too, so the creator can seek back and read what it wrote. The umask is
    // taken off 0666.
    return OpenHandle(path, O_RDWR | O_CREAT | O_TRUNC, 0666);
  }
  Result<std::vector<std::string>> Glob(const CallContext&, std::string_view pattern,
                                        const Options&) override {
    return GlobAt(pattern);
  }
  Status Mkdir(const CallContext&, std::string_view path, const Options& opts) override {
    return MkdirAt(path, PermOf(opts));
  }
  Status MkdirAll(const CallContext&, std::string_view path, const Options& opts) override {
    return MkdirAllAt(path, PermOf(opts));
  }
  Result<Handle> Open(const CallContext&, std::string_view path, const Options&) override {
    return OpenHandle(path, O_RDONLY, 0);
  }
  Result<Handle> OpenFile(const CallContext&, std::string_view path, int flags, uint32_t perm,
                          const Options&) override {
    return OpenHandle(path, flags, perm);
  }
  Status Remove(const CallContext&, std::string_view path, const Options&) override {
    return RemoveAt(path);
  }
  Status Rename(const CallContext&, std::string_view from, std::string_view to,
                const Options&) override {
    return RenameAt(from, to);
  }
  Result<FileInfo> Stat(const CallContext&, std::string_view path, const Options&) override {
    return StatAt(path);
  }

 private:
  // Shared by Create, Open and OpenFile, which differ only in flags and permission bits. The
  // LocalFile takes over the descriptor, and the last copy of the Handle to go releases it.
  static Result<Handle> OpenHandle(std::string_view path, int flags, uint32_t perm) {
    Result<Fd> fd = OpenAt(path, flags, perm);
    if (!fd) return Fail(fd.error());
    return Handle(std::string(path),
                  std::make_shared<LocalFile>(*std::move(fd), std::string(path)));
  }
};

// ---- the local-blob file system ----

// A writable local-blob file: its private directory and the temporary file in it that takes
// the writes, and what its watcher needs. The watcher shares it, so it outlives the handle.
// The file's descriptor is the handle's (d); the file goes before its directory.
struct BlobState {
  // The body needs this->file because the plain name means the parameter, which has already been
  // moved from. Taking the descriptor out leaves the member with the path and the duty to remove
  // the file.
  BlobState(TemporaryDir dir, TemporaryFile file) : dir(std::move(dir)), file(std::move(file)) {
    d.fd = std::move(this->file.fd());
    d.path = this->file.path();
  }

  // Members are destroyed in reverse order, so the directory has to be declared before the file
  // that lies in it.
  TemporaryDir dir;
  TemporaryFile file;
  LockedFd d;  // the temporary file, open for writing; d.mu guards all below
  std::condition_variable cv;
  bool closed = false;   // Close has run, whatever its outcome
  bool cleaned = false;  // the watcher removed the temporary file and its directory
};

// How often the watcher looks at a context that has no deadline (cancellation has no signal).
constexpr auto kContextPoll = std::chrono::milliseconds(50);

// Runs on its own thread and is what removes the temporary file once the handle exists. It sleeps
// until Close has run or the context has ended, then closes, unlinks and removes the directory
// while holding the lock, so no handle operation can fall between these steps.
void Watch(std::shared_ptr<BlobState> st, CallContext ctx) {
  std::unique_lock lock(st->d.mu);
  while (!st->closed && !ctx.Err()) {
    // The wait is the poll interval or the time left to the deadline, whichever is shorter: a
    // deadline 20 ms away gives 20 ms, one already past gives 0. wait_for releases the lock
    // meanwhile, so reads and writes go on.
    auto wait = std::chrono::duration_cast<std::chrono::system_clock::duration>(kContextPoll);
    if (auto deadline = ctx.deadline()) {
      wait = std::min(wait, std::max(*deadline - std::chrono::system_clock::now(),
                                     std::chrono::system_clock::duration::zero()));
    }
    st->cv.wait_for(lock, wait);
  }
  // Holds the first failure only, for a single log entry; later steps still run.
  std::optional<Error> err;
  const std::string q = Quote(st->file.path());
  if (Status closed = st->d.fd.Close(st->file.path()); !closed) {
    err = errors::Newf(
        "closing temp file {} made by localblob Create because context is finished: {}", q,
        W(closed.error()));
  }
  // After this, a read or write on the handle fails with ErrClosed instead of reaching the
  // released descriptor.
  st->d.state = LockedFd::State::kCleanedUp;
  // The removal stands in the initializer, so it runs even after an earlier error; the condition
  // only decides whether its own error is kept. The directory step below works the same way.
  if (Status removed = st->file.Unlink(); !err && !removed) {
    err = errors::Newf(
        "removing temp file {} made by localblob Create because context is finished: {}", q,
        W(removed.error()));
  }
  if (Status removed = st->dir.Remove(); !err && !removed) {
    err = errors::Newf(
        "removing directory that contained temp file {} made by localblob Create because context "
        "is finished: {}",
        q, W(removed.error()));
  }
  if (err) log::Errorf("cleaning up temp directory and file: {}", *err);
  // Set even when a step failed, since Close waits for this flag and would otherwise never return.
  st->cleaned = true;
  st->cv.notify_all();
}

// A writable handle over the temporary file of destination `name`. (A readable one is a
// LocalFile.)
class LocalBlobFile final : public File {
 public:
  LocalBlobFile(std::shared_ptr<BlobState> st, std::string name)
      : name_(std::move(name)), st_(std::move(st)) {}

  Status Close(const CallContext& ctx) override;
  IOResult Read(const CallContext&, std::span<char> buf) override {
    return Locked([&] { return st_->d.Read(buf); });
  }
  IOResult ReadAt(const CallContext&, std::span<char> buf, int64_t off) override {
    return Locked([&] { return st_->d.ReadAt(buf, off); });
  }
  Result<int64_t> Seek(const CallContext&, int64_t, Whence) override {
    // The position belongs to the temporary file and the destination doesn't have the content yet,
    // so Seek is refused in any state, even after a close.
    return Fail(errors::New("localblob cannot seek within non-readable file"));
  }
  Result<FileInfo> Stat(const CallContext&) override {
    return Fail(errors::New("localblob cannot Stat a writable file"));
  }
  IOResult Write(const CallContext&, std::string_view data) override {
    return Locked([&] { return st_->d.Write(data); });
  }
  IOResult WriteAt(const CallContext&, std::string_view data, int64_t off) override {
    return Locked([&] { return st_->d.WriteAt(data, off); });
  }

 private:
  template <typename F>
  auto Locked(F f) -> decltype(f()) {
    // This is the lock the watcher holds during its clean-up, so an operation runs either wholly
    // before it or wholly after it.
    std::lock_guard lock(st_->d.mu);
    return f();
  }
  Status PutInPlace();

  const std::string name_;  // the destination
  std::shared_ptr<BlobState> st_;
};

// Copies the content without holding the lock, then hands the clean-up to the watcher and returns
// the outcome of the copy. A second Close fails to open the removed temporary file and returns
// that error without waiting for the watcher again.
Status LocalBlobFile::Close(const CallContext&) {
  Status put = PutInPlace();
  if (!put) AwaitInterruptEnd();  // the handler may have removed the temporary file
  // The temporary file and its directory go whether or not the content got into place: a
  // failed close has nothing to retry with, and the copy would stay behind. The watcher
  // removes them; wait for it.
  std::unique_lock lock(st_->d.mu);
  // Changed under the lock and followed by a notify, so the watcher wakes now rather than at the
  // end of its poll interval.
  st_->closed = true;
  st_->cv.notify_all();
  // wait checks the flag first, so it returns at once when the context ended earlier and the
  // clean-up is already done.
  st_->cv.wait(lock, [&] { return st_->cleaned; });
  return put;
}

// Copies the temporary file into the destination in a fixed order: open the source, make the
// parents, open the destination, copy. If the context has ended and the source is gone, the first
// step fails and an existing destination keeps its content.
Status LocalBlobFile::PutInPlace() {
  // Read without the lock, which is fine because the path is set in the constructor and doesn't
  // change afterwards.
  const std::string temp = st_->d.path;
  // A fresh descriptor starts at offset 0, whereas the handle's own stands wherever the last write
  // left it.
  Result<Fd> reader = file::Open(temp, O_RDONLY);
  if (!reader) {
    return Fail(errors::Newf("opening temp file for reading: {}", W(reader.error())));
  }
  // A failed close of the source is only logged: all its bytes have been read or the copy has
  // already failed, so the result stays the same.
  const auto close_reader = [&] {
    if (Status closed = reader->Close(temp); !closed) {
      log::Errorf("Closing temp file opened for reading: {}", closed.error());
    }
  };

  if (auto st = MkdirAllAt(DirName(name_), 0755); !st) {
    close_reader();
    return Fail(
        errors::Newf("creating any parent dirs needed for {}: {}", Quote(name_), W(st.error())));
  }

  // The destination itself, so that what the path names gets the content: a symbolic link's
  // target, a FIFO's reader, a file in a directory the user may not write.
  Result<Fd> dst = OpenAt(name_, O_RDWR | O_CREAT | O_TRUNC | O_NOCTTY, 0666);
  // O_TRUNC has emptied an existing destination by now, before the first byte is copied. O_NOCTTY
  // keeps a terminal named as the destination from becoming the controlling terminal of the
  // process.
  if (!dst) {
    close_reader();
    return Fail(errors::Newf("opening destination file for writing: {}", W(dst.error())));
  }

  // The close of the destination counts towards the result, since some file systems report a
  // failed write only then.
  Status copied = WithClose(
      "dst", [&] { return dst->Close(name_); },
      [&]() -> Status {
        // The total over all chunks, for the error text. With full reads, 150,000 bytes go as
        // 65,536, 65,536 and 18,928, and a read of 0 ends the loop.
        int64_t written = 0;
        char buf[64 * 1024];
        for (;;) {
          Result<size_t> n = file::Read(reader->get(), buf, sizeof buf, temp);
          // Read and write failures share this variable, so both end in the same message with the
          // byte count.
          std::optional<Error> err;
          if (!n) err = n.error();
          if (!err) {
            size_t went = 0;
            Status st = file::WriteAll(dst->get(), std::string_view(buf, *n), name_, &went);
            // Added before the status is looked at, so the bytes of a partly written chunk are
            // counted too.
            written += static_cast<int64_t>(went);
            if (!st) err = st.error();
          }
          if (err) {
            return Fail(errors::Newf("copying temp file to destination file ({} bytes written): {}",
                                     written, W(*err)));
          }
          if (*n == 0) return {};
        }
      });
  close_reader();
  return copied;
}

// Strips the blob prefix from each path and then uses the same helpers as LocalFS. Only Create
// differs in substance: its handle writes to a temporary file, and the destination isn't touched
// before Close.
class LocalBlobFS final : public FS {
 public:
  Result<Handle> Create(const CallContext& ctx, std::string_view path, const Options&) override {
    const std::string name = LocalBlobPath(path);
    const std::string before = CleanPath(JoinPath(TempDir(), "localblob"));
    Result<TemporaryDir> dir = TemporaryDir::Create({.before = before});
    if (!dir) {
      // Keeps the errno but names the pattern of the directory instead of one random attempt.
      const int err = dir.error().As<SystemError>()->errno_value();
      return Fail(errors::Newf("creating temp dir: {}",
                               W(NewSystemError("mkdirtemp", before + "XXXXXX", err))));
    }
    // The file keeps the last element of the destination's name; the directory of its own prevents
    // clashes between two writers of the same name.
    const std::string temp = CleanPath(JoinPath(dir->path(), BaseName(name)));
    // Like the content, the private directory goes when the file cannot be made in it.
    Result<TemporaryFile> file = SystemPath(temp) ? TemporaryFile::CreateNamed(temp, 0600)
                                                  : Fail(NewSystemError("open", temp, EINVAL));
    if (!file) return Fail(errors::Newf("opening temp file: {}", W(file.error())));
    auto st = std::make_shared<BlobState>(*std::move(dir), *std::move(file));
    // The lambda holds its own copies of the state and the context, because the thread goes on
    // after Create has returned.
    Result<base::thread::Thread> watcher = base::thread::Start([st, ctx] { Watch(st, ctx); });
    // Without it nothing would remove the temporary file and its directory: they go now, with
    // `st`.
    if (!watcher) return Fail(errors::Newf("starting temp file watcher: {}", W(watcher.error())));
    // Nobody joins the thread; Close meets it through the closed and cleaned flags instead.
    watcher->detach();
    return Handle(name, std::make_shared<LocalBlobFile>(st, name));
  }
  Result<std::vector<std::string>> Glob(const CallContext&, std::string_view pattern,
                                        const Options&) override {
    return GlobAt(CleanPath(JoinPath(LocalBlobPath(pattern), "*")));
  }
  Status Mkdir(const CallContext&, std::string_view path, const Options& opts) override {
    return MkdirAt(LocalBlobPath(path), PermOf(opts));
  }
  Status MkdirAll(const CallContext&, std::string_view path, const Options& opts) override {
    return MkdirAllAt(LocalBlobPath(path), PermOf(opts));
  }
  Result<Handle> Open(const CallContext&, std::string_view path, const Options&) override {
    const std::string name = LocalBlobPath(path);
    // Reading needs no temporary copy, so the destination is opened directly and served by a
    // LocalFile, which can also seek and stat.
    Result<Fd> fd = OpenAt(name, O_RDONLY, 0);
    if (!fd) return Fail(fd.error());
    return Handle(std::string(path), std::make_shared<LocalFile>(*std::move(fd), name));
  }
  Result<Handle> OpenFile(const CallContext&, std::string_view, int, uint32_t,
                          const Options&) override {
    return Fail(errors::New("localblob: OpenFile is not supported on GCS"));
  }
  Status Remove(const CallContext&, std::string_view path, const Options&) override {
    return RemoveAt(LocalBlobPath(path));
  }
  Status Rename(const CallContext&, std::string_view from, std::string_view to,
                const Options&) override {
    return RenameAt(LocalBlobPath(from), LocalBlobPath(to));
  }
  Result<FileInfo> Stat(const CallContext&, std::string_view path, const Options&) override {
    return StatAt(LocalBlobPath(path));
  }
};

// ---- registries ----

struct Registry {
  // The transparent comparison lets Lookup search with a string_view without building a string.
  // The pointers aren't owned.
  std::map<std::string, FS*, std::less<>> systems;
  std::vector<std::pair<std::string, FS*>> prefixes;
  std::set<std::string, std::less<>> without_implementation;
};

// Built on the first call, which C++ guards against concurrent callers, and never deleted. Later
// calls only read it, so lookups need no lock.
const Registry& Systems() {
  static const Registry* const r = [] {
    static LocalFS local;
    static LocalBlobFS blob;
    auto* reg = new Registry;
    reg->systems = {{"default", &local}, {"localblob", &blob}};
    reg->prefixes = {{"file:///", &blob}};
    reg->without_implementation = {"gcs"};
    return reg;
  }();
  return *r;
}

// Filled before main, never changed.
[[maybe_unused]] const bool kRegistered = (Systems(), true);

// Holds copies of the context and the handle, so it keeps the file alive even after the Handle it
// was made from is gone.
class HandleIO final : public IO {
 public:
  HandleIO(CallContext ctx, Handle h) : ctx_(std::move(ctx)), h_(std::move(h)) {}
  Status Close() override { return h_.Close(ctx_); }
  IOResult Read(std::span<char> buf) override { return h_.Read(ctx_, buf); }
  IOResult ReadAt(std::span<char> buf, int64_t off) override { return h_.ReadAt(ctx_, buf, off); }
  Result<int64_t> Seek(int64_t off, Whence w) override { return h_.Seek(ctx_, off, w); }
  Result<FileInfo> Stat() override { return h_.Stat(ctx_); }
  IOResult Write(std::string_view data) override { return h_.Write(ctx_, data); }
  IOResult WriteAt(std::string_view data, int64_t off) override {
    return h_.WriteAt(ctx_, data, off);
  }

 private:
  CallContext ctx_;
  Handle h_;
};

}  // namespace

const Error& EndOfFile() {
  // Created on first use, so it is ready even for code that runs before main, and every caller
  // gets the same object.
  static const Error e = errors::New("EOF");
  return e;
}

const Error& ErrClosed() {
  static const Error e = errors::New("file already closed");
  return e;
}

std::unique_ptr<vfs::IO> Handle::IO(const CallContext& ctx) const {
  return std::make_unique<HandleIO>(ctx, *this);
}

FS* Lookup(std::string_view name) {
  const auto& systems = Systems().systems;
  auto it = systems.find(name);
  return it == systems.end() ? nullptr : it->second;
}

// The first path element must equal a registered name: "/localblob/a" gives "localblob" and its
// file system, while "/tmp/x" gives "tmp", which isn't registered, and falls through to the
// default.
FS& ForPath(std::string_view path) {
  const Registry& r = Systems();
  // The root alone has no first element to look up.
  if (path != "/" && path.starts_with('/')) {
    std::string_view name = path.substr(1);
    name = name.substr(0, name.find('/'));
    if (FS* fs = Lookup(name)) return *fs;
    // A known but unavailable name is only logged; the path is still served by the local disk.
    if (r.without_implementation.contains(name)) {
      log::Errorf(
          "Attempted to load {} which is a well known file system {}, but the implementation was "
          "not compiled in. "
          "Please install the handler associated with that system in your main, or continue on if "
          "you're "
          "intentionally testing this behavior.",
          Quote(path), Quote(name));
    }
  } else {
    // The first matching prefix wins, so a longer prefix would have to stand before a shorter one
    // that it begins with.
    for (const auto& [prefix, fs] : r.prefixes) {
      if (path.starts_with(prefix)) return *fs;
    }
  }
  // Dereferenced without a check because Systems() always registers "default".
  return *Lookup("default");
}

Result<Handle> Create(const CallContext& ctx, std::string_view path, const Options& opts) {
  return ForPath(path).Create(ctx, path, opts);
}

Status WithClose(std::string_view name, const std::function<Status()>& close,
                 const std::function<Status()>& step) {
  Status done = step();
  // Runs whether or not the step succeeded, so a failed step can't leave the resource open.
  Status closed = close();
  // With a clean close the step's own status, good or bad, goes back unchanged.
  if (closed) return done;
  if (!done) {
    return Fail(errors::Newf("closing {}: {}, while propagating error: {}", name, closed.error(),
                             W(done.error())));
  }
  return Fail(errors::Newf("closing {}: {}", name, W(closed.error())));
}

std::string LocalBlobPath(std::string_view path) {
  if (path.starts_with("file:///")) return std::string(path.substr(7));
  // "/localblob" has 10 characters, so "/localblob/a/b" becomes "/a/b", and the bare prefix
  // becomes an empty path.
  if (path.starts_with("/localblob")) return std::string(path.substr(10));
  return std::string(path);
}

}  // namespace vexlo::base::vfs
