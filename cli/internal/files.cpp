/*
 * Reads, creates and replaces files through POSIX calls, and tidies paths by text alone. Failures
 * become errors that name the step, the path and the errno text from ErrnoText. The functions keep
 * no shared state, and the ones that open a descriptor close it on each way out.
 */
#include "cli/internal/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstring>
#include <vector>

namespace vexlo::cli {
namespace errors = base::errors;

std::string ErrnoText(int err) {
  std::string text = std::strerror(err);
  // "No such file or directory" becomes "no such file or directory". The cast matters because
  // tolower is undefined for negative char values.
  if (!text.empty()) text[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(text[0])));
  return text;
}

errors::Result<std::string> ReadRegularFile(const std::string& path, bool* not_found) {
  if (not_found) *not_found = false;
  // Non-blocking, so that opening a FIFO does not wait for a writer.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    // errno is saved at once, since later calls may overwrite it.
    const int err = errno;
    if (not_found) *not_found = err == ENOENT;
    return Fail(errors::Errorf("open {}: {}", path, ErrnoText(err)));
  }
  struct stat st {};
  // The check uses the open descriptor, not the path, so it describes the very file that is read
  // even if the path is replaced meanwhile.
  if (::fstat(fd, &st) != 0) {
    const int err = errno;
    ::close(fd);
    return Fail(errors::Errorf("stat {}: {}", path, ErrnoText(err)));
  }
  if (S_ISDIR(st.st_mode)) {
    ::close(fd);
    return Fail(errors::Errorf("read {}: {}", path, ErrnoText(EISDIR)));
  }
  if (!S_ISREG(st.st_mode)) {
    ::close(fd);
    return Fail(errors::Errorf("read {}: not a regular file", path));
  }
  std::string content;
  char buf[65536];
  while (true) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      // A signal interrupted the read before any data came, so it is simply tried again.
      if (errno == EINTR) continue;
      const int err = errno;
      ::close(fd);
      return Fail(errors::Errorf("read {}: {}", path, ErrnoText(err)));
    }
    if (n == 0) break;
    content.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  return content;
}

bool ExistsNotDir(const std::string& path) {
  struct stat st {};
  // Any stat failure, including a denied search permission, gives false.
  return ::stat(path.c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
}

errors::Status MkdirAll(const std::string& path, mode_t mode) {
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return {};
    return Fail(errors::Errorf("mkdir {}: {}", path, ErrnoText(ENOTDIR)));
  }
  // Parents first.
  std::string parent = path;
  while (parent.size() > 1 && parent.back() == '/') parent.pop_back();
  // For "a/b/" the trailing slash is gone by now, so the parent is "a". For "/a" the slash is at 0
  // and for "a" there is none, which ends the recursion.
  if (const size_t slash = parent.rfind('/'); slash != std::string::npos && slash > 0) {
    parent.resize(slash);
    if (auto r = MkdirAll(parent, mode); !r) return r;
  }
  // EEXIST is accepted because another process may create the directory after the stat above.
  if (::mkdir(path.c_str(), mode) != 0 && errno != EEXIST) {
    return Fail(errors::Errorf("mkdir {}: {}", path, ErrnoText(errno)));
  }
  return {};
}

errors::Status WriteFileAtomic(const std::string& path, std::string_view content) {
  const size_t slash = path.rfind('/');
  const std::string dir = slash == std::string::npos ? "." : path.substr(0, slash + 1);
  const std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
  // The temporary file sits beside the target because rename cannot cross file systems: "/x/conf"
  // uses "/x/.conf.tmpXXXXXX", whose X's mkstemp fills in.
  std::string tmp = (slash == std::string::npos ? "" : dir) + "." + base + ".tmpXXXXXX";
  const int fd = ::mkstemp(tmp.data());  // mode 0600
  if (fd < 0) return Fail(errors::Errorf("create temporary file in {}: {}", dir, ErrnoText(errno)));
  // The caller's errno arrives by value, before close and unlink can change it.
  auto fail = [&](std::string_view step, int err) -> errors::Status {
    ::close(fd);
    ::unlink(tmp.c_str());
    return Fail(errors::Errorf("{} {}: {}", step, tmp, ErrnoText(err)));
  };
  size_t done = 0;
  while (done < content.size()) {
    const ssize_t n = ::write(fd, content.data() + done, content.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail("write", errno);
    }
    // A write may take only part of the data, so the next one starts where it stopped.
    done += static_cast<size_t>(n);
  }
  // Synced before the rename, or a crash could leave the target name on incomplete content.
  if (::fsync(fd) != 0) return fail("sync", errno);
  // The fail helper is not used from here on, as it would close the descriptor a second time.
  if (::close(fd) != 0) {
    const int err = errno;
    ::unlink(tmp.c_str());
    return Fail(errors::Errorf("close {}: {}", tmp, ErrnoText(err)));
  }
  if (::rename(tmp.c_str(), path.c_str()) != 0) {
    const int err = errno;
    ::unlink(tmp.c_str());
    return Fail(errors::Errorf("rename {} {}: {}", tmp, path, ErrnoText(err)));
  }
  return {};
}

std::string CleanPath(std::string_view path) {
  if (path.empty()) return ".";
  bool rooted = path.front() == '/';
  std::vector<std::string_view> parts;
  size_t i = 0;
  while (i < path.size()) {
    size_t j = path.find('/', i);
    if (j == std::string_view::npos) j = path.size();
    std::string_view part = path.substr(i, j - i);
    i = j + 1;
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      // A ".." removes the name before it: "a/./b/../c/" gives "a/c". With no name to remove it is
      // kept in "../x" but dropped in "/../x", which gives "/x".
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
  // Reached when a relative path cancels out, as "a/.." does.
  if (out.empty()) return ".";
  return out;
}

}  // namespace vexlo::cli
