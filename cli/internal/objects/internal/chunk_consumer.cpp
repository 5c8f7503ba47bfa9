#include "cli/internal/objects/internal/chunk_consumer.h"

#include <utility>

#include "base/thread/thread.h"

namespace vexlo::cli::objects::internal {

ChunkConsumer::ChunkConsumer(Consume consume, size_t on_caller_first)
    : consume_(std::move(consume)), on_caller_(on_caller_first) {}

Status ChunkConsumer::ConsumeHere(const Chunk& chunk) {
  if (!failed_) {
    if (Status s = consume_(chunk->GetData()); !s) failed_ = s.error();
  }
  return Failure();
}

Status ChunkConsumer::Push(Chunk chunk) {
  if (!thread_.joinable()) {
    if (no_thread_) return ConsumeHere(chunk);
    const size_t size = chunk->GetData().size();
    if (size <= on_caller_) {
      on_caller_ -= size;
      return ConsumeHere(chunk);
    }
    // Past the bytes consumed here: the rest goes to a thread of its own, unless consuming
    // here has failed already, and nothing more is consumed.
    on_caller_ = 0;
    if (failed_) return Failure();
    Result<base::thread::Thread> started = base::thread::Start([this] { Run(); });
    if (!started) {
      no_thread_ = true;
      return ConsumeHere(chunk);
    }
    thread_ = *std::move(started);
  }
  const size_t n = chunk->GetData().size();
  std::unique_lock lock(mu_);
  if (!HasRoom(n)) {
    producer_waits_ = true;
    space_.wait(lock, [&] { return HasRoom(n); });
    producer_waits_ = false;
  }
  if (failed_) return Fail(*failed_);
  queued_ += n;
  queue_.push_back(std::move(chunk));
  // A consumer at work takes this chunk with the rest when it comes back for more: only one
  // that waits needs waking, which spares a system call per chunk.
  if (consumer_waits_) work_.notify_one();
  return {};
}

Status ChunkConsumer::Finish() {
  if (thread_.joinable()) {
    {
      std::lock_guard lock(mu_);
      closed_ = true;
    }
    work_.notify_one();
    thread_.join();
  }
  return Failure();
}

Status ChunkConsumer::Failure() const {
  if (failed_) return Fail(*failed_);
  return {};
}

// Takes everything queued at once, so that a consumer that keeps up wakes once per batch
// rather than once per chunk.
void ChunkConsumer::Run() {
  std::deque<Chunk> batch;
  for (;;) {
    {
      std::unique_lock lock(mu_);
      if (!closed_ && queue_.empty()) {
        consumer_waits_ = true;
        work_.wait(lock, [&] { return closed_ || !queue_.empty(); });
        consumer_waits_ = false;
      }
      if (queue_.empty()) return;
      batch.swap(queue_);
    }
    size_t done = 0;
    std::optional<Error> failed;
    for (const Chunk& chunk : batch) {
      const std::string_view data = chunk->GetData();
      if (Status s = consume_(data); !s) {
        failed = s.error();
        break;
      }
      done += data.size();
    }
    batch.clear();
    std::lock_guard lock(mu_);
    queued_ -= done;
    if (producer_waits_ || failed) space_.notify_one();
    if (failed) {
      failed_ = std::move(failed);
      queue_.clear();
      return;
    }
  }
}

}  // namespace vexlo::cli::objects::internal
