/*
 * Hashes content with SHA-256, SHA-1 and MD5 through OpenSSL while it may still be growing.
 * Publish announces how many bytes are final; they are hashed either on the spot or by three
 * threads that wake and read them from the buffer or the file. The inline way keeps its own
 * progress in Inline, while the threads share published_ and finished_ under mu_. Finish ends the
 * publishing and waits before it reads digests_, so Publish must not come after it.
 */
#include "tests/fake_platform/digests.h"

#include <openssl/evp.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>

namespace vexlo::tests::fake_platform {
namespace {

// Any name other than "sha256" and "sha1" gives MD5; there is no error for an unknown one.
const EVP_MD* Algorithm(std::string_view name) {
  return name == "sha256" ? EVP_sha256() : name == "sha1" ? EVP_sha1() : EVP_md5();
}

// High half first: the byte 0xa7 gives 'a' (10), then '7'.
std::string Hex(const unsigned char* sum, unsigned int n) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (unsigned int i = 0; i < n; ++i) {
    out += kHex[sum[i] >> 4];
    out += kHex[sum[i] & 15];
  }
  return out;
}

// Below this, three threads cost more than they save.
constexpr std::size_t kSideBySide = 1 << 20;
// What a follower of a file reads at a time.
constexpr std::size_t kBlock = 1 << 20;

}  // namespace

using MdCtx = std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)>;

MdCtx NewCtx(std::string_view algorithm) {
  MdCtx ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  EVP_DigestInit_ex(ctx.get(), Algorithm(algorithm), nullptr);
  return ctx;
}

std::string Final(EVP_MD_CTX* ctx) {
  unsigned char sum[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  EVP_DigestFinal_ex(ctx, sum, &n);
  return Hex(sum, n);
}

struct DigestFollower::Inline {
  MdCtx sha256 = NewCtx("sha256");
  MdCtx sha1 = NewCtx("sha1");
  MdCtx md5 = NewCtx("md5");
  std::size_t done = 0;
  bool finished = false;
};

DigestFollower::DigestFollower(const char* base, std::size_t expected) : base_(base) {
  // Decided once, from `expected`: exactly 1048576 bytes already start threads, and a smaller
  // guess stays inline however far the buffer grows.
  if (expected < kSideBySide) {
    inline_ = std::make_unique<Inline>();
    return;
  }
  StartThreads();
}

DigestFollower::DigestFollower(int fd, std::size_t) : fd_(fd) { StartThreads(); }

void DigestFollower::StartThreads() {
  // Must stay first, since FinishSha256 joins threads_[0]. Each thread writes its own field of
  // digests_, which is read after the join, so the results need no lock.
  threads_.emplace_back([this] { Follow("sha256", &digests_.sha256); });
  threads_.emplace_back([this] { Follow("sha1", &digests_.sha1); });
  threads_.emplace_back([this] { Follow("md5", &digests_.md5); });
}

DigestFollower::~DigestFollower() { Finish(); }

void DigestFollower::Publish(std::size_t size) {
  if (inline_) {
    for (EVP_MD_CTX* ctx : {inline_->sha256.get(), inline_->sha1.get(), inline_->md5.get()})
      EVP_DigestUpdate(ctx, base_ + inline_->done, size - inline_->done);
    inline_->done = size;
    return;
  }
  {
    std::lock_guard lock(mu_);
    published_ = size;
  }
  cv_.notify_all();
}

void DigestFollower::EndPublishing() {
  {
    std::lock_guard lock(mu_);
    finished_ = true;
  }
  cv_.notify_all();
}

std::string DigestFollower::FinishSha256() {
  if (inline_) return Finish().sha256;
  EndPublishing();
  if (threads_[0].joinable()) threads_[0].join();  // the SHA-256 follower, started first
  return digests_.sha256;
}

ObjectDigests DigestFollower::Finish() {
  if (inline_) {
    // A context can be finalised once, so later calls return the stored digests.
    if (!inline_->finished) {
      inline_->finished = true;
      digests_ = {Final(inline_->sha256.get()), Final(inline_->sha1.get()),
                  Final(inline_->md5.get())};
    }
    return digests_;
  }
  EndPublishing();
  for (auto& t : threads_)
    if (t.joinable()) t.join();
  return digests_;
}

void DigestFollower::Follow(std::string_view algorithm, std::string* out) {
  MdCtx ctx = NewCtx(algorithm);
  std::vector<char> block(fd_ >= 0 ? kBlock : 0);
  std::size_t done = 0;
  for (;;) {
    std::size_t ready;
    bool last;
    {
      // The lock covers just the copying of the two values, so hashing never holds up Publish.
      std::unique_lock lock(mu_);
      cv_.wait(lock, [&] { return published_ > done || finished_; });
      ready = published_;
      last = finished_;
    }
    if (ready > done && fd_ < 0) {
      EVP_DigestUpdate(ctx.get(), base_ + done, ready - done);
      done = ready;
    } else if (ready > done) {
      // One block at most; with 2.5 MiB ready, full reads take 1, 1 and 0.5 MiB, and the wait
      // passes at once while bytes remain.
      const std::size_t n = std::min(ready - done, block.size());
      const ssize_t k = ::pread(fd_, block.data(), n, static_cast<off_t>(done));
      if (k < 0 && errno == EINTR) continue;
      if (k <= 0) break;  // cannot happen to bytes written before: the digest will not match
      EVP_DigestUpdate(ctx.get(), block.data(), static_cast<std::size_t>(k));
      done += static_cast<std::size_t>(k);
    } else if (last) {
      // Reached when nothing published is left unhashed, so ending early loses no bytes.
      break;
    }
  }
  *out = Final(ctx.get());
}

std::string HexDigest(std::string_view algorithm, std::string_view data) {
  unsigned char sum[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  EVP_Digest(data.data(), data.size(), sum, &n, Algorithm(algorithm), nullptr);
  return Hex(sum, n);
}

ObjectDigests DigestsOf(std::string_view data) {
  DigestFollower follower(data.data(), data.size());
  follower.Publish(data.size());
  return follower.Finish();
}

}  // namespace vexlo::tests::fake_platform
