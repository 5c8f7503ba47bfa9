#include "cli/internal/objects/internal/timed_open.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <future>
#include <optional>
#include <string>
#include <thread>

#include "tests/util.h"

namespace vexlo::cli::objects::internal {
namespace {

using namespace std::chrono_literals;
namespace file = base::file;

TEST(OpenForUpload, RegularFilesWithinTheLimit) {
  tests::ScopedTmpdir tmp;
  const std::string dir = tmp.path();
  ASSERT_TRUE(file::WriteFileAtomic(dir + "/five", "12345", {}).has_value());
  ASSERT_TRUE(file::WriteFileAtomic(dir + "/empty", "", {}).has_value());
  // A plain read-only open of a FIFO waits for a writer, so the "fifo" row would hang if such an
  // open were used.
  ASSERT_EQ(::mkfifo((dir + "/fifo").c_str(), 0600), 0);
  struct Case {
    std::string name;
    int64_t max_size;
    std::string err;  // empty: opened
    bool too_large = false;
  };
  // The limits sit on the boundary: 5 bytes pass with 5 and fail with 4. A limit of 0 still admits
  // the empty file, while -1 turns the check off.
  const Case kCases[] = {
      {"five", 5, ""},
      {"five", -1, ""},
      {"empty", 0, ""},
      {"five", 4, "file size is 5 which is larger than configured max file size (4 bytes)", true},
      {"five", 0, "file size is 5 which is larger than configured max file size (0 bytes)", true},
      {"missing", -1, "open " + dir + "/missing: no such file or directory"},
      {"", -1, "not a regular file"},  // the directory itself
      {"fifo", -1, "not a regular file"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name + " " + std::to_string(c.max_size));
    OpenOutcome out = OpenForUpload(dir + "/" + c.name, c.max_size);
    EXPECT_EQ(out.too_large, c.too_large);
    if (c.err.empty()) {
      EXPECT_FALSE(out.err.has_value()) << out.err->message();
      EXPECT_TRUE(out.file.valid());
    } else {
      ASSERT_TRUE(out.err.has_value());
      EXPECT_EQ(out.err->message(), c.err);
      EXPECT_FALSE(out.file.valid());
    }
  }
}

TEST(OpenWithTimer, OutcomeArrivesInTime) {
  bool timed_out = false;
  // An hour leaves the timer no chance to fire. The outcome sets both an error and `too_large`, to
  // show that it is handed on unchanged.
  std::optional<OpenOutcome> out = OpenWithTimer(
      [] {
        OpenOutcome o;
        o.err = base::errors::New("refused");
        o.too_large = true;
        return o;
      },
      1h, [&] { timed_out = true; });
  ASSERT_TRUE(out.has_value());
  ASSERT_TRUE(out->err.has_value());
  EXPECT_EQ(out->err->message(), "refused");
  EXPECT_TRUE(out->too_large);
  EXPECT_FALSE(timed_out);
}

// The timer fires while the open still waits, on a thread of its own; the file opened
// afterwards is closed: the write end of a pipe, whose reader sees the end once it is closed.
TEST(OpenWithTimer, LateFileIsClosed) {
  int fds[2];
  ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
  file::Fd read_end(fds[0]);
  // Kept as a bare number because the open below wraps it in an Fd; a second owner here would
  // close it twice.
  const int write_end = fds[1];
  std::promise<void> timed_out;
  std::promise<void> release;
  // A std::function needs a callable that can be copied, which a lambda holding a plain
  // std::future is not.
  std::shared_future<void> released = release.get_future().share();
  std::optional<OpenOutcome> out;
  std::thread opener([&] {
    out = OpenWithTimer(
        [released, write_end] {
          released.wait();
          OpenOutcome o;
          o.file = file::Fd(write_end);
          return o;
        },
        0s, [&] { timed_out.set_value(); });
  });
  // The wait must come before the release, or the open could finish first and its outcome would be
  // returned.
  timed_out.get_future().wait();  // while the open waits
  release.set_value();
  // The join comes before `out` is looked at, since the other thread writes it.
  opener.join();
  EXPECT_FALSE(out.has_value());
  char c;
  EXPECT_EQ(::read(read_end.get(), &c, 1), 0);  // blocks until the write end is closed
}

}  // namespace
}  // namespace vexlo::cli::objects::internal
