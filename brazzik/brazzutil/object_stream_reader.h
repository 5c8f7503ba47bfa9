// ObjectStreamReader: a sequential byte reader over a stream of byte chunks, such as the
// chunks of a stored object that the front-end's GetObject stream delivers.
//
//   ObjectStreamReader r = NewObjectStreamReader(std::make_unique<MyReceiver>(stream));
//   std::vector<char> buf(32 * 1024);
//   for (;;) {
//     ReadResult got = r.Read(buf);
//     write(buf.data(), got.n);                      // bytes may come with an error
//     if (got.err && got.err->Is(EndOfStream())) break;  // the normal end
//     if (got.err) return Fail(*got.err);
//   }
//
// A Read receives at most one chunk, so it may return fewer bytes than the buffer holds (0 for
// an empty chunk) with no error; callers simply read again. The part of a chunk that does not
// fit into the caller's buffer is kept and served first by the next Read; the reader holds no
// more than that surplus, reusing its buffer when it is large enough. The first error the
// source reports (the end of the stream included) is kept and returned by every later Read.
// A reader serves one consumer; it is not for concurrent use. WriteTo hands the rest of the
// stream to a sink chunk by chunk instead, without the copy into the caller's buffer.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "base/errors/errors.h"

namespace vexlo::brazzik::brazzutil {

// The normal end of a chunk stream ("EOF"); compare with Error::Is.
const Error& EndOfStream();

// One chunk of a stream.
class DataGetter {
 public:
  virtual ~DataGetter() = default;
  // The chunk's bytes; valid as long as the chunk lives.
  virtual std::string_view GetData() const = 0;
};

// A source of chunks. Recv yields the next chunk, or an error: EndOfStream() at the normal end.
class StreamingChunkReceiver {
 public:
  virtual ~StreamingChunkReceiver() = default;
  virtual Result<std::unique_ptr<DataGetter>> Recv() = 0;
};

// The outcome of one Read: the bytes placed in the buffer and, when the source failed or ended,
// its error. Both can be set at once.
struct ReadResult {
  size_t n = 0;
  std::optional<Error> err;
};

class ObjectStreamReader {
 public:
  explicit ObjectStreamReader(std::unique_ptr<StreamingChunkReceiver> receiver);
  ObjectStreamReader(ObjectStreamReader&&) = default;
  ObjectStreamReader& operator=(ObjectStreamReader&&) = default;

  // The source's own Recv, unchanged (it bypasses the leftover bytes and the kept error).
  Result<std::unique_ptr<DataGetter>> Recv() { return receiver_->Recv(); }
  StreamingChunkReceiver& receiver() { return *receiver_; }

  // Fills `p` from the leftover bytes, then from at most one newly received chunk.
  ReadResult Read(std::span<char> p);

  // Hands every byte from where the reader stands to the end of the stream to `sink`, in
  // the pieces they come in: the leftover bytes first, then each chunk's bytes as received,
  // without copying them into a buffer of the caller's. Succeeds at the normal end of the
  // stream; fails with the source's error, or with the sink's, which stops the copy at once
  // (what was handed to the sink counts as read). Empty chunks are not handed on.
  Status WriteTo(const std::function<Status(std::string_view)>& sink);

 private:
  std::unique_ptr<StreamingChunkReceiver> receiver_;
  std::optional<Error> err_;  // the first error received; every later Read returns it
  std::vector<char> buf_;     // the surplus of the last chunk, from i_ up to j_
  size_t i_ = 0;              // next leftover byte; 0 with j_ when there is none
  size_t j_ = 0;              // end of the leftover bytes
};

// A reader over `receiver` with no leftover bytes and no error.
ObjectStreamReader NewObjectStreamReader(std::unique_ptr<StreamingChunkReceiver> receiver);

}  // namespace vexlo::brazzik::brazzutil
