// ChunkConsumer: hands chunks, in the order given, to a consume function on a thread of its
// own, so that the caller receives the next chunks meanwhile: a download's receiving, hashing
// and writing overlap instead of taking turns on one thread.
//
//   ChunkConsumer writer([fd, &path](std::string_view data) { return WriteAll(fd, data, path); });
//   for (each chunk received) if (auto s = writer.Push(chunk); !s) return s;  // write failed
//   if (auto s = writer.Finish(); !s) return s;
//
// What waits is bounded (kMaxQueued bytes, or one chunk when a single one is larger); a full
// queue holds the caller back, and with it the stream's flow control holds back the sender.
// Without a thread to be had it consumes on the caller's. A consumer may be told to consume
// the first bytes on the caller's thread and start its own only past them: a stream that ends
// within them costs no thread at all. Push and Finish belong to one thread, the producer's.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>

#include "base/errors/errors.h"
#include "base/thread/thread.h"
#include "brazzik/brazzutil/object_stream_reader.h"

namespace vexlo::cli::objects::internal {

class ChunkConsumer {
 public:
  using Chunk = std::shared_ptr<const brazzik::brazzutil::DataGetter>;
  using Consume = std::function<Status(std::string_view)>;

  // The stream's own window already holds what the sender has sent ahead; this only has to
  // keep the hashing and writing threads busy while the receiver takes the next messages.
  static constexpr size_t kMaxQueued = 2 << 20;

  // The first `on_caller_first` bytes are consumed by Push itself, on the caller's thread.
  explicit ChunkConsumer(Consume consume, size_t on_caller_first = 0);
  ~ChunkConsumer() { (void)Finish(); }
  ChunkConsumer(const ChunkConsumer&) = delete;
  ChunkConsumer& operator=(const ChunkConsumer&) = delete;

  // Queues a chunk, waiting while the queue is full. Fails once `consume` has failed: no
  // chunk after the failed one is consumed.
  Status Push(Chunk chunk);

  // Consumes what is queued, ends the thread and reports the first failure, if any.
  Status Finish();

 private:
  bool HasRoom(size_t n) const { return failed_ || queued_ == 0 || queued_ + n <= kMaxQueued; }
  // Consumes on the caller's thread.
  Status ConsumeHere(const Chunk& chunk);
  Status Failure() const;
  void Run();

  const Consume consume_;
  size_t on_caller_;        // the producer's: bytes still to be consumed on its thread
  bool no_thread_ = false;  // the producer's: none could be had; all is consumed on its own
  base::thread::Thread thread_;
  std::mutex mu_;
  std::condition_variable work_;   // a chunk queued, or the end
  std::condition_variable space_;  // room in the queue, or a failure
  std::deque<Chunk> queue_;        // under mu_
  size_t queued_ = 0;              // under mu_: bytes queued and not yet consumed
  bool closed_ = false;            // under mu_
  bool consumer_waits_ = false;    // under mu_
  bool producer_waits_ = false;    // under mu_
  std::optional<Error> failed_;    // under mu_ while the thread runs: the first failure
};

}  // namespace vexlo::cli::objects::internal
