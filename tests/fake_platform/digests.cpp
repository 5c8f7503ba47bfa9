#include "tests/fake_platform/digests.h"

#include <openssl/evp.h>

#include <algorithm>
#include <memory>

namespace vexlo::tests::fake_platform {
namespace {

const EVP_MD* Algorithm(std::string_view name) {
  return name == "sha256" ? EVP_sha256() : name == "sha1" ? EVP_sha1() : EVP_md5();
}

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

}  // namespace

DigestFollower::DigestFollower(const char* base) : base_(base) {
  threads_.emplace_back([this] { Follow("sha256", &digests_.sha256); });
  threads_.emplace_back([this] { Follow("sha1", &digests_.sha1); });
  threads_.emplace_back([this] { Follow("md5", &digests_.md5); });
}

DigestFollower::~DigestFollower() { Finish(); }

void DigestFollower::Publish(std::size_t size) {
  {
    std::lock_guard lock(mu_);
    published_ = size;
  }
  cv_.notify_all();
}

ObjectDigests DigestFollower::Finish() {
  {
    std::lock_guard lock(mu_);
    finished_ = true;
  }
  cv_.notify_all();
  for (auto& t : threads_)
    if (t.joinable()) t.join();
  return digests_;
}

void DigestFollower::Follow(std::string_view algorithm, std::string* out) {
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  EVP_DigestInit_ex(ctx.get(), Algorithm(algorithm), nullptr);
  std::size_t done = 0;
  for (;;) {
    std::size_t ready;
    bool last;
    {
      std::unique_lock lock(mu_);
      cv_.wait(lock, [&] { return published_ > done || finished_; });
      ready = published_;
      last = finished_;
    }
    if (ready > done) {
      EVP_DigestUpdate(ctx.get(), base_ + done, ready - done);
      done = ready;
    } else if (last) {
      break;
    }
  }
  unsigned char sum[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  EVP_DigestFinal_ex(ctx.get(), sum, &n);
  *out = Hex(sum, n);
}

std::string HexDigest(std::string_view algorithm, std::string_view data) {
  unsigned char sum[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  EVP_Digest(data.data(), data.size(), sum, &n, Algorithm(algorithm), nullptr);
  return Hex(sum, n);
}

ObjectDigests DigestsOf(std::string_view data) {
  if (data.size() >= kSideBySide) {
    DigestFollower follower(data.data());
    follower.Publish(data.size());
    return follower.Finish();
  }
  return {HexDigest("sha256", data), HexDigest("sha1", data), HexDigest("md5", data)};
}

}  // namespace vexlo::tests::fake_platform
