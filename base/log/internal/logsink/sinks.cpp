/*
 * Writes finished log lines to the error stream and to one buffered file per severity.
 * FileSink::Emit creates missing files through Rotate and CreateFile, then puts the line into the
 * file of its severity and those below, replacing a file that has grown too large. Lines stay in a
 * SyncBuffer until it fills, the file is replaced or Flush is called. FlushQueue carries early
 * flush requests from Emit to whoever takes them. The sink's mutex guards the files and their
 * buffers, so the SyncBuffer methods, Rotate and WriteLine run with it held.
 */
#include "base/log/internal/logsink/sinks.h"

#include <errno.h>
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "base/file/file.h"
#include "base/text/strutils/strutils.h"

namespace vexlo::base::log::internal::logsink {
namespace {

// How many names a log file is tried under: the exact name, then with ".1", ".2", ...
constexpr int kNameTries = 5;

Error SysError(std::string_view op, std::string_view path, int err) {
  return file::NewSystemError(std::string(op), std::string(path), err);
}

// Writes all of `data` to `fd` (file::WriteAll); nothing when it all went.
std::optional<Error> WriteAll(int fd, std::string_view data, const std::string& name,
                              size_t* written = nullptr) {
  Status st = file::WriteAll(fd, data, name, written);
  if (!st) return st.error();
  return std::nullopt;
}

struct tm LocalTime(Clock::time_point t) {
  const time_t secs = Clock::to_time_t(t);
  struct tm out {};
  localtime_r(&secs, &out);
  return out;
}

// Clang is tested first because it defines __GNUC__ as well. These four names end up in the
// "Binary:" line of a file header.
std::string_view Toolchain() {
#if defined(__clang__)
  return "clang";
#elif defined(__GNUC__)
  return "gcc";
#else
  return "c++";
#endif
}

std::string_view ToolchainVersion() {
#if defined(__clang__)
  return __clang_version__;
#elif defined(__VERSION__)
  return __VERSION__;
#else
  return "unknown";
#endif
}

std::string_view TargetSystem() {
#if defined(__linux__)
  return "linux";
#elif defined(__APPLE__)
  return "darwin";
#elif defined(_WIN32)
  return "windows";
#else
  return "unknown";
#endif
}

std::string_view TargetArch() {
#if defined(__x86_64__)
  return "amd64";
#elif defined(__aarch64__)
  return "arm64";
#elif defined(__i386__)
  return "386";
#else
  return "unknown";
#endif
}

}  // namespace

// The name is cut at its first dot: "build01.lan" gives "build01". Without a dot, find returns
// npos and the whole name stays; an empty first label gives the placeholder.
std::string ShortHost(std::string_view hostname) {
  hostname = hostname.substr(0, hostname.find('.'));
  return hostname.empty() ? "unknownhost" : std::string(hostname);
}

std::string SanitizeUser(std::string_view name) {
  if (name.empty()) return "unknownuser";
  std::string out;
  while (!name.empty()) {
    size_t size = 1;
    // Decoding whole characters makes a multi-byte letter one underscore, not several. Separators
    // such as '/' and '.' are replaced too, so the result fits into a file name as one field.
    const char32_t r = text::DecodeRune(name, size);
    const bool alnum = (r >= 'a' && r <= 'z') || (r >= 'A' && r <= 'Z') || (r >= '0' && r <= '9');
    out.push_back(alnum ? static_cast<char>(r) : '_');
    name.remove_prefix(size);
  }
  return out;
}

Identity ProcessIdentity() {
  Identity id;
  id.program = program_invocation_short_name;
  char host[256] = {};
  // The array starts zeroed and its last byte is withheld from gethostname, so the name stays
  // terminated even if it is truncated.
  id.host = ShortHost(gethostname(host, sizeof host - 1) == 0 ? host : "");
  std::string user;
  struct passwd pw {};
  struct passwd* found = nullptr;
  char buf[4096];
  if (getpwuid_r(geteuid(), &pw, buf, sizeof buf, &found) == 0 && found != nullptr &&
      found->pw_name) {
    // The entry's strings lie in `buf`, so the name is copied out. If the lookup fails, `user`
    // stays empty and SanitizeUser supplies the placeholder.
    user = found->pw_name;
  }
  id.user = SanitizeUser(user);
  id.pid = getpid();
  return id;
}

// The time in the name has a resolution of one second, so two files of one process and severity
// made within a second get the same name. CreateFile's numbered suffixes and WriteLine's check of
// the second both deal with that.
std::string LogFileName(const Identity& id, Severity s, Clock::time_point t) {
  const struct tm tm = LocalTime(t);
  return fmt::format("{}.{}.{}.log.{}.{:04}{:02}{:02}-{:02}{:02}{:02}.{}", id.program, id.host,
                     id.user, SeverityName(s), tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                     tm.tm_hour, tm.tm_min, tm.tm_sec, id.pid);
}

Emitted StderrSink::Emit(const Meta&, std::string_view line) {
  // Held over the whole write, so that lines from several threads do not mix in this sink even
  // when a line needs more than one write.
  std::lock_guard lock(mu_);
  if (flush_stdout_first_) std::fflush(stdout);
  size_t written = 0;
  auto err = WriteAll(fd_, line, "/dev/stderr", &written);
  return Emitted{written, err};
}

bool FlushQueue::Offer(Severity s) {
  {
    std::lock_guard lock(mu_);
    // There is one slot and requests are not merged: while ERROR is pending, an offer of WARNING
    // is refused and the slot keeps ERROR.
    if (pending_) return false;
    pending_ = s;
  }
  cv_.notify_one();
  return true;
}

std::optional<Severity> FlushQueue::Take() {
  std::lock_guard lock(mu_);
  return std::exchange(pending_, std::nullopt);
}

// An empty result means either that the time ran out or that the queue was stopped; stopped()
// tells which. Stopping wins over a pending request, which stays in the slot for Take.
std::optional<Severity> FlushQueue::WaitUntil(std::chrono::steady_clock::time_point until) {
  std::unique_lock lock(mu_);
  cv_.wait_until(lock, until, [&] { return pending_.has_value() || stopped_; });
  if (stopped_) return std::nullopt;
  return std::exchange(pending_, std::nullopt);
}

void FlushQueue::Stop() {
  {
    std::lock_guard lock(mu_);
    stopped_ = true;
  }
  cv_.notify_all();
}

bool FlushQueue::stopped() {
  std::lock_guard lock(mu_);
  return stopped_;
}

// The file of one severity: its descriptor, the write buffer in front of it, and what it has
// taken so far.
struct FileSink::SyncBuffer {
  SyncBuffer(Severity s, std::unique_ptr<char[]> b) : severity(s), buf(std::move(b)) {}
  // Closes the descriptor without writing the buffer out, so bytes still wanted in the file must
  // be flushed before this.
  ~SyncBuffer() {
    if (fd >= 0) ::close(fd);
  }

  // Writes the buffered bytes to the file.
  std::optional<Error> FlushBuffer() {
    if (used == 0) return std::nullopt;
    if (fd < 0) return errors::New(fmt::format("write {}: log file is not open", path));
    size_t written = 0;
    auto err = WriteAll(fd, std::string_view(buf.get(), used), path, &written);
    // After a partial write the rest moves to the front, so a later flush continues where this one
    // ended: with 100 bytes used and 60 written, 40 stay.
    std::memmove(buf.get(), buf.get() + written, used - written);
    used -= written;
    return err;
  }

  // Takes `p` into the buffer, writing the buffer out whenever it fills.
  std::optional<Error> Write(std::string_view p, size_t* taken) {
    *taken = 0;
    // A piece that fits exactly stays buffered. With 10 bytes free, a 25-byte line puts 10 in,
    // flushes, and leaves 15 for the copy after the loop. If the buffer is already full, the round
    // copies nothing and just flushes.
    while (p.size() > kBufferSize - used) {
      size_t n = 0;
      if (used == 0) {
        // A line larger than the whole buffer goes straight to the file.
        if (fd < 0) return errors::New(fmt::format("write {}: log file is not open", path));
        auto err = WriteAll(fd, p, path, &n);
        *taken += n;
        if (err) return err;
        p.remove_prefix(n);
        continue;
      }
      n = kBufferSize - used;
      std::memcpy(buf.get() + used, p.data(), n);
      used += n;
      *taken += n;
      p.remove_prefix(n);
      if (auto err = FlushBuffer()) return err;
    }
    std::memcpy(buf.get() + used, p.data(), p.size());
    used += p.size();
    *taken += p.size();
    return std::nullopt;
  }

  Severity severity;
  int fd = -1;
  std::string path;                // the current file
  std::vector<std::string> names;  // every file it has had
  uint64_t nbytes = 0;             // bytes written to the current file, header included
  Clock::time_point made_at;
  std::unique_ptr<char[]> buf;
  // Bytes waiting at the front of `buf`, at most kBufferSize.
  size_t used = 0;
};

FileSink::FileSink(Options options) : options_(std::move(options)) {}
// Defined here, where SyncBuffer is a complete type, as destroying the owned buffers requires.
FileSink::~FileSink() = default;

Clock::time_point FileSink::Now() const { return options_.clock ? options_.clock() : Clock::now(); }

Result<std::pair<int, std::string>> FileSink::CreateFile(Severity s, Clock::time_point t) {
  // The directory list is settled at the first creation and reused for later files.
  if (!dirs_) dirs_ = std::vector<std::string>{options_.dir.empty() ? TempDir() : options_.dir};
  const std::string name = LogFileName(options_.identity, s, t);
  const std::string link = fmt::format("{}.{}", options_.identity.program, SeverityName(s));
  std::optional<Error> last;
  for (const std::string& dir : *dirs_) {
    for (int attempt = 0; attempt < kNameTries; ++attempt) {
      const std::string fname = attempt == 0 ? name : fmt::format("{}.{}", name, attempt);
      const std::string path = fmt::format("{}/{}", dir, fname);
      // O_EXCL makes the open fail on an existing name, so an older log is not overwritten or
      // appended to. The caller owns the returned descriptor.
      const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
      if (fd < 0) {
        last = SysError("open", path, errno);
        // A taken name leads to the next suffix in the same directory; other errors end the tries
        // there and move on to the next directory.
        if (errno == EEXIST) continue;
        break;
      }
      const std::string link_path = fmt::format("{}/{}", dir, link);
      ::unlink(link_path.c_str());
      // The link holds the bare file name, so it resolves within its own directory. Its failure is
      // ignored because logging works without it.
      [[maybe_unused]] int ignored = ::symlink(fname.c_str(), link_path.c_str());
      return std::pair{fd, path};
    }
  }
  return Fail(Errorf("log: cannot create log: {}", last ? last->message() : "no directory to try"));
}

std::optional<Error> FileSink::Rotate(SyncBuffer& b, Clock::time_point t) {
  // The new file is made before the old one is closed, because the old file's last lines name its
  // successor. If creation fails, the old file is closed all the same and `b` is left with no
  // descriptor and an empty path.
  auto created = CreateFile(b.severity, t);
  b.made_at = t;
  const std::string new_path = created ? created->second : "";
  std::string previous = "<none>";
  if (b.fd >= 0) {
    b.FlushBuffer();
    WriteAll(b.fd, fmt::format("Next log: {}\nCONTINUED IN NEXT FILE\n", new_path), b.path);
    ::close(b.fd);
    previous = b.path;
  }
  b.fd = created ? created->first : -1;
  b.path = new_path;
  if (created) b.names.push_back(new_path);
  b.nbytes = 0;
  // Bytes that the flush above could not write are dropped here, so they do not turn up in the new
  // file.
  b.used = 0;
  if (!created) return created.error();

  const struct tm tm = LocalTime(t);
  const std::string header = fmt::format(
      "Log file created at: {:04}/{:02}/{:02} {:02}:{:02}:{:02}\n"
      "Running on machine: {}\n"
      "Binary: Built with {} {} for {}/{}\n"
      "Previous log: {}\n"
      "Log line format: [IWEF]mmdd hh:mm:ss.uuuuuu threadid file:line] msg\n",
      tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec,
      options_.identity.host, Toolchain(), ToolchainVersion(), TargetSystem(), TargetArch(),
      previous);
  size_t written = 0;
  // The header bypasses the buffer, which is empty at this point, so it reaches the file ahead of
  // the records.
  auto err = WriteAll(b.fd, header, b.path, &written);
  b.nbytes += written;
  return err;
}

std::optional<Error> FileSink::WriteLine(SyncBuffer& b, std::string_view line) {
  if (b.nbytes + line.size() >= kMaxSize) {
    const Clock::time_point now = Now();
    const auto second = [](Clock::time_point t) {
      return std::chrono::floor<std::chrono::seconds>(t);
    };
    // Rotation waits for a new clock second, so that the new name differs. A file made at
    // 12:00:05.1 and full at 12:00:05.9 keeps growing past kMaxSize; at 12:00:06.1 it is replaced.
    if (now - b.made_at > std::chrono::seconds(1) || second(now) != second(b.made_at)) {
      if (auto err = Rotate(b, now)) return err;
    }
  }
  size_t taken = 0;
  auto err = b.Write(line, &taken);
  // Counts bytes once the buffer has taken them, so the size check includes what is not yet in the
  // file.
  b.nbytes += taken;
  return err;
}

Emitted FileSink::Emit(const Meta& m, std::string_view line) {
  std::lock_guard lock(mu_);
  const int sev = static_cast<int>(m.Severity);
  // Files are made from the lowest severity up and creation stops at the first failure, so an
  // existing file implies that those below it exist. Testing this one slot is therefore enough.
  if (!files_[sev]) {
    // Make every missing file up to this severity, lowest first, all with one time.
    const Clock::time_point now = Now();
    for (int s = 0; s <= sev; ++s) {
      if (files_[s]) continue;
      // The buffer is made once, for the file's life; where no memory is left for it, the
      // file cannot be made, an error like any other the record meets.
      std::unique_ptr<char[]> buf(new (std::nothrow) char[kBufferSize]);
      if (!buf) {
        return Emitted{
            0, errors::New(fmt::format("log: cannot create log: no memory for its {}-byte buffer",
                                       kBufferSize))};
      }
      auto b = std::make_unique<SyncBuffer>(static_cast<Severity>(s), std::move(buf));
      // The slot is filled after Rotate succeeds. On an error the new buffer is destroyed, the
      // slot stays empty, and the next record that needs it tries again.
      if (auto err = Rotate(*b, now)) return Emitted{0, err};
      files_[s] = std::move(b);
    }
  }
  std::optional<Error> first;
  // An ERROR line goes to the ERROR, WARNING and INFO files in that order. An error in one file
  // does not keep the line from the others.
  for (int s = sev; s >= 0; --s) {
    if (auto err = WriteLine(*files_[s], line); err && !first) first = err;
  }
  // Every record above INFO asks for an early flush of its severity and above.
  if (m.Severity > Severity::kInfo && options_.queue != nullptr) options_.queue->Offer(m.Severity);
  return Emitted{line.size(), first};
}

std::optional<Error> FileSink::Flush(Severity threshold, bool sync) {
  // Descriptors to sync are collected under the lock and synced after it is released, so a slow
  // disk does not hold up threads that are logging.
  std::vector<std::pair<int, std::string>> noted;
  std::optional<Error> first;
  {
    std::lock_guard lock(mu_);
    // The threshold is the lowest severity written out: kWarning leaves the INFO buffer alone,
    // kInfo covers all four.
    for (int s = kNumSeverities - 1; s >= static_cast<int>(threshold); --s) {
      SyncBuffer* b = files_[s].get();
      if (b == nullptr) continue;
      if (auto err = b->FlushBuffer(); err && !first) first = err;
      // A rotation may close the file once the lock is released; sync a duplicate instead.
      if (sync && b->fd >= 0) {
        if (int d = ::fcntl(b->fd, F_DUPFD_CLOEXEC, 0); d >= 0) noted.emplace_back(d, b->path);
      }
    }
  }
  for (auto& [fd, path] : noted) {
    if (::fsync(fd) != 0 && !first) first = SysError("sync", path, errno);
    ::close(fd);
  }
  return first;
}

std::vector<std::string> FileSink::Names(Severity s) {
  std::lock_guard lock(mu_);
  const auto& b = files_[static_cast<int>(s)];
  return b ? b->names : std::vector<std::string>{};
}

// Lets a test bring a file to its size limit without writing that much. It does nothing when the
// severity has no file yet.
void FileSink::SetBytesForTest(Severity s, uint64_t n) {
  std::lock_guard lock(mu_);
  if (auto& b = files_[static_cast<int>(s)]) b->nbytes = n;
}

}  // namespace vexlo::base::log::internal::logsink
