#include "brazzik/brazzutil/object_stream_reader.h"

#include <algorithm>
#include <cstring>
#include <utility>

namespace vexlo::brazzik::brazzutil {

const Error& EndOfStream() {
  static const Error kEOF = errors::New("EOF");
  return kEOF;
}

ObjectStreamReader::ObjectStreamReader(std::unique_ptr<StreamingChunkReceiver> receiver)
    : receiver_(std::move(receiver)) {}

ObjectStreamReader NewObjectStreamReader(std::unique_ptr<StreamingChunkReceiver> receiver) {
  return ObjectStreamReader(std::move(receiver));
}

ReadResult ObjectStreamReader::Read(std::span<char> p) {
  if (err_) return ReadResult{.n = 0, .err = err_};

  // Leftover bytes of the previous chunk come first. An empty buffer or chunk may have no
  // storage at all (a null pointer), which memcpy must never see, not even for 0 bytes.
  size_t n = 0;
  if (i_ < j_ && !p.empty()) {
    n = std::min(p.size(), j_ - i_);
    std::memcpy(p.data(), buf_.data() + i_, n);
    i_ += n;
    if (i_ == j_) i_ = j_ = 0;  // the buffer stays allocated for reuse
  }
  if (n == p.size()) return ReadResult{.n = n, .err = std::nullopt};

  Result<std::unique_ptr<DataGetter>> chunk = receiver_->Recv();
  if (!chunk) {
    err_ = chunk.error();
    return ReadResult{.n = n, .err = err_};
  }
  std::string_view data = *chunk ? (*chunk)->GetData() : std::string_view();
  const size_t room = p.size() - n;
  const size_t fits = std::min(room, data.size());
  if (fits > 0) std::memcpy(p.data() + n, data.data(), fits);
  if (data.size() > room) {
    // Keep the surplus; a buffer too small for it is replaced by one as long as the chunk.
    const size_t surplus = data.size() - room;
    if (buf_.size() < surplus) {
      buf_.clear();
      buf_.shrink_to_fit();
      buf_.resize(data.size());
    }
    std::memcpy(buf_.data(), data.data() + room, surplus);
    i_ = 0;
    j_ = surplus;
    return ReadResult{.n = p.size(), .err = std::nullopt};
  }
  return ReadResult{.n = n + fits, .err = std::nullopt};
}

Status ObjectStreamReader::WriteTo(const std::function<Status(std::string_view)>& sink) {
  if (i_ < j_) {
    const std::string_view leftover(buf_.data() + i_, j_ - i_);
    i_ = j_ = 0;
    if (Status s = sink(leftover); !s) return s;
  }
  while (!err_) {
    Result<std::unique_ptr<DataGetter>> chunk = receiver_->Recv();
    if (!chunk) {
      err_ = chunk.error();
      break;
    }
    const std::string_view data = *chunk ? (*chunk)->GetData() : std::string_view();
    if (data.empty()) continue;
    if (Status s = sink(data); !s) return s;
  }
  if (err_->Is(EndOfStream())) return {};
  return Fail(*err_);
}

}  // namespace vexlo::brazzik::brazzutil
