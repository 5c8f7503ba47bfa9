#include "cli/internal/objects/shared.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <sstream>
#include <utility>

#include "base/text/strutils/strutils.h"
#include "cli/internal/files.h"

namespace vexlo::cli::objects {

Result<std::vector<std::string>> ReadHashList(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    return Fail(Errorf("opening list file {}: {}", Quote(path),
                       W(Errorf("open {}: {}", path, ErrnoText(errno)))));
  }
  std::string content;
  std::vector<char> buf(64 * 1024);
  for (;;) {
    ssize_t n = ::read(fd, buf.data(), buf.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      const int err = errno;
      ::close(fd);
      return Fail(Errorf("reading list file {}: read {}: {}", Quote(path), path, ErrnoText(err)));
    }
    if (n == 0) break;
    content.append(buf.data(), static_cast<size_t>(n));
  }
  ::close(fd);
  std::istringstream in(std::move(content));
  Result<std::vector<std::string>> lines = base::text::ReaderToLines(in, /*skip_empty=*/true);
  if (!lines) {
    return Fail(Errorf("reading list file {}: {}", Quote(path), lines.error().message()));
  }
  return lines;
}

Result<std::vector<std::string>> HashesWithListFile(std::vector<std::string> hashes,
                                                    const std::string& file) {
  if (file.empty()) return hashes;
  Result<std::vector<std::string>> lines = ReadHashList(file);
  if (!lines) return Fail(lines.error());
  hashes.insert(hashes.end(), std::make_move_iterator(lines->begin()),
                std::make_move_iterator(lines->end()));
  return hashes;
}

Result<std::unique_ptr<BatchSession>> BatchSession::Open(const Platform& platform) {
  auto scope = std::make_unique<base::context::CancelScope>();
  Result<CallContext> ctx = platform.auth_context(scope->ctx());
  if (!ctx) return Fail(ctx.error());
  Result<std::shared_ptr<grpc::Channel>> conn = platform.corumbel_conn();
  if (!conn) return Fail(conn.error());
  return std::unique_ptr<BatchSession>(
      new BatchSession(std::move(scope), *std::move(ctx), *std::move(conn)));
}

}  // namespace vexlo::cli::objects
