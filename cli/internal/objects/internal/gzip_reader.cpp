/*
 * Serves a descriptor's content in chunks, either as it stands or inflated through zlib, and can
 * go back and serve it again. The inflating reader must pass Start before its first Read: Start
 * pulls in the fixed header bytes, checks them and leaves them in the input buffer for inflate.
 * Read then alternates between refilling that buffer and inflating until some output exists. The
 * readers share the descriptor's file position with its other users, so two of them cannot be read
 * in turns.
 */
#include "cli/internal/objects/internal/gzip_reader.h"

#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <limits>
#include <utility>
#include <vector>

#include "base/file/file.h"

namespace vexlo::cli::objects::internal {
namespace {
namespace file = base::file;

// Puts `fd` back at `offset`, where a reader started (-1: where it stood could not be told).
Status SeekBack(int fd, off_t offset, const std::string& path) {
  if (offset < 0) return Fail(Errorf("seek {}: where the reader started is not known", path));
  if (::lseek(fd, offset, SEEK_SET) < 0) {
    return Fail(Errorf("seek {}: offset {}: {}", path, offset, file::ErrnoText(errno)));
  }
  return {};
}

// The file's bytes from where the descriptor stands to its end.
class FileReader final : public Reader {
 public:
  FileReader(int fd, std::string path, off_t start)
      : fd_(fd), path_(std::move(path)), start_(start) {}
  Result<size_t> Read(char* buf, size_t n) override { return file::Read(fd_, buf, n, path_); }
  Status Rewind() override { return SeekBack(fd_, start_, path_); }

 private:
  int fd_;
  std::string path_;
  off_t start_;
};

class GzipReader final : public Reader {
 public:
  GzipReader(int fd, std::string path, off_t start)
      : fd_(fd), path_(std::move(path)), start_(start), in_(64 * 1024) {}
  // Copying is ruled out because zs_ owns zlib's state and points into in_; a copy would release
  // the same state twice.
  GzipReader(const GzipReader&) = delete;
  GzipReader& operator=(const GzipReader&) = delete;

  ~GzipReader() override {
    if (initialised_) inflateEnd(&zs_);
  }

  // The file read and unpacked from its start again, its header checked anew.
  Status Rewind() override {
    if (Status s = SeekBack(fd_, start_, path_); !s) return s;
    // The old stream must be released before zs_ is zeroed, or the pointer to its state would be
    // lost. Clearing initialised_ keeps the destructor from ending it again should Start fail.
    if (initialised_) inflateEnd(&zs_);
    zs_ = z_stream{};
    initialised_ = eof_ = done_ = false;
    return Start();
  }

  Status Start() {
    size_t have = 0;
    // One read may bring fewer bytes than asked for, so this repeats until the header is in or the
    // file ends. Each read offers the rest of the buffer: reads of 4 and then 30 bytes leave
    // `have` at 34.
    while (have < 10) {
      Result<size_t> got =
          file::Read(fd_, reinterpret_cast<char*>(in_.data()) + have, in_.size() - have, path_);
      if (!got) return Fail(got.error());
      if (*got == 0) break;
      have += *got;
    }
    if (have == 0) return Fail(errors::New("EOF"));
    if (have < 10) return Fail(errors::New("unexpected EOF"));
    if (in_[0] != 0x1f || in_[1] != 0x8b || in_[2] != 8) {
      return Fail(errors::New("gzip: invalid header"));
    }
    // Adding 16 makes zlib expect the gzip wrapper and verify its trailer; MAX_WBITS admits the
    // largest window.
    if (inflateInit2(&zs_, 16 + MAX_WBITS) != Z_OK) {
      return Fail(errors::New("gzip: cannot start the decoder"));
    }
    initialised_ = true;
    // The checked bytes go to inflate as its first input, because it parses the header itself.
    zs_.next_in = in_.data();
    zs_.avail_in = static_cast<uInt>(have);
    return {};
  }

  Result<size_t> Read(char* buf, size_t n) override {
    // With n == 0 the loop condition below would hold although there is no room for output.
    if (done_ || n == 0) return size_t{0};
    // avail_out is a uInt, so a larger n would be cut by the cast: 2^32 would turn into 0 where
    // uInt has 32 bits.
    n = std::min<size_t>(n, std::numeric_limits<uInt>::max());
    zs_.next_out = reinterpret_cast<Bytef*>(buf);
    zs_.avail_out = static_cast<uInt>(n);
    // Goes on until at least one byte is out, since 0 tells the caller that the content has ended.
    // With n = 100 and 30 bytes inflated, avail_out is 70 and 30 is returned.
    while (zs_.avail_out == n) {
      if (Status s = Refill(); !s) return Fail(s.error());
      int ret = inflate(&zs_, Z_NO_FLUSH);
      if (ret == Z_STREAM_END) {
        // The member is complete; another may follow.
        if (Status s = Refill(); !s) return Fail(s.error());
        // Still no input after a refill means the file has ended. Output made in this call is
        // returned first, and the next call gives 0.
        if (zs_.avail_in == 0) {
          done_ = true;
          break;
        }
        // The reset keeps the gzip mode and the unread input, so the next member starts at the
        // byte after the last one.
        inflateReset(&zs_);
        continue;
      }
      // This result means no progress, not corrupt data. It is an error only at the end of the
      // file, where the member still wants bytes.
      if (ret == Z_BUF_ERROR) {
        if (eof_ && zs_.avail_in == 0) return Fail(errors::New("unexpected EOF"));
        continue;
      }
      if (ret != Z_OK) {
        return Fail(Errorf("gzip: {}", zs_.msg != nullptr ? zs_.msg : "invalid data"));
      }
    }
    return n - zs_.avail_out;
  }

 private:
  Status Refill() {
    // Unread input must stay, as a new read would overwrite it.
    if (zs_.avail_in > 0 || eof_) return {};
    Result<size_t> got = file::Read(fd_, reinterpret_cast<char*>(in_.data()), in_.size(), path_);
    if (!got) return Fail(got.error());
    if (*got == 0) eof_ = true;
    zs_.next_in = in_.data();
    zs_.avail_in = static_cast<uInt>(*got);
    return {};
  }

  int fd_;
  std::string path_;
  off_t start_;
  std::vector<unsigned char> in_;
  z_stream zs_{};
  bool initialised_ = false;
  bool eof_ = false;
  bool done_ = false;
};

}  // namespace

Result<std::unique_ptr<Reader>> NewGzipReader(int fd, std::string path) {
  // A descriptor that cannot seek is read all the same; only a rewind fails.
  const off_t start = ::lseek(fd, 0, SEEK_CUR);
  auto reader = std::make_unique<GzipReader>(fd, std::move(path), start);
  if (Status s = reader->Start(); !s) return Fail(s.error());
  return std::unique_ptr<Reader>(std::move(reader));
}

Result<std::unique_ptr<Reader>> NewZeroOffsetReader(int fd, const std::string& path, bool unpack) {
  // The seek lets a second reader start over after the first has left the descriptor at the end.
  if (Status s = SeekBack(fd, 0, path); !s) return Fail(s.error());
  if (!unpack) return std::unique_ptr<Reader>(std::make_unique<FileReader>(fd, path, 0));
  return NewGzipReader(fd, path);
}

}  // namespace vexlo::cli::objects::internal
