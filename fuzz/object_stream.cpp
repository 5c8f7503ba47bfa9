// The object stream reader over any chunks with any buffer size: it hands over every byte of
// the chunks, in order, and then the end of the stream. The input's first byte is the
// buffer's size (0 included); the rest is chunks, each a length byte and that many bytes (a
// short last chunk takes what is left).
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <deque>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "brazzik/brazzutil/object_stream_reader.h"

namespace brazzutil = ::vexlo::brazzik::brazzutil;

namespace {

class Chunk final : public brazzutil::DataGetter {
 public:
  explicit Chunk(std::string data) : data_(std::move(data)) {}
  std::string_view GetData() const override { return data_; }

 private:
  std::string data_;
};

class Chunks final : public brazzutil::StreamingChunkReceiver {
 public:
  explicit Chunks(std::deque<std::string> chunks) : chunks_(std::move(chunks)) {}
  vexlo::Result<std::unique_ptr<brazzutil::DataGetter>> Recv() override {
    if (chunks_.empty()) return vexlo::Fail(brazzutil::EndOfStream());
    auto chunk = std::make_unique<Chunk>(std::move(chunks_.front()));
    chunks_.pop_front();
    return chunk;
  }

 private:
  std::deque<std::string> chunks_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const size_t buffer_size = data[0];
  std::deque<std::string> chunks;
  std::string want;
  for (size_t at = 1; at < size;) {
    const size_t n = std::min<size_t>(data[at], size - at - 1);
    chunks.emplace_back(reinterpret_cast<const char*>(data) + at + 1, n);
    want += chunks.back();
    at += 1 + n;
  }
  const size_t chunk_count = chunks.size();

  brazzutil::ObjectStreamReader reader =
      brazzutil::NewObjectStreamReader(std::make_unique<Chunks>(std::move(chunks)));
  std::vector<char> buf(buffer_size);
  std::string got;
  // Every Read with room serves a byte or takes a chunk; an empty buffer never does either.
  const size_t reads = buffer_size == 0 ? 3 : want.size() + chunk_count + 1;
  bool ended = false;
  for (size_t i = 0; i < reads && !ended; ++i) {
    brazzutil::ReadResult r = reader.Read(std::span<char>(buf.data(), buf.size()));
    if (r.n > buf.size()) std::abort();
    got.append(buf.data(), r.n);
    if (r.err) {
      if (!r.err->Is(brazzutil::EndOfStream())) std::abort();
      ended = true;
    }
  }
  if (buffer_size == 0) return 0;
  if (!ended || got != want) std::abort();
  // The end stays.
  brazzutil::ReadResult after = reader.Read(std::span<char>(buf.data(), buf.size()));
  if (after.n != 0 || !after.err || !after.err->Is(brazzutil::EndOfStream())) std::abort();
  return 0;
}
