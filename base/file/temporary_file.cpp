#include "base/file/temporary_file.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <functional>
#include <random>
#include <string_view>
#include <utility>

namespace vexlo::base::file {
namespace {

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
    const int made = MakeRemovedOnInterrupt(path, kind, make, entry);
    if (made >= 0) return made;
    if (errno != EEXIST) break;
  }
  return -1;
}

}  // namespace

Result<TemporaryFile> TemporaryFile::Create(const RandomName& name, mode_t mode, int access) {
  TemporaryFile tmp;
  const int fd = MakeNew(
      name, Made::kFile,
      [access, mode](const char* p) {
        return ::open(p, access | O_CREAT | O_EXCL | O_CLOEXEC, mode);
      },
      tmp.path_, tmp.entry_);
  if (fd < 0) return Fail(NewSystemError("open", tmp.path_, errno));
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

Status TemporaryFile::Rename(const std::string& to) {
  if (::rename(path_.c_str(), to.c_str()) != 0) {
    const int err = errno;
    AwaitInterruptEnd();  // the handler may have removed the file
    return Fail(NewSystemError("rename", path_ + " " + to, err));
  }
  Keep();
  return {};
}

void TemporaryFile::Keep() {
  named_ = false;
  entry_.Forget();
}

Status TemporaryFile::Unlink() {
  if (::unlink(path_.c_str()) != 0) {
    const int err = errno;
    AwaitInterruptEnd();  // the handler may have removed the file
    return Fail(NewSystemError("remove", path_, err));
  }
  Keep();
  return {};
}

bool MakeDirRemovedOnInterrupt(std::string& pattern, InterruptCleanup& entry) {
  constexpr std::string_view kXs = "XXXXXX";
  if (!pattern.ends_with(kXs)) {
    errno = EINVAL;
    return false;
  }
  std::string path;
  const int made = MakeNew(
      {.before = pattern.substr(0, pattern.size() - kXs.size())}, Made::kDir,
      [](const char* p) { return ::mkdir(p, 0700); }, path, entry);
  if (made < 0) return false;
  pattern = std::move(path);
  return true;
}

void SeedRandomNamesForTest(uint32_t seed) { Generator().seed(seed); }

}  // namespace vexlo::base::file
