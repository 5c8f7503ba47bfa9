#include "base/file/file.h"

#include <dirent.h>
#include <fcntl.h>
#include <fmt/core.h>
#include <poll.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <sstream>
#include <utility>

#include "base/file/interrupt_cleanup.h"
#include "base/file/temporary_file.h"
#include "base/text/strutils/strutils.h"

namespace vexlo::base::file {
namespace {

// Sizes of the read buffer and of the list of symbolic links followed (the system's own limit).
constexpr size_t kReadBuffer = 64 * 1024;
constexpr int kMaxLinks = 40;

// The directory part of `path` with its slash ("" for a bare name), and the last element.
std::pair<std::string, std::string> SplitDir(const std::string& path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return {"", path};
  return {path.substr(0, slash + 1), path.substr(slash + 1)};
}

void (*g_temp_hook)(TempStage stage, const std::string& tmp) = nullptr;

// The start of the names of the new files beside `name`.
std::string TempPrefix(const std::string& name) { return "." + name + ".tmp"; }

// Whether `path` names the file open as `fd`.
bool Names(const std::string& path, int fd) {
  struct stat named {
  }, open{};
  return ::lstat(path.c_str(), &named) == 0 && ::fstat(fd, &open) == 0 &&
         named.st_dev == open.st_dev && named.st_ino == open.st_ino;
}

// Locks `fd` (flock) for this process's open file, waiting for another holder to let go.
bool Lock(int fd, int how) {
  while (::flock(fd, how) != 0) {
    if (errno != EINTR) return false;
  }
  return true;
}

// A new file of an atomic write and the sweep of leftovers (RemoveAtomicWriteLeftovers) meet
// through an flock on the new file, which its writer holds from just after the file is made
// until it is renamed or removed. The sweep removes a file only while it holds that lock itself
// (taken without waiting, so a live writer's file is skipped) and only when the name still
// names the file it locked. A file can be swept between its creation and its writer's lock:
// the writer then finds, once it holds the lock, that the name no longer names its file, and
// makes another. So a writer that holds the lock of a file its name still names keeps it to
// the end, and a file whose writer has ended is removed.
//
// Creates a new file beside `target`, named ".<name>.tmp" and six random letters and digits,
// never reusing one, locked as above and removed when an interrupt ends the process or the
// file goes out of scope unrenamed. A file swept before its lock is replaced by another, up to
// 100 times.
Result<TemporaryFile> CreateBeside(const std::string& target, mode_t mode) {
  const auto [dir, name] = SplitDir(target);
  const RandomName tmp_name{.before = dir + TempPrefix(name), .random = RandomPart::kAlnum6};
  int err = EEXIST;
  for (int swept = 0; swept < 100; ++swept) {
    Result<TemporaryFile> tmp = TemporaryFile::Create(tmp_name, mode);
    if (!tmp) {
      err = tmp.error().As<SystemError>()->errno_value();
      break;
    }
    if (g_temp_hook != nullptr) g_temp_hook(TempStage::kCreated, tmp->path());
    if (!Lock(tmp->fd().get(), LOCK_EX)) {
      err = errno;
      return Fail(NewSystemError("lock", tmp->path(), err));  // the file goes with `tmp`
    }
    if (Names(tmp->path(), tmp->fd().get())) {
      if (g_temp_hook != nullptr) g_temp_hook(TempStage::kLocked, tmp->path());
      return tmp;
    }
    tmp->Keep();  // swept before it was locked: the name is no longer ours
  }
  return Fail(Errorf("create temporary file in {}: {}", dir.empty() ? "." : dir, ErrnoText(err)));
}

}  // namespace

// ---- the text of a failed system call ----

std::string ErrnoText(int err) {
  std::string text = std::strerror(err);
  if (!text.empty()) text[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(text[0])));
  return text;
}

std::string SystemError::Message() const { return op_ + " " + path_ + ": " + ErrnoText(errno_); }

Error NewSystemError(std::string op, std::string path, int err) {
  return Error(std::make_shared<SystemError>(std::move(op), std::move(path), err));
}

// ---- descriptors ----

Fd& Fd::operator=(Fd&& o) noexcept {
  if (this != &o) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = o.Release();
  }
  return *this;
}

Fd::~Fd() {
  if (fd_ >= 0) ::close(fd_);
}

int Fd::Release() { return std::exchange(fd_, -1); }

Status Fd::Close(const std::string& path) {
  const int fd = Release();
  if (fd >= 0 && ::close(fd) != 0) return Fail(NewSystemError("close", path, errno));
  return {};
}

Result<Fd> Open(const std::string& path, int flags, mode_t mode) {
  const int fd = ::open(path.c_str(), flags | O_CLOEXEC, mode);
  if (fd < 0) return Fail(NewSystemError("open", path, errno));
  return Fd(fd);
}

Result<size_t> Read(int fd, char* buf, size_t n, const std::string& path) {
  for (;;) {
    const ssize_t got = ::read(fd, buf, n);
    if (got >= 0) return static_cast<size_t>(got);
    if (errno != EINTR) return Fail(NewSystemError("read", path, errno));
  }
}

namespace {

// Waits until `fd` can take more; false, with errno set, when the wait itself fails. A
// descriptor in error or hung up counts as ready: the next write reports it.
bool AwaitWritable(int fd) {
  pollfd p{.fd = fd, .events = POLLOUT, .revents = 0};
  for (;;) {
    if (::poll(&p, 1, -1) >= 0) return true;
    if (errno != EINTR) return false;
  }
}

// The loop of WriteAll and WriteAllAt around `put(rest, done)`, one write(2) or pwrite(2) of
// `rest`, the bytes after the first `done`.
template <typename Put>
Status WriteLoop(int fd, std::string_view data, const std::string& path, size_t* written, Put put) {
  size_t done = 0;
  auto end = [&](Status st) {
    if (written != nullptr) *written = done;
    return st;
  };
  while (done < data.size()) {
    const ssize_t n = put(data.substr(done), done);
    if (n < 0) {
      if (errno == EINTR) continue;
      if ((errno == EAGAIN || errno == EWOULDBLOCK) && AwaitWritable(fd)) continue;
      return end(Fail(NewSystemError("write", path, errno)));
    }
    // A write that takes nothing would be tried for ever.
    if (n == 0) return end(Fail(NewSystemError("write", path, EIO)));
    done += static_cast<size_t>(n);
  }
  return end({});
}

}  // namespace

Status WriteAll(int fd, std::string_view data, const std::string& path, size_t* written) {
  return WriteLoop(fd, data, path, written, [fd](std::string_view rest, size_t) {
    return ::write(fd, rest.data(), rest.size());
  });
}

Status WriteAllAt(int fd, std::string_view data, int64_t offset, const std::string& path,
                  size_t* written) {
  return WriteLoop(fd, data, path, written, [fd, offset](std::string_view rest, size_t done) {
    return ::pwrite(fd, rest.data(), rest.size(), offset + static_cast<int64_t>(done));
  });
}

Result<std::string> ReadAll(int fd, const std::string& path) {
  std::string content;
  std::vector<char> buf(kReadBuffer);
  for (;;) {
    Result<size_t> got = Read(fd, buf.data(), buf.size(), path);
    if (!got) return Fail(got.error());
    if (*got == 0) return content;
    content.append(buf.data(), *got);
  }
}

// ---- reading ----

Result<Fd> OpenForReading(const std::string& path) { return Open(path, O_RDONLY | O_NONBLOCK); }

const Error& ErrNotRegular() {
  static const Error e = errors::New("not a regular file");
  return e;
}

Result<RegularFile> OpenRegularFile(const std::string& path) {
  Result<Fd> fd = OpenForReading(path);
  if (!fd) return Fail(fd.error());
  struct stat st {};
  if (::fstat(fd->get(), &st) != 0) return Fail(NewSystemError("stat", path, errno));
  // Reading a FIFO, socket or device could block or never end.
  if (!S_ISREG(st.st_mode)) return Fail(ErrNotRegular());
  if (const int flags = ::fcntl(fd->get(), F_GETFL); flags >= 0) {
    ::fcntl(fd->get(), F_SETFL, flags & ~O_NONBLOCK);
  }
  return RegularFile{.fd = *std::move(fd), .size = st.st_size};
}

const Error& ErrTooLarge() {
  static const Error e = errors::New("larger than the limit");
  return e;
}

Result<std::string> ReadRegular(const Fd& fd, const std::string& path, size_t limit) {
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return Fail(NewSystemError("stat", path, errno));
  if (S_ISDIR(st.st_mode)) return Fail(NewSystemError("read", path, EISDIR));
  if (!S_ISREG(st.st_mode)) return Fail(Errorf("read {}: {}", path, ErrNotRegular()));
  if (limit == SIZE_MAX) return ReadAll(fd.get(), path);
  // The size on record may change while the file is read: the count read decides.
  std::string content;
  std::vector<char> buf(kReadBuffer);
  while (content.size() <= limit) {
    Result<size_t> got =
        Read(fd.get(), buf.data(), std::min(buf.size(), limit + 1 - content.size()), path);
    if (!got) return Fail(got.error());
    if (*got == 0) return content;
    content.append(buf.data(), *got);
  }
  return Fail(Errorf("read {}: {}", path, W(ErrTooLarge())));
}

Result<std::string> ReadRegularFile(const std::string& path, bool* not_found, size_t limit) {
  if (not_found) *not_found = false;
  Result<Fd> fd = OpenForReading(path);
  if (!fd) {
    if (not_found) {
      const auto* sys = fd.error().As<SystemError>();
      *not_found = sys != nullptr && sys->errno_value() == ENOENT;
    }
    return Fail(fd.error());
  }
  return ReadRegular(*fd, path, limit);
}

Result<std::vector<std::string>> ReaderToLines(std::istream& in, bool skip_empty) {
  std::vector<std::string> lines;
  std::string line;
  const auto too_long = [] { return Fail(errors::New("line too long: longer than 65535 bytes")); };
  // A line and its line feed must fit the buffer; a last line must leave room for one.
  auto finish = [&]() -> Status {
    if (line.size() + 1 > kMaxLineBuffer) return too_long();
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (!(skip_empty && line.empty())) lines.push_back(std::move(line));
    line.clear();
    return {};
  };
  char buf[16384];
  while (in) {
    in.read(buf, sizeof buf);
    const std::string_view chunk(buf, static_cast<size_t>(in.gcount()));
    size_t start = 0;
    for (size_t pos; (pos = chunk.find('\n', start)) != std::string_view::npos; start = pos + 1) {
      line.append(chunk.substr(start, pos - start));
      if (auto r = finish(); !r) return Fail(r.error());
    }
    line.append(chunk.substr(start));
    if (line.size() + 1 > kMaxLineBuffer) return too_long();
  }
  if (in.bad()) return Fail(errors::New("read error"));
  if (!line.empty()) {
    if (auto r = finish(); !r) return Fail(r.error());
  }
  return lines;
}

Result<std::vector<std::string>> ReadListFile(const std::string& path) {
  Result<Fd> fd = Open(path, O_RDONLY);
  if (!fd) {
    return Fail(Errorf("opening list file {}: {}", text::Quote(path), W(fd.error())));
  }
  Result<std::string> content = ReadAll(fd->get(), path);
  if (!content) {
    return Fail(Errorf("reading list file {}: {}", text::Quote(path), content.error().message()));
  }
  std::istringstream in(*std::move(content));
  Result<std::vector<std::string>> lines = ReaderToLines(in, /*skip_empty=*/true);
  if (!lines) {
    return Fail(Errorf("reading list file {}: {}", text::Quote(path), lines.error().message()));
  }
  return lines;
}

Result<std::vector<std::string>> ArgsThenListFile(std::vector<std::string> args,
                                                  const std::string& path) {
  if (path.empty()) return args;
  Result<std::vector<std::string>> lines = ReadListFile(path);
  if (!lines) return Fail(lines.error());
  args.insert(args.end(), std::make_move_iterator(lines->begin()),
              std::make_move_iterator(lines->end()));
  return args;
}

// ---- writing ----

Result<std::string> ResolveLinks(const std::string& path) {
  std::string at = path;
  for (int hops = 0; hops < kMaxLinks; ++hops) {
    struct stat st {};
    if (::lstat(at.c_str(), &st) != 0) {
      if (errno == ENOENT) return at;  // the write creates it
      return Fail(NewSystemError("lstat", at, errno));
    }
    if (!S_ISLNK(st.st_mode)) return at;
    std::vector<char> buf(static_cast<size_t>(std::max<off_t>(st.st_size, 255)) + 1);
    const ssize_t n = ::readlink(at.c_str(), buf.data(), buf.size());
    if (n < 0) return Fail(NewSystemError("readlink", at, errno));
    std::string target(buf.data(), static_cast<size_t>(n));
    if (target.empty()) return Fail(NewSystemError("readlink", at, ENOENT));
    at = target.front() == '/' ? target : SplitDir(at).first + target;
  }
  return Fail(NewSystemError("open", path, ELOOP));
}

Status WriteFileAtomic(const std::string& path, std::string_view content,
                       const WriteOptions& opts) {
  std::string target = path;
  if (opts.follow_links) {
    Result<std::string> resolved = ResolveLinks(path);
    if (!resolved) return Fail(resolved.error());
    target = *std::move(resolved);
  } else if (struct stat st{}; ::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
    return Fail(NewSystemError("open", path, ELOOP));
  }

  // The lock stays until the file is renamed or removed, after its descriptor is closed (the
  // two share one open file, and its lock with it): `lock` outlives `created`, which removes
  // the new file on every way out but the rename.
  Fd lock;
  Result<TemporaryFile> created = CreateBeside(target, opts.mode);
  if (!created) return Fail(created.error());
  TemporaryFile& tmp = *created;
  lock = Fd(::dup(tmp.fd().get()));
  if (!lock.valid()) return Fail(NewSystemError("lock", tmp.path(), errno));

  Fd& fd = tmp.fd();
  if (struct stat st{}; opts.keep_mode && ::stat(target.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
                        ::fchmod(fd.get(), st.st_mode & 07777) != 0) {
    return Fail(NewSystemError("chmod", tmp.path(), errno));
  }
  if (Status w = WriteAll(fd.get(), content, tmp.path()); !w) return w;
  if (::fsync(fd.get()) != 0) return Fail(NewSystemError("sync", tmp.path(), errno));
  if (Status c = fd.Close(tmp.path()); !c) return c;
  if (opts.report != nullptr) opts.report->Open();
  return tmp.Rename(target, opts.report);
}

Status RemoveAtomicWriteLeftovers(const std::string& path) {
  const auto [dir, name] = SplitDir(path);
  const std::string prefix = TempPrefix(name);
  DIR* d = ::opendir(dir.empty() ? "." : dir.c_str());
  if (d == nullptr) {
    if (errno == ENOENT) return {};
    return Fail(NewSystemError("open", dir.empty() ? "." : dir, errno));
  }
  std::vector<std::string> leftovers;
  while (const dirent* e = ::readdir(d)) {
    if (std::string_view(e->d_name).starts_with(prefix)) leftovers.push_back(dir + e->d_name);
  }
  ::closedir(d);
  // Only files whose writers have ended: see CreateBeside.
  for (const std::string& f : leftovers) {
    const Fd fd(::open(f.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (!fd.valid() || ::flock(fd.get(), LOCK_EX | LOCK_NB) != 0 || !Names(f, fd.get())) continue;
    if (::unlink(f.c_str()) != 0 && errno != ENOENT)
      return Fail(NewSystemError("remove", f, errno));
  }
  return {};
}

void SetTempHookForTest(void (*hook)(TempStage stage, const std::string& tmp)) {
  g_temp_hook = hook;
}

// ---- directories ----

Status MkdirAll(const std::string& path, mode_t mode) {
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return {};
    return Fail(NewSystemError("mkdir", path, ENOTDIR));
  }
  // Parents first.
  std::string parent = path;
  while (parent.size() > 1 && parent.back() == '/') parent.pop_back();
  if (const size_t slash = parent.rfind('/'); slash != std::string::npos && slash > 0) {
    parent.resize(slash);
    if (Status s = MkdirAll(parent, mode); !s) return s;
  }
  if (::mkdir(path.c_str(), mode) != 0 && errno != EEXIST)
    return Fail(NewSystemError("mkdir", path, errno));
  return {};
}

bool ExistsNotDir(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
}

namespace {

// The names in the directory, "." and ".." left out, in byte order.
Result<std::vector<std::string>> DirNames(const std::string& path) {
  DIR* dir = ::opendir(path.c_str());
  if (dir == nullptr) return Fail(NewSystemError("open", path, errno));
  std::vector<std::string> names;
  errno = 0;
  while (struct dirent* e = ::readdir(dir)) {
    std::string_view name = e->d_name;
    if (name != "." && name != "..") names.emplace_back(name);
    errno = 0;
  }
  const int err = errno;
  ::closedir(dir);
  if (err != 0) return Fail(NewSystemError("readdirent", path, err));
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace

Walker::Walker(std::string root, WalkOptions opts)
    : root_(std::move(root)), opts_(std::move(opts)) {}

Result<std::optional<std::string>> Walker::Enter(std::string path, bool is_root) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return Fail(NewSystemError("lstat", path, errno));
  if (!S_ISDIR(st.st_mode)) return std::optional<std::string>(std::move(path));
  if (!is_root && !opts_.recursive) {
    if (opts_.skipped_dir) opts_.skipped_dir(path);
    return std::optional<std::string>();
  }
  Result<std::vector<std::string>> names = DirNames(path);
  if (!names) return Fail(names.error());
  dirs_.push_back({.path = std::move(path), .names = *std::move(names)});
  return std::optional<std::string>();
}

Result<std::optional<std::string>> Walker::Next() {
  auto end = [this](Error err) -> Result<std::optional<std::string>> {
    ended_ = true;
    dirs_.clear();
    return Fail(std::move(err));
  };
  if (ended_) return std::optional<std::string>();
  if (!started_) {
    started_ = true;
    Result<std::optional<std::string>> entry = Enter(root_, true);
    if (!entry) return end(entry.error());
    if (*entry) return entry;
  }
  while (!dirs_.empty()) {
    Dir& dir = dirs_.back();
    if (dir.next == dir.names.size()) {
      dirs_.pop_back();
      continue;
    }
    Result<std::optional<std::string>> entry =
        Enter(CleanPath(JoinPath(dir.path, dir.names[dir.next++])), false);
    if (!entry) return end(entry.error());
    if (*entry) return entry;
  }
  ended_ = true;
  return std::optional<std::string>();
}

Status Walk(const std::string& root, const std::function<void(const std::string&)>& visit,
            const WalkOptions& opts) {
  Walker walker(root, opts);
  for (;;) {
    Result<std::optional<std::string>> entry = walker.Next();
    if (!entry) return Fail(entry.error());
    if (!*entry) return {};
    visit(**entry);
  }
}

// ---- paths ----

std::string TempDir() {
  const char* dir = std::getenv("TMPDIR");
  return dir != nullptr && dir[0] != '\0' ? dir : "/tmp";
}

Result<std::string> WorkingDirectory() {
  if (const char* pwd = std::getenv("PWD"); pwd != nullptr && pwd[0] == '/') {
    struct stat a {
    }, b{};
    if (::stat(pwd, &a) == 0 && ::stat(".", &b) == 0 && a.st_dev == b.st_dev &&
        a.st_ino == b.st_ino) {
      return std::string(pwd);
    }
  }
  std::vector<char> buf(4096);
  for (;;) {
    if (::getcwd(buf.data(), buf.size()) != nullptr) return std::string(buf.data());
    if (errno != ERANGE) return Fail(Errorf("getwd: {}", ErrnoText(errno)));
    buf.resize(buf.size() * 2);
  }
}

TargetDirectory TargetDirectoryDefault() {
  Result<std::string> wd = WorkingDirectory();
  if (wd) return {.dir = *std::move(wd)};
  return {.dir = ".",
          .notice = fmt::format("Failed to get working directory (pwd): {}\nUsing \".\" as "
                                "target_directory default instead.\n",
                                wd.error().message())};
}

std::string CleanPath(std::string_view path) {
  if (path.empty()) return ".";
  const bool rooted = path.front() == '/';
  std::vector<std::string_view> parts;
  size_t i = 0;
  while (i < path.size()) {
    size_t j = path.find('/', i);
    if (j == std::string_view::npos) j = path.size();
    const std::string_view part = path.substr(i, j - i);
    i = j + 1;
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      if (!parts.empty() && parts.back() != "..") {
        parts.pop_back();
      } else if (!rooted) {
        parts.push_back(part);
      }
      continue;
    }
    parts.push_back(part);
  }
  std::string out = rooted ? "/" : "";
  for (size_t k = 0; k < parts.size(); ++k) {
    if (k > 0) out += '/';
    out += parts[k];
  }
  return out.empty() ? "." : out;
}

std::string JoinPath(std::string_view dir, std::string_view name) {
  if (dir.empty()) return std::string(name);
  if (name.empty()) return std::string(dir);
  std::string out(dir);
  if (out.back() != '/') out += '/';
  out += name;
  return out;
}

std::string BaseName(std::string_view path) {
  if (path.empty()) return ".";
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  if (path == "/") return "/";
  if (const size_t slash = path.rfind('/'); slash != std::string_view::npos) {
    path.remove_prefix(slash + 1);
  }
  return std::string(path);
}

std::string DirName(std::string_view path) {
  const size_t slash = path.rfind('/');
  return CleanPath(slash == std::string_view::npos ? std::string_view()
                                                   : path.substr(0, slash + 1));
}

}  // namespace vexlo::base::file
