/*
 * Runs three tests with a writer on its own thread, because Write blocks until its bytes are read
 * and would hang if one thread did both. They cover order and blocking, a writer's error, and a
 * reader that closes early; a fourth ends an idle wait through the stop callback. Writer threads
 * are joined before the values they leave behind are checked.
 */
#include "intake/httpintake/client/internal/pipe.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>

namespace vexlo::intake::httpintake::client::internal {
namespace {

// Bytes read before a failure are returned too, and `err` stays untouched when the data ends
// cleanly.
std::string ReadAll(Pipe& p, size_t chunk, std::optional<Error>* err = nullptr) {
  std::string out;
  std::string buf(chunk, '\0');
  for (;;) {
    Result<size_t> n = p.Read(buf.data(), buf.size());
    if (!n) {
      if (err) *err = n.error();
      return out;
    }
    if (*n == 0) return out;
    out.append(buf.data(), *n);
  }
}

TEST(PipeTest, BytesArriveInOrderAndWriteWaitsForTheReader) {
  Pipe p;
  std::atomic<int> done_writes{0};
  std::thread writer([&] {
    for (std::string_view piece : {"hello, ", "pipe", "!"}) {
      ASSERT_TRUE(p.Write(piece));
      ++done_writes;
    }
    p.CloseWrite();
  });
  // Three-byte reads split the 7-byte first piece, so one Write has to span several reads.
  EXPECT_EQ(ReadAll(p, 3), "hello, pipe!");
  writer.join();
  EXPECT_EQ(done_writes, 3);
}

TEST(PipeTest, WriterErrorReachesTheReaderAfterTheData) {
  Pipe p;
  std::thread writer([&] {
    ASSERT_TRUE(p.Write("part"));
    p.CloseWrite(errors::New("disk read failed"));
  });
  std::optional<Error> err;
  EXPECT_EQ(ReadAll(p, 64, &err), "part");
  writer.join();
  ASSERT_TRUE(err);
  EXPECT_EQ(err->message(), "disk read failed");
}

TEST(PipeTest, ClosedReaderFailsThePendingWrite) {
  Pipe p;
  std::optional<Error> write_err;
  std::thread writer([&] {
    errors::Status s = p.Write("nobody reads this");
    if (!s) write_err = s.error();
  });
  char c;
  // Taking 1 of the 17 bytes proves that the Write has begun and still waits with 16 when the
  // reading end closes.
  ASSERT_EQ(p.Read(&c, 1).value(), 1u);
  p.CloseRead(ErrClosedPipe());
  writer.join();
  ASSERT_TRUE(write_err);
  EXPECT_TRUE(write_err->Is(ErrClosedPipe()));
  EXPECT_FALSE(p.Write("more"));
}

TEST(PipeTest, StopEndsAWaitingRead) {
  Pipe p;
  std::atomic<int> asked{0};
  // No writer exists here; the third ask returns the error, so Read has to keep waiting after the
  // first two.
  Result<size_t> r = p.Read(nullptr, 0, [&]() -> std::optional<Error> {
    if (++asked < 3) return std::nullopt;
    return errors::Canceled();
  });
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().Is(errors::Canceled()));
}

}  // namespace
}  // namespace vexlo::intake::httpintake::client::internal
