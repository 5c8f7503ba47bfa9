// The file work of the commands, as flat functions over the operating system: read a regular
// file, read a list file (or any stream) as lines, replace a file atomically, make directories,
// walk a directory, clean a path lexically, and own a descriptor.
//
//   auto text = file::ReadRegularFile(path);       // a FIFO or device is an error, never a wait
//   if (!text) return Fail(text.error());          // "open /x: no such file or directory"
//   if (auto st = file::WriteFileAtomic(path, *text, {}); !st) return st;
//
// Every failed system call is reported in one form, "<op> <path>: <reason>", the reason being
// the C library's message with its first letter in lower case. Such an error can be
// inspected as SystemError (the operation, the path and the errno value).
//
// The pluggable file systems that the compatibility report is written through ("default",
// "localblob") are a module of their own, base/vfs.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/errors/errors.h"

namespace vexlo::base::file {

class ReportWindow;

// ---- the text of a failed system call ----

// The C library's message for `err`, first letter in lower case ("no such file or directory").
std::string ErrnoText(int err);

// The error of a failed system call: "<op> <path>: <ErrnoText(errno)>". `path` may name two
// paths, as for a rename ("<from> <to>").
class SystemError final : public errors::ErrorNode {
 public:
  SystemError(std::string op, std::string path, int err)
      : op_(std::move(op)), path_(std::move(path)), errno_(err) {}
  std::string Message() const override;
  const std::string& op() const { return op_; }
  const std::string& path() const { return path_; }
  int errno_value() const { return errno_; }

 private:
  std::string op_;
  std::string path_;
  int errno_;
};
Error NewSystemError(std::string op, std::string path, int err);

// ---- descriptors ----

// Owns one open descriptor and closes it when it goes; a close there ignores its result,
// which is right for files that were only read. Close() reports it, for files written.
class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  Fd(Fd&& o) noexcept : fd_(o.Release()) {}
  Fd& operator=(Fd&& o) noexcept;
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd();

  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  // Gives the descriptor up without closing it.
  int Release();
  // Closes the descriptor ("close <path>: ..." when the system refuses); it is gone either way.
  Status Close(const std::string& path);

 private:
  int fd_ = -1;
};

// Opens `path` with the system's open `flags` (O_CLOEXEC is added) and, for a file it
// creates, the permission bits `mode` before the file-creation mask. Error: "open <path>: ...".
Result<Fd> Open(const std::string& path, int flags, mode_t mode = 0);

// Reads up to `n` bytes, retrying when a signal interrupts; 0 at the end of the file.
Result<size_t> Read(int fd, char* buf, size_t n, const std::string& path);

// Writes all of `data`, retrying short writes and interruptions. A non-blocking descriptor
// that takes nothing now (EAGAIN) is waited for (poll) until it takes more, as a blocking one
// would be; a write that takes nothing at all is an error ("write <path>: input/output
// error"), never a loop. `written`, when given, receives how many bytes went, on a failure
// too. Error: "write <path>: ...".
Status WriteAll(int fd, std::string_view data, const std::string& path, size_t* written = nullptr);

// WriteAll with pwrite(2), from `offset` on: the descriptor's own position stays where it is.
Status WriteAllAt(int fd, std::string_view data, int64_t offset, const std::string& path,
                  size_t* written = nullptr);

// Reads from where the descriptor stands to the end of the file.
Result<std::string> ReadAll(int fd, const std::string& path);

// ---- reading ----

// Opens `path` for reading without waiting: a FIFO without a writer does not hold the opener.
// Error: "open <path>: ...".
Result<Fd> OpenForReading(const std::string& path);

// The cause for a file that is not a regular file ("not a regular file").
const Error& ErrNotRegular();

// Opens the regular file at `path` for reading (blocking reads from then on) and gives its
// size. Errors: "open <path>: ...", "stat <path>: ...", and ErrNotRegular() itself for
// anything else (a directory, a FIFO, a socket, a device).
struct RegularFile {
  Fd fd;
  int64_t size = 0;
};
Result<RegularFile> OpenRegularFile(const std::string& path);

// The cause for a file longer than its reader takes ("larger than the limit").
const Error& ErrTooLarge();

// The content of the open file, which must be a regular file, when it holds at most `limit`
// bytes (no more than that and one byte are read). Errors: "stat <path>: ...", "read <path>: is
// a directory", "read <path>: not a regular file", "read <path>: larger than the limit" (with
// ErrTooLarge() as the cause), "read <path>: ...".
Result<std::string> ReadRegular(const Fd& fd, const std::string& path, size_t limit = SIZE_MAX);

// The content of the regular file at `path`: OpenForReading, then ReadRegular. `not_found` is
// set when the path does not exist.
Result<std::string> ReadRegularFile(const std::string& path, bool* not_found = nullptr,
                                    size_t limit = SIZE_MAX);

// The largest line, with its line feed, that ReaderToLines accepts.
inline constexpr size_t kMaxLineBuffer = 65536;

// Reads `in` to its end and returns its lines: split at line feeds, one carriage return before
// the line end dropped, nothing else changed. A last line without a line feed counts; a
// stream ending in a line feed has no empty line after it. With `skip_empty`, empty lines are
// left out. A read error or a line that does not fit the 64 KiB buffer fails the whole read.
Result<std::vector<std::string>> ReaderToLines(std::istream& in, bool skip_empty);

// The items of a list file: its lines, empty lines left out, a carriage return before a line
// end dropped (see ReaderToLines). The file is opened as it is (a pipe or FIFO is fine: it is
// read to its end). Errors: "opening list file \"<path>\": open <path>: ..." (the system error
// kept as the cause) and "reading list file \"<path>\": <text>" (the text of the read or line
// error only).
Result<std::vector<std::string>> ReadListFile(const std::string& path);

// The command's arguments followed by the items of the list file `path` (ReadListFile), or the
// arguments alone when `path` is empty; the list file's errors are ReadListFile's.
Result<std::vector<std::string>> ArgsThenListFile(std::vector<std::string> args,
                                                  const std::string& path);

// ---- writing ----

struct WriteOptions {
  // The new file's permission bits, before the file-creation mask.
  mode_t mode = 0600;
  // A symbolic link at the path: true writes the file it points to (the link stays), false
  // refuses it with "open <path>: too many levels of symbolic links".
  bool follow_links = true;
  // A file that is replaced gives its permission bits to the new one (`mode` is then unused).
  bool keep_mode = false;
  // A window (interrupt_cleanup.h) opened just before the rename and left open, for the caller
  // to report the file in (its Report) and close; the rename is its step. None: no window.
  ReportWindow* report = nullptr;
};

// Replaces the file at `path` with `content`: writes a new file beside the target (".<name>.tmp"
// and a random suffix), syncs it, closes it and renames it over the target, so that readers
// see the old file or the new one, never a part. On every failure the new file is removed and
// the old one stays; a signal that ends the process meanwhile removes it too
// (see interrupt_cleanup.h). The new file is locked (flock) while it lives, so that
// RemoveAtomicWriteLeftovers leaves it alone. Errors: "create temporary file in <dir>: ...",
// "lock <tmp>: ...", "chmod <tmp>: ...", "write <tmp>: ...", "sync <tmp>: ...",
// "close <tmp>: ...", "rename <tmp> <target>: ...".
Status WriteFileAtomic(const std::string& path, std::string_view content, const WriteOptions& opts);

// Removes the new files that atomic writes of `path` left beside it (".<name>.tmp" and any
// suffix): those of writes that ended before their rename. A write under way at that moment,
// in this process or another, keeps its new file (it holds the file's lock), and a file this
// sweep cannot open and lock stays. The directory missing is fine. Errors: "open <dir>: ...",
// "remove <file>: ...".
Status RemoveAtomicWriteLeftovers(const std::string& path);

// Tests only: `hook` runs with the path of an atomic write's new file once it exists
// (kCreated), and again once its writer holds its lock (kLocked), before anything is written to
// it (nullptr: none).
enum class TempStage { kCreated, kLocked };
void SetTempHookForTest(void (*hook)(TempStage stage, const std::string& tmp));

// The path a write through `path` lands on: `path` itself, or, when it is a symbolic link,
// the file at the end of its chain of links (which need not exist yet). Relative link
// targets are taken from the directory of the link.
Result<std::string> ResolveLinks(const std::string& path);

// ---- directories ----

// Creates `path` and its missing parents with `mode` (before the file-creation mask). An
// existing directory is fine; anything else there is "mkdir <path>: not a directory".
Status MkdirAll(const std::string& path, mode_t mode);

// True when `path` exists and is not a directory (symbolic links followed).
bool ExistsNotDir(const std::string& path);

struct WalkOptions {
  // Enter directories below the root; without it they go to `skipped_dir`.
  bool recursive = true;
  // Each directory below the root that is not entered.
  std::function<void(const std::string&)> skipped_dir;
};

// Walks `root`: the path itself and what lies below it, depth first, each directory's entries
// in byte order, every child path cleaned. `visit` gets every entry that is not a directory
// (a symbolic link is an entry: it is never followed). The first error ends the walk:
// "lstat <path>: ...", "open <dir>: ...", "readdirent <dir>: ...".
Status Walk(const std::string& root, const std::function<void(const std::string&)>& visit,
            const WalkOptions& opts = {});

// The same walk, an entry at a time, for a reader that takes entries as it goes:
//
//   Walker w(root);
//   for (;;) {
//     Result<std::optional<std::string>> entry = w.Next();
//     if (!entry) ...            // the error that ends the walk, as Walk gives it
//     if (!*entry) break;        // the end
//     Use(**entry);
//   }
class Walker {
 public:
  explicit Walker(std::string root, WalkOptions opts = {});

  // The next entry that is not a directory, nothing at the end, or the error that ends the
  // walk; after an error or the end, nothing.
  Result<std::optional<std::string>> Next();

 private:
  // A directory being read: its path, its names, and how many of them have been taken.
  struct Dir {
    std::string path;
    std::vector<std::string> names;
    size_t next = 0;
  };
  // Looks at `path`: the entry itself when it is not a directory, else nothing, and a
  // directory to be read goes on the stack.
  Result<std::optional<std::string>> Enter(std::string path, bool is_root);

  std::string root_;
  WalkOptions opts_;
  bool started_ = false;
  bool ended_ = false;
  std::vector<Dir> dirs_;  // the directories being read, the deepest last
};

// ---- paths ----

// The working directory: $PWD when it is absolute and names the working directory (so a path
// through a symbolic link stays as the user's shell has it), else the path the system
// reports, links resolved. Error: "getwd: <reason>".
Result<std::string> WorkingDirectory();

// The directory of temporary files: TMPDIR when it is set and not empty, else /tmp.
std::string TempDir();

// The default of a download's target-directory flag, fixed when the command is built (that
// is when the program starts): the working directory (WorkingDirectory), or, when it cannot
// be read, "." and a notice for its caller to put on standard error (this module writes to no
// stream).
struct TargetDirectory {
  std::string dir{};
  std::string notice{};  // empty when the working directory was read
};
TargetDirectory TargetDirectoryDefault();

// The shortest path with the same meaning, lexically: repeated and trailing slashes, "."
// elements and ".." after a name are dropped; ".." stays at the start of a relative path and
// is dropped at the root. An empty path is ".".
std::string CleanPath(std::string_view path);

// `name` in the directory `dir`, joined as the system joins them: one slash between the two
// (none added after a slash that `dir` ends in), nothing else changed, so that the path names
// what the system would find there ("./out" and "f" give "./out/f"). An empty side gives the
// other. CleanPath(JoinPath(a, b)) is the lexical join of two paths.
std::string JoinPath(std::string_view dir, std::string_view name);

// The last element of `path`, its trailing slashes dropped: "/" for a path of slashes only,
// "." for an empty path.
std::string BaseName(std::string_view path);

// All of `path` but its last element (what follows its last slash), cleaned (CleanPath): "."
// for a path without a slash.
std::string DirName(std::string_view path);

}  // namespace vexlo::base::file
