// UnbufferedQueue: hands items from any number of sending threads to one receiving thread,
// one at a time and without a buffer: Send returns only once the receiver has taken the item,
// so a sender never runs ahead of what the receiver has seen.
//
//   base::workers::UnbufferedQueue<Failure> queue;
//   Result<base::thread::Thread> collector =
//       base::thread::Start([&] { while (auto f = queue.Receive()) collected.push_back(*f); });
//   if (!collector) return Fail(collector.error());
//   ... workers call queue.Send(failure) ...
//   queue.Close();   // once every sender has returned
//   collector->join();
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <utility>

namespace vexlo::base::workers {

template <typename T>
class UnbufferedQueue {
 public:
  // Waits for the slot to be free, puts `item` into it and waits until the receiver took it.
  void Send(T item) {
    std::unique_lock lock(mu_);
    cv_.wait(lock, [&] { return !slot_.has_value(); });
    slot_ = std::move(item);
    const uint64_t mine = ++sent_;
    cv_.notify_all();
    cv_.wait(lock, [&] { return taken_ >= mine; });
  }

  // The next item, or nothing once the queue is closed and empty.
  std::optional<T> Receive() {
    std::unique_lock lock(mu_);
    cv_.wait(lock, [&] { return slot_.has_value() || closed_; });
    if (!slot_) return std::nullopt;
    std::optional<T> item = std::move(slot_);
    slot_.reset();
    ++taken_;
    cv_.notify_all();
    return item;
  }

  // How many items have been sent so far; once the senders have returned, how many the
  // receiver took.
  uint64_t Sent() const {
    std::lock_guard lock(mu_);
    return sent_;
  }

  // Ends the receiver's loop once the slot is empty; called after every sender has returned.
  void Close() {
    std::lock_guard lock(mu_);
    closed_ = true;
    cv_.notify_all();
  }

 private:
  mutable std::mutex mu_;
  std::condition_variable cv_;
  std::optional<T> slot_;  // under mu_
  uint64_t sent_ = 0;      // under mu_
  uint64_t taken_ = 0;     // under mu_
  bool closed_ = false;    // under mu_
};

}  // namespace vexlo::base::workers
