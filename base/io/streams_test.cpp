#include "base/io/streams.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "base/file/file.h"

namespace vexlo::base::io {
namespace {

// A pipe whose write end is a stdio stream, as a command's standard output on a pipe is.
struct Pipe {
  Pipe() {
    int fds[2];
    EXPECT_EQ(::pipe2(fds, O_CLOEXEC), 0);
    read_end = file::Fd(fds[0]);
    out = ::fdopen(fds[1], "w");
  }
  ~Pipe() { CloseWriter(); }
  void CloseWriter() {
    if (out != nullptr) std::fclose(out);
    out = nullptr;
  }
  // What the pipe holds now, without waiting for more.
  std::string Queued() const {
    int n = 0;
    EXPECT_EQ(::ioctl(read_end.get(), FIONREAD, &n), 0);
    std::string text(static_cast<size_t>(n), '\0');
    EXPECT_EQ(::read(read_end.get(), text.data(), text.size()), n);
    return text;
  }

  file::Fd read_end;
  std::FILE* out = nullptr;
};

// Nothing is held back in stdio's buffer: each text is in the pipe when Out returns.
TEST(StreamsTest, EachTextIsOutWhenWritten) {
  Pipe p;
  Streams s(stdin, p.out, p.out);
  ASSERT_TRUE(s.Out("first line\n"));
  EXPECT_EQ(p.Queued(), "first line\n");
  ASSERT_TRUE(s.Outf("{} {}\n", "second", 2));
  ASSERT_TRUE(s.Errf("warning: {}\n", "third"));
  EXPECT_EQ(p.Queued(), "second 2\nwarning: third\n");
  EXPECT_TRUE(s.Flush());
}

// A write to standard output that nobody reads fails, and the failure stays for Flush even
// when the writer dropped it; a failure on standard error is not one of standard output.
TEST(StreamsTest, AFailedWriteToStdoutIsRemembered) {
  ::signal(SIGPIPE, SIG_IGN);
  Pipe out, err;
  Streams s(stdin, out.out, err.out);
  out.read_end = file::Fd();
  err.read_end = file::Fd();
  EXPECT_FALSE(s.OutClosed());
  Status e = s.Err("lost\n");
  ASSERT_FALSE(e);
  EXPECT_EQ(e.error().message(), "write stderr: broken pipe");
  EXPECT_TRUE(s.Flush());

  (void)s.Out("dropped\n");
  EXPECT_TRUE(s.OutClosed());
  Status flushed = s.Flush();
  ASSERT_FALSE(flushed);
  EXPECT_EQ(flushed.error().message(), "write stdout: broken pipe");
}

// A non-blocking standard output whose reader is slow gets the whole text, as a blocking one
// would: the reader starts only once the pipe is full.
TEST(StreamsTest, ANonBlockingStdoutTakesAllOfALongText) {
  Pipe p;
  const int fd = ::fileno(p.out);
  ASSERT_EQ(::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK), 0);
  const int capacity = ::fcntl(fd, F_GETPIPE_SZ);
  ASSERT_GT(capacity, 0);
  std::string text;
  for (int i = 0; text.size() < static_cast<size_t>(capacity) * 6; ++i) {
    text += "row " + std::to_string(i) + "\n";
  }
  Streams s(stdin, p.out, stderr);
  Status written;
  std::thread writer([&] {
    written = s.Out(text);
    p.CloseWriter();
  });
  int queued = 0;
  while (queued < capacity && ::ioctl(p.read_end.get(), FIONREAD, &queued) == 0) {
    std::this_thread::yield();
  }
  Result<std::string> got = file::ReadAll(p.read_end.get(), "pipe");
  writer.join();
  ASSERT_TRUE(written) << written.error().message();
  ASSERT_TRUE(got);
  EXPECT_EQ(got->size(), text.size());
  EXPECT_TRUE(*got == text);
}

// Texts written at once from several threads, over both streams on one pipe, arrive each in
// one piece, never cut by another.
TEST(StreamsTest, ConcurrentTextsAreNotCut) {
  constexpr int kTexts = 8;
  constexpr size_t kSize = 256 * 1024;  // more than the pipe holds: each write waits for room
  Pipe p;
  Streams s(stdin, p.out, p.out);
  std::vector<std::thread> writers;
  for (char c : {'a', 'b', 'c', 'd'}) {
    writers.emplace_back([&s, c] {
      const std::string text(kSize, c);
      for (int i = 0; i < kTexts; ++i) {
        EXPECT_TRUE(c % 2 == 0 ? s.Out(text) : s.Err(text));
      }
    });
  }
  std::string got;
  std::thread reader([&] {
    Result<std::string> all = file::ReadAll(p.read_end.get(), "pipe");
    ASSERT_TRUE(all);
    got = *std::move(all);
  });
  for (std::thread& t : writers) t.join();
  p.CloseWriter();
  reader.join();
  ASSERT_EQ(got.size(), 4 * kTexts * kSize);
  for (size_t at = 0; at < got.size(); at += kSize) {
    const std::string_view text = std::string_view(got).substr(at, kSize);
    ASSERT_EQ(text.find_first_not_of(text[0]), std::string_view::npos)
        << "the text at " << at << " was cut";
  }
}

TEST(StreamsTest, ReadLineTakesOffTheLineEnd) {
  CapturedStreams c("one\r\ntwo\n\nlast");
  Streams& s = c.streams();
  for (const char* want : {"one", "two", "", "last"}) {
    Result<std::string> line = s.ReadLine();
    ASSERT_TRUE(line) << want;
    EXPECT_EQ(*line, want);
  }
  Result<std::string> end = s.ReadLine();
  ASSERT_FALSE(end);
  EXPECT_EQ(end.error().message(), "EOF");
}

TEST(CapturedStreamsTest, KeepsEachStream) {
  CapturedStreams c;
  ASSERT_TRUE(c.streams().Out("out 1\n"));
  ASSERT_TRUE(c.streams().Err("err 1\n"));
  ASSERT_TRUE(c.streams().Outf("out {}\n", 2));
  EXPECT_EQ(c.out(), "out 1\nout 2\n");
  EXPECT_EQ(c.err(), "err 1\n");
  EXPECT_FALSE(c.streams().ReadLine());
  EXPECT_TRUE(c.streams().Flush());
}

}  // namespace
}  // namespace vexlo::base::io
