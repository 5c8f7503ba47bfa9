// The gzip reader that `objects upload --format gzip` sends a file's content through, on any
// file. The input's first byte sets the read size (bits 0-3: 1 << n bytes), zlib's compression
// level (bits 4-6: 0 to 6, and 9 for 7) and whether the rest is packed as two gzip members one
// after the other (bit 7); the rest is the content. The rest packed by zlib reads back exactly
// as the rest, then the end. The rest itself read as a gzip file ends without a crash or hang,
// in an error or the end, and never fills more than the buffer it is given (its output is read
// only up to a bound: a few bytes of gzip can unpack to gigabytes).
#include "cli/internal/objects/internal/gzip_reader.h"

#include <sys/mman.h>
#include <unistd.h>
#include <zlib.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

namespace objects = ::vexlo::cli::objects::internal;

namespace {

[[noreturn]] void Fail(const char* what) {
  std::fprintf(stderr, "%s\n", what);
  std::abort();
}

// `data` as one gzip member, made by zlib at `level`.
std::string Gzip(std::string_view data, int level) {
  z_stream zs{};
  if (deflateInit2(&zs, level, Z_DEFLATED, 16 + MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
    Fail("deflateInit2 failed");
  }
  std::string out(deflateBound(&zs, data.size()), '\0');
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  zs.avail_in = static_cast<uInt>(data.size());
  zs.next_out = reinterpret_cast<Bytef*>(out.data());
  zs.avail_out = static_cast<uInt>(out.size());
  if (deflate(&zs, Z_FINISH) != Z_STREAM_END) Fail("deflate did not finish");
  out.resize(zs.total_out);
  deflateEnd(&zs);
  return out;
}

// A file in memory holding `content`, its descriptor at offset 0.
int MemoryFile(std::string_view content) {
  const int fd = memfd_create("gzip_reader", MFD_CLOEXEC);
  if (fd < 0) Fail("memfd_create failed");
  for (size_t at = 0; at < content.size();) {
    const ssize_t n = ::write(fd, content.data() + at, content.size() - at);
    if (n <= 0) Fail("write failed");
    at += static_cast<size_t>(n);
  }
  if (::lseek(fd, 0, SEEK_SET) != 0) Fail("lseek failed");
  return fd;
}

// What the reader gives for `file` with reads of `chunk` bytes, up to `limit` bytes; false when
// it fails (when it opens, or on a read).
bool Unpack(std::string_view file, size_t chunk, size_t limit, std::string& out) {
  const int fd = MemoryFile(file);
  bool ok = true;
  {
    auto reader = objects::NewGzipReader(fd, "fuzz.gz");
    if (!reader) {
      ok = false;
    } else {
      std::vector<char> buf(chunk);
      while (out.size() < limit) {
        auto got = (*reader)->Read(buf.data(), buf.size());
        if (!got) {
          ok = false;
          break;
        }
        if (*got > buf.size()) Fail("a read filled more than its buffer");
        if (*got == 0) break;
        out.append(buf.data(), *got);
      }
    }
  }
  ::close(fd);
  return ok;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const size_t chunk = size_t{1} << (data[0] & 0x0f);
  const int level = ((data[0] >> 4) & 7) == 7 ? 9 : (data[0] >> 4) & 7;
  const bool two_members = (data[0] & 0x80) != 0;
  const std::string_view rest(reinterpret_cast<const char*>(data) + 1, size - 1);

  std::string packed;
  if (two_members) {
    packed =
        Gzip(rest.substr(0, rest.size() / 2), level) + Gzip(rest.substr(rest.size() / 2), level);
  } else {
    packed = Gzip(rest, level);
  }
  std::string got;
  if (!Unpack(packed, chunk, rest.size() + 1, got)) Fail("zlib's gzip does not read");
  if (got != rest) Fail("zlib's gzip reads back otherwise");

  std::string any;
  (void)Unpack(rest, chunk, 64 * 1024, any);
  return 0;
}
