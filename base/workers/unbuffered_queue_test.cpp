#include "base/workers/unbuffered_queue.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <string>
#include <thread>
#include <vector>

namespace vexlo::base::workers {
namespace {

// One sender: the items arrive in the order sent, each counted as sent, and Receive ends
// after Close.
TEST(UnbufferedQueueTest, InOrderThenClosed) {
  UnbufferedQueue<std::string> q;
  std::vector<std::string> got;
  std::thread receiver([&] {
    while (std::optional<std::string> s = q.Receive()) got.push_back(*std::move(s));
  });
  EXPECT_EQ(q.Sent(), 0u);
  for (const char* s : {"a", "b", "c"}) q.Send(s);
  EXPECT_EQ(q.Sent(), 3u);
  q.Close();
  receiver.join();
  EXPECT_EQ(got, (std::vector<std::string>{"a", "b", "c"}));
}

// Send returns only once the receiver has taken the item: at any moment no more Sends have
// returned than items were taken, which is at most one more than the receiver has counted.
TEST(UnbufferedQueueTest, SendWaitsForTheReceiver) {
  UnbufferedQueue<int> q;
  std::atomic<int> counted{0};
  std::atomic<int> returned{0};
  std::vector<int> got;
  std::thread receiver([&] {
    while (std::optional<int> i = q.Receive()) {
      got.push_back(*i);
      ++counted;
    }
  });
  std::atomic<bool> ahead{false};
  std::vector<std::thread> senders;
  for (int t = 0; t < 16; ++t) {
    senders.emplace_back([&, t] {
      for (int k = 0; k < 50; ++k) {
        q.Send(t * 50 + k);
        if (++returned > counted + 1) ahead = true;
      }
    });
  }
  for (std::thread& s : senders) s.join();
  EXPECT_EQ(q.Sent(), 16u * 50);
  q.Close();
  receiver.join();
  EXPECT_FALSE(ahead);
  std::ranges::sort(got);
  std::vector<int> want(16 * 50);
  for (int i = 0; i < 16 * 50; ++i) want[i] = i;
  EXPECT_EQ(got, want);
}

TEST(UnbufferedQueueTest, ClosedWithoutItems) {
  UnbufferedQueue<int> q;
  q.Close();
  EXPECT_EQ(q.Receive(), std::nullopt);
}

}  // namespace
}  // namespace vexlo::base::workers
