// The digests the fake keeps of a stored object, taken while its bytes still arrive.
//
// An upload's content grows in one buffer reserved up front, or in a file; a follower hashes
// it with one thread per algorithm, each trailing the bytes published so far, so that hashing
// a large upload overlaps receiving it instead of following it (MD5 alone is slower than
// loopback). Followers of a file read it back with pread, a block at a time.
//
//   std::string data;
//   data.reserve(expected);              // the buffer must not move while it is followed
//   DigestFollower digests(data.data(), expected);
//   ... data.append(piece); digests.Publish(data.size()); ...
//   ObjectDigests d = digests.Finish();  // after the last Publish
//
// FinishSha256 gives the SHA-256 alone, the others still running: an upload is checked
// against its announced SHA-256, and its SHA-1 and MD5 (MD5 is the slowest) can follow later.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace vexlo::tests::fake_platform {

// Lower-case hex digests.
struct ObjectDigests {
  std::string sha256;
  std::string sha1;
  std::string md5;
};

class DigestFollower {
 public:
  // `expected`: the size the buffer is expected to reach; below 1 MiB the digests are taken
  // in Publish itself, since three threads would cost more than they save.
  DigestFollower(const char* base, std::size_t expected);
  // Follows the file `fd` (which stays the caller's, open until Finish) with threads.
  DigestFollower(int fd, std::size_t expected);
  ~DigestFollower();
  DigestFollower(const DigestFollower&) = delete;
  DigestFollower& operator=(const DigestFollower&) = delete;

  // The first `size` bytes from `base` are final and may be hashed; sizes only grow.
  void Publish(std::size_t size);
  // Waits for the followers and gives the digests of every byte published.
  ObjectDigests Finish();
  // Waits for the SHA-256 follower alone and gives its digest; the others go on until Finish.
  std::string FinishSha256();

 private:
  void StartThreads();
  // No more Publish: the followers finish with what was published.
  void EndPublishing();
  void Follow(std::string_view algorithm, std::string* out);

  struct Inline;  // the digests taken in Publish, without threads
  const char* base_ = nullptr;
  int fd_ = -1;
  std::unique_ptr<Inline> inline_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::size_t published_ = 0;  // under mu_
  bool finished_ = false;      // under mu_
  ObjectDigests digests_;
  std::vector<std::thread> threads_;
};

// The hex digest of `data` by "sha256", "sha1" or "md5".
std::string HexDigest(std::string_view algorithm, std::string_view data);

// The digests of data at hand; large data is hashed by the three algorithms side by side.
ObjectDigests DigestsOf(std::string_view data);

}  // namespace vexlo::tests::fake_platform
