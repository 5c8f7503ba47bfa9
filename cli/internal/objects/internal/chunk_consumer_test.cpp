#include "cli/internal/objects/internal/chunk_consumer.h"

#include <gtest/gtest.h>

#include <latch>
#include <string>
#include <thread>
#include <vector>

namespace vexlo::cli::objects::internal {
namespace {

class Bytes final : public brazzik::brazzutil::DataGetter {
 public:
  explicit Bytes(std::string s) : s_(std::move(s)) {}
  std::string_view GetData() const override { return s_; }

 private:
  std::string s_;
};

ChunkConsumer::Chunk Of(std::string s) { return std::make_shared<Bytes>(std::move(s)); }

// Every chunk is consumed, in order, on another thread than the producer's.
TEST(ChunkConsumerTest, ConsumesInOrderOnItsOwnThread) {
  std::string got;
  std::vector<std::thread::id> threads;
  ChunkConsumer c([&](std::string_view data) -> Status {
    got += data;
    threads.push_back(std::this_thread::get_id());
    return {};
  });
  std::string want;
  for (int i = 0; i < 1000; ++i) {
    const std::string chunk = std::to_string(i) + ",";
    want += chunk;
    ASSERT_TRUE(c.Push(Of(chunk)));
  }
  ASSERT_TRUE(c.Finish());
  EXPECT_EQ(got, want);
  for (const std::thread::id& id : threads) ASSERT_NE(id, std::this_thread::get_id());
}

// A chunk larger than the whole bound still goes through, and so do many that fill it: a
// full queue holds the producer back until the consumer has made room.
TEST(ChunkConsumerTest, ChunksBeyondTheBound) {
  size_t consumed = 0;
  ChunkConsumer c([&](std::string_view data) -> Status {
    consumed += data.size();
    return {};
  });
  ASSERT_TRUE(c.Push(Of(std::string(ChunkConsumer::kMaxQueued * 2, 'x'))));
  for (int i = 0; i < 64; ++i) ASSERT_TRUE(c.Push(Of(std::string(256 << 10, 'y'))));
  ASSERT_TRUE(c.Finish());
  EXPECT_EQ(consumed, ChunkConsumer::kMaxQueued * 2 + 64 * (256 << 10));
}

// After the first failure nothing more is consumed, and Finish and every later Push report
// that failure.
TEST(ChunkConsumerTest, FirstFailureStopsTheConsumer) {
  std::latch failed(1);
  std::vector<std::string> seen;
  ChunkConsumer c([&](std::string_view data) -> Status {
    seen.emplace_back(data);
    if (data == "bad") {
      failed.count_down();
      return Fail(errors::New("write x: no space left on device"));
    }
    return {};
  });
  ASSERT_TRUE(c.Push(Of("a")));
  ASSERT_TRUE(c.Push(Of("bad")));
  failed.wait();
  // Queued before the consumer recorded its failure, or refused after: never consumed.
  (void)c.Push(Of("after"));
  Status finished = c.Finish();
  ASSERT_FALSE(finished);
  EXPECT_EQ(finished.error().message(), "write x: no space left on device");
  ASSERT_FALSE(c.Push(Of("late")));
  EXPECT_EQ(seen, (std::vector<std::string>{"a", "bad"}));
}

// The bytes it is told to consume on the caller's thread are consumed there, by Push, and the
// rest on a thread of its own, all in order: a stream that ends within them needs no thread.
TEST(ChunkConsumerTest, FirstBytesOnTheCallersThread) {
  std::string got;
  std::vector<std::thread::id> threads;
  ChunkConsumer c(
      [&](std::string_view data) -> Status {
        got += data;
        threads.push_back(std::this_thread::get_id());
        return {};
      },
      6);
  for (const char* chunk : {"abc", "def", "ghi", "jkl"}) ASSERT_TRUE(c.Push(Of(chunk)));
  ASSERT_TRUE(c.Finish());
  EXPECT_EQ(got, "abcdefghijkl");
  ASSERT_EQ(threads.size(), 4u);
  EXPECT_EQ(threads[0], std::this_thread::get_id());
  EXPECT_EQ(threads[1], std::this_thread::get_id());
  EXPECT_NE(threads[2], std::this_thread::get_id());
  EXPECT_NE(threads[3], std::this_thread::get_id());
}

}  // namespace
}  // namespace vexlo::cli::objects::internal
