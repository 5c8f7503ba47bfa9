#include "brazzik/brazzutil/object_stream_reader.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

namespace vexlo::brazzik::brazzutil {
namespace {

class Chunk final : public DataGetter {
 public:
  explicit Chunk(std::string data) : data_(std::move(data)) {}
  std::string_view GetData() const override { return data_; }

 private:
  std::string data_;
};

// Hands out the given chunks, then `end` (the end of the stream unless told otherwise) on every
// further call; counts the calls.
class Chunks final : public StreamingChunkReceiver {
 public:
  Chunks(std::vector<std::string> chunks, std::optional<Error> end, int* calls)
      : chunks_(std::move(chunks)), end_(end ? *end : EndOfStream()), calls_(calls) {}
  Result<std::unique_ptr<DataGetter>> Recv() override {
    ++*calls_;
    if (next_ == chunks_.size()) return Fail(end_);
    return std::make_unique<Chunk>(chunks_[next_++]);
  }

 private:
  std::vector<std::string> chunks_;
  size_t next_ = 0;
  Error end_;
  int* calls_;
};

// One Read and what it must give: the bytes, whether an error comes with them (and which), and
// how many chunks had been received by the end of it.
struct Step {
  size_t buffer;
  std::string bytes;
  bool end = false;      // the error is the end of the stream
  bool failure = false;  // the error is the source's failure
  int received;
};

struct Case {
  std::string name;
  std::vector<std::string> chunks;
  std::vector<Step> steps;
  bool fail_at_end = false;  // the source fails instead of ending
};

const std::string k25 = "abcdefghijklmnopqrstuvwxy";

TEST(ObjectStreamReader, Reads) {
  const Case kCases[] = {
      {"a small buffer over chunks of 25 and 5 bytes",
       {k25, "12345"},
       {{10, "abcdefghij", false, false, 1},
        {10, "klmnopqrst", false, false, 1},  // leftover only, no receive
        {10, "uvwxy12345", false, false, 2},
        {10, "", true, false, 3},
        {10, "", true, false, 3}}},  // the kept error, no further receive
      {"a buffer larger than the leftover takes one more chunk",
       {k25, "12345", "XYZ"},
       {{20, k25.substr(0, 20), false, false, 1},
        {20, "uvwxy12345", false, false, 2},
        {20, "XYZ", false, false, 3},
        {20, "", true, false, 4}}},
      {"an empty chunk gives 0 bytes and no error",
       {"", "ab"},
       {{4, "", false, false, 1}, {4, "ab", false, false, 2}, {4, "", true, false, 3}}},
      {"an empty stream ends at the first read",
       {},
       {{4, "", true, false, 1}, {4, "", true, false, 1}}},
      {"leftover bytes come with the source's failure",
       {"abcdef"},
       {{4, "abcd", false, false, 1}, {4, "ef", false, true, 2}, {4, "", false, true, 2}},
       true},
      {"a chunk that exactly fills the buffer leaves nothing over",
       {"abcd", "ef"},
       {{4, "abcd", false, false, 1}, {4, "ef", false, false, 2}}},
      {"an empty buffer receives nothing",
       {"abc"},
       {{0, "", false, false, 0},
        {2, "ab", false, false, 1},
        {0, "", false, false, 1},
        {2, "c", true, false, 2}}},  // the leftover, then the end in the same read
  };
  const Error failure = errors::New("rpc error: code = Unavailable desc = stream cut");
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    int calls = 0;
    ObjectStreamReader r = NewObjectStreamReader(std::make_unique<Chunks>(
        c.chunks, c.fail_at_end ? std::optional(failure) : std::nullopt, &calls));
    for (size_t k = 0; k < c.steps.size(); ++k) {
      SCOPED_TRACE("read " + std::to_string(k + 1));
      const Step& s = c.steps[k];
      std::vector<char> buf(s.buffer, '.');
      ReadResult got = r.Read(buf);
      EXPECT_EQ(std::string(buf.data(), got.n), s.bytes);
      EXPECT_EQ(got.err.has_value(), s.end || s.failure);
      if (got.err && s.end) {
        EXPECT_TRUE(got.err->Is(EndOfStream()));
      }
      if (got.err && s.failure) {
        EXPECT_TRUE(got.err->Is(failure));
      }
      EXPECT_EQ(calls, s.received);
    }
  }
}

// The surplus buffer is replaced only when a surplus does not fit into it.
TEST(ObjectStreamReader, ReusesItsBuffer) {
  int calls = 0;
  ObjectStreamReader r = NewObjectStreamReader(std::make_unique<Chunks>(
      std::vector<std::string>{std::string(100, 'a'), std::string(50, 'b'), std::string(300, 'c')},
      std::nullopt, &calls));
  std::string all;
  std::vector<char> buf(7);
  for (;;) {
    ReadResult got = r.Read(buf);
    all.append(buf.data(), got.n);
    if (got.err) {
      EXPECT_TRUE(got.err->Is(EndOfStream()));
      break;
    }
  }
  EXPECT_EQ(all, std::string(100, 'a') + std::string(50, 'b') + std::string(300, 'c'));
  EXPECT_EQ(calls, 4);
}

// A chunk with no storage at all, as an empty view or a missing chunk.
class NoStorage final : public DataGetter {
 public:
  std::string_view GetData() const override { return std::string_view(); }
};

class NoStorageThenText final : public StreamingChunkReceiver {
 public:
  Result<std::unique_ptr<DataGetter>> Recv() override {
    switch (calls_++) {
      case 0:
        return std::make_unique<NoStorage>();
      case 1:
        return std::unique_ptr<DataGetter>();
      case 2:
        return std::make_unique<Chunk>("abc");
      default:
        return Fail(EndOfStream());
    }
  }

 private:
  int calls_ = 0;
};

// Buffers and chunks without storage (null pointers) are served without copying from or to
// them; the sanitizer build holds this to account.
TEST(ObjectStreamReader, BuffersAndChunksWithoutStorage) {
  ObjectStreamReader r = NewObjectStreamReader(std::make_unique<NoStorageThenText>());
  char buf[2];
  const std::span<char> none;    // no storage: data() is null
  ReadResult got = r.Read(buf);  // an empty view
  EXPECT_EQ(got.n, 0u);
  EXPECT_FALSE(got.err);
  got = r.Read(buf);  // no chunk
  EXPECT_EQ(got.n, 0u);
  EXPECT_FALSE(got.err);
  got = r.Read(buf);
  EXPECT_EQ(std::string(buf, got.n), "ab");
  got = r.Read(none);  // leftover waits, nothing received
  EXPECT_EQ(got.n, 0u);
  EXPECT_FALSE(got.err);
  got = r.Read(buf);
  EXPECT_EQ(std::string(buf, got.n), "c");
  ASSERT_TRUE(got.err);
  EXPECT_TRUE(got.err->Is(EndOfStream()));
}

// WriteTo hands the leftover bytes, then each chunk as received, to the sink.
TEST(ObjectStreamReader, WriteTo) {
  const Error failure = errors::New("rpc error: code = Unavailable desc = stream cut");
  const Error full = errors::New("write out: no space left on device");
  struct Case {
    std::string name;
    std::vector<std::string> chunks;
    size_t read_first;     // bytes read with Read before WriteTo; 0 for none
    bool fail_at_end;      // the source fails instead of ending
    size_t sink_fails_at;  // the sink fails on this piece (1-based); 0 never
    std::vector<std::string> pieces;
    std::optional<Error> err;
    int received;
  };
  const Case kCases[] = {
      {"every chunk as it comes, empty ones left out",
       {"abc", "", "defg", "h"},
       0,
       false,
       0,
       {"abc", "defg", "h"},
       std::nullopt,
       5},
      {"the leftover of a Read first",
       {k25, "12345"},
       10,
       false,
       0,
       {k25.substr(10), "12345"},
       std::nullopt,
       3},
      {"an empty stream", {}, 0, false, 0, {}, std::nullopt, 1},
      {"the source's failure after what arrived",
       {"abc", "de"},
       0,
       true,
       0,
       {"abc", "de"},
       failure,
       3},
      {"the sink's failure stops the copy",
       {"abc", "de", "f"},
       0,
       false,
       2,
       {"abc", "de"},
       full,
       2},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    int calls = 0;
    ObjectStreamReader r = NewObjectStreamReader(std::make_unique<Chunks>(
        c.chunks, c.fail_at_end ? std::optional(failure) : std::nullopt, &calls));
    if (c.read_first > 0) {
      std::vector<char> buf(c.read_first);
      ASSERT_EQ(r.Read(buf).n, c.read_first);
    }
    std::vector<std::string> pieces;
    Status s = r.WriteTo([&](std::string_view data) -> Status {
      pieces.emplace_back(data);
      if (pieces.size() == c.sink_fails_at) return Fail(full);
      return {};
    });
    EXPECT_EQ(pieces, c.pieces);
    EXPECT_EQ(calls, c.received);
    if (c.err) {
      ASSERT_FALSE(s);
      EXPECT_TRUE(s.error().Is(*c.err));
    } else {
      EXPECT_TRUE(s) << s.error().message();
      // The stream is spent: a Read gives the end.
      std::vector<char> buf(4);
      ReadResult after = r.Read(buf);
      EXPECT_EQ(after.n, 0u);
      ASSERT_TRUE(after.err);
      EXPECT_TRUE(after.err->Is(EndOfStream()));
    }
  }
}

TEST(ObjectStreamReader, RecvPassesThrough) {
  int calls = 0;
  ObjectStreamReader r = NewObjectStreamReader(
      std::make_unique<Chunks>(std::vector<std::string>{"xyz"}, std::nullopt, &calls));
  auto chunk = r.Recv();
  ASSERT_TRUE(chunk);
  EXPECT_EQ((*chunk)->GetData(), "xyz");
  auto end = r.Recv();
  ASSERT_FALSE(end);
  EXPECT_TRUE(end.error().Is(EndOfStream()));
  EXPECT_EQ(end.error().message(), "EOF");
}

}  // namespace
}  // namespace vexlo::brazzik::brazzutil
