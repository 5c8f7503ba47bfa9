#include "base/file/temporary_file.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <functional>
#include <random>
#include <string_view>
#include <utility>

#include "base/file/interrupt_cleanup.h"

namespace vexlo::base::file {
namespace {

using internal::InterruptCleanup;
using internal::Made;
using Make = std::function<int(const char*)>;

// This thread's generator of random parts: one per thread, so that threads never wait on each
// other for a name.
std::mt19937& Generator() {
  thread_local std::mt19937 rng(std::random_device{}());
  return rng;
}

std::string RandomText(RandomPart part) {
  std::mt19937& rng = Generator();
  if (part == RandomPart::kDecimal) return std::to_string(static_cast<uint32_t>(rng()));
  static constexpr std::string_view kChars =
      "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  std::uniform_int_distribution<size_t> pick(0, kChars.size() - 1);
  std::string out(6, ' ');
  for (char& c : out) c = kChars[pick(rng)];
  return out;
}

// Enters the first name of `name` that `make` makes as `kind`, trying another random part only
// while the name exists. `path` ends as the name made or the last one tried. Returns what
// `make` returned, or -1 with errno set.
int MakeNew(const RandomName& name, Made kind, const Make& make, std::string& path,
            InterruptCleanup& entry) {
  errno = EEXIST;  // no attempt at all: nothing was free
  for (int attempt = 0; attempt < name.attempts; ++attempt) {
    path = name.before + RandomText(name.random) + name.after;
    const int made = internal::MakeRemovedOnInterrupt(path, kind, make, entry);
    if (made >= 0) return made;
    if (errno != EEXIST) break;
  }
  return -1;
}

// The error of `op` on `path`, a call on an entered name that just failed: "<op> <path>: ...",
// once it is clear that no signal is ending the process (its handler may have removed the
// name).
Status FailedOnEntered(std::string op, std::string path) {
  const int err = errno;
  AwaitInterruptEnd();
  return Fail(NewSystemError(std::move(op), std::move(path), err));
}

// Removes `path` with `remove` (unlink or rmdir). Error: "remove <path>: ...".
Status RemoveName(int (*remove)(const char*), const std::string& path) {
  if (remove(path.c_str()) == 0) return {};
  return FailedOnEntered("remove", path);
}

// Runs `place`, the step that puts `to` in place, as the step of `report` when there is one.
int Place(ReportWindow* report, const std::string& to, const std::function<int()>& place) {
  return report == nullptr ? place() : report->Place(to, place);
}

// Makes a new file, never an existing one.
Make NewFile(mode_t mode, int access) {
  return [access, mode](const char* p) {
    return ::open(p, access | O_CREAT | O_EXCL | O_CLOEXEC, mode);
  };
}

}  // namespace

Result<TemporaryFile> TemporaryFile::Create(const RandomName& name, mode_t mode, int access) {
  TemporaryFile tmp;
  const int fd = MakeNew(name, Made::kFile, NewFile(mode, access), tmp.path_, tmp.entry_);
  if (fd < 0) return Fail(NewSystemError("open", tmp.path_, errno));
  tmp.fd_ = Fd(fd);
  tmp.named_ = true;
  return tmp;
}

Result<TemporaryFile> TemporaryFile::CreateNamed(const std::string& path, mode_t mode, int access) {
  TemporaryFile tmp;
  tmp.path_ = path;
  const int fd =
      internal::MakeRemovedOnInterrupt(path, Made::kFile, NewFile(mode, access), tmp.entry_);
  if (fd < 0) return Fail(NewSystemError("open", path, errno));
  tmp.fd_ = Fd(fd);
  tmp.named_ = true;
  return tmp;
}

TemporaryFile::TemporaryFile(TemporaryFile&& o) noexcept
    : fd_(std::move(o.fd_)),
      path_(std::move(o.path_)),
      entry_(std::move(o.entry_)),
      named_(std::exchange(o.named_, false)) {}

TemporaryFile::~TemporaryFile() {
  // The name goes while the file is still open, so that a lock held on it covers the removal.
  if (named_) ::unlink(path_.c_str());
  fd_ = Fd();
  entry_.Forget();
}

Status TemporaryFile::Rename(const std::string& to, ReportWindow* report) {
  if (Place(report, to, [&] { return ::rename(path_.c_str(), to.c_str()); }) != 0) {
    return FailedOnEntered("rename", path_ + " " + to);
  }
  Keep();
  return {};
}

Status TemporaryFile::RenameNoReplace(const std::string& to, ReportWindow* report) {
  const std::string both = path_ + " " + to;
  if (Place(report, to, [&] {
        return ::renameat2(AT_FDCWD, path_.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE);
      }) == 0) {
    Keep();
    return {};
  }
  if (errno != EINVAL) return FailedOnEntered("rename", both);
  // No such rename on this file system (NFS, many FUSE ones): a new link fails on an existing
  // name as well.
  if (Place(report, to, [&] { return ::link(path_.c_str(), to.c_str()); }) == 0) {
    if (Status st = RemoveName(::unlink, path_); !st) return st;
    Keep();
    return {};
  }
  // Nor links: no call here puts the file in place without the risk of replacing `to`, so it
  // stays where it is.
  if (errno == EPERM || errno == ENOSYS || errno == EOPNOTSUPP) {
    AwaitInterruptEnd();
    return Fail(
        Errorf("rename {}: the file system can neither rename without replacing nor link", both));
  }
  return FailedOnEntered("rename", both);
}

void TemporaryFile::Keep() {
  named_ = false;
  entry_.Forget();
}

Status TemporaryFile::Unlink() {
  if (Status st = RemoveName(::unlink, path_); !st) return st;
  Keep();
  return {};
}

Result<TemporaryDir> TemporaryDir::Create(const RandomName& name) {
  TemporaryDir dir;
  const int made = MakeNew(
      name, Made::kDir, [](const char* p) { return ::mkdir(p, 0700); }, dir.path_, dir.entry_);
  if (made < 0) return Fail(NewSystemError("mkdir", dir.path_, errno));
  dir.made_ = true;
  return dir;
}

TemporaryDir::TemporaryDir(TemporaryDir&& o) noexcept
    : path_(std::move(o.path_)),
      entry_(std::move(o.entry_)),
      made_(std::exchange(o.made_, false)) {}

TemporaryDir::~TemporaryDir() {
  if (made_) ::rmdir(path_.c_str());
  entry_.Forget();
}

Status TemporaryDir::Remove() {
  if (Status st = RemoveName(::rmdir, path_); !st) return st;
  made_ = false;
  entry_.Forget();
  return {};
}

void SeedRandomNamesForTest(uint32_t seed) { Generator().seed(seed); }

}  // namespace vexlo::base::file
