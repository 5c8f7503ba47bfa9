/*
 * Tests the path-chosen file systems end to end, against real files in a temporary directory. Path
 * dispatch and name stripping are checked on their own; the other file tests go through Create,
 * Open or a looked-up file system. Most of them turn on how localblob writes: Create makes a
 * private copy under TMPDIR, writes go there, and Close copies the content to the destination and
 * removes the copy. Success, failure, cancellation and signals are therefore judged by two things
 * shared across the process: the localblob directories left in TMPDIR and the count of interrupt
 * cleanup entries. Both must be back at nothing when a test ends, or the next one counts wrongly.
 */
#include "base/vfs/fs.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <thread>

#include "base/errors/base_error.h"
#include "base/file/interrupt_cleanup.h"
#include "tests/util.h"

namespace vexlo::base::vfs {
namespace {

namespace fs = std::filesystem;
using file::InterruptCleanupEntries;

// Every temporary thing of this test — localblob's private directories and the logger's
// files — goes into one fresh TMPDIR.
const tests::TmpdirEnvironment* const kTmpdir = tests::AddTmpdirEnvironment();

// A file that cannot be opened reads as an empty string, just like an empty file, so a missing
// file shows up as a content mismatch and not as an exception.
std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// An error's text without the request-id prefix of a structured error.
std::string Text(const Error& e) {
  // The pattern is anchored at the start and takes lower-case hex digits and dashes: "<12ab-34>
  // opening x" becomes "opening x", and a message without such a prefix comes back unchanged.
  return std::regex_replace(e.message(), std::regex("^<[0-9a-f-]*> "), "");
}

// The private directories localblob has left in TMPDIR.
std::vector<std::string> BlobTempDirs() {
  // Looks at the top level of TMPDIR alone. The match is case-sensitive, which keeps the fixture's
  // own directories out of the count: they carry test names such as "LocalBlobWrites...", with
  // capitals.
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(kTmpdir->path())) {
    if (e.path().filename().string().starts_with("localblob")) out.push_back(e.path().string());
  }
  return out;
}

// Polls for state that another thread changes: up to 30,000 sleeps of 1 ms, so at least 30 seconds
// before it gives up. `done` is called once more after the loop, even after a success, so it must
// have no side effects and must stay true once it is true.
template <typename F>
bool Eventually(F done) {
  for (int i = 0; i < 30000 && !done(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  return done();
}

// Gives a test its own directory, named after the test, and clears what localblob left behind.
class FileTest : public testing::Test {
 protected:
  void SetUp() override {
    dir_ =
        (fs::path(kTmpdir->path()) / testing::UnitTest::GetInstance()->current_test_info()->name())
            .string();
    fs::create_directories(dir_);
  }
  void TearDown() override {
    fs::remove_all(dir_);
    // Leftovers of a failed test go too, so that the exact directory counts of the next test start
    // from zero.
    for (const auto& d : BlobTempDirs()) fs::remove_all(d);
  }
  std::string dir_;
  CallContext ctx_;
};

TEST(ForPath, ThePathChoosesTheFileSystem) {
  struct Case {
    std::string path, want;
  } cases[] = {
      {"out.txt", "default"},
      {"C:\\reports\\out.txt", "default"},
      {"/tmp/out.txt", "default"},
      {"/default/out.txt", "default"},
      {"/", "default"},
      {"", "default"},
      {"/localblob/out.txt", "localblob"},
      {"/localblob", "localblob"},
      {"file:///out.txt", "localblob"},
      {"/localblobs/x", "default"},
      {"file://host/x", "default"},
  };
  // Compares addresses: ForPath must return the registered object itself, not an equal one.
  for (const auto& c : cases) EXPECT_EQ(&ForPath(c.path), Lookup(c.want)) << c.path;
  EXPECT_EQ(Lookup("gcs"), nullptr);
}

// Here the prefix is cut by characters, not by path elements: "/localblobs/x" loses "/localblob"
// and leaves "s/x". ForPath sends such a path to the disk, so this result comes from a direct
// call.
TEST(LocalBlobPath, KeepsOneLeadingSlashOrDropsThePrefixCharacters) {
  struct Case {
    std::string in, want;
  } cases[] = {
      {"file:///reports/out.txt", "/reports/out.txt"},
      {"/localblob/out.txt", "/out.txt"},
      {"/localblobs/x", "s/x"},
      {"relative/x", "relative/x"},
      {"/tmp/x", "/tmp/x"},
  };
  for (const auto& c : cases) EXPECT_EQ(LocalBlobPath(c.in), c.want) << c.in;
}

TEST_F(FileTest, CreateOnThePlainDiskCreatesOrTruncates) {
  const fs::path saved = fs::current_path();
  // The relative names of the cases, among them "C:\reports\x.txt", which POSIX takes as one file
  // name with backslashes in it, then land in the test's directory.
  fs::current_path(dir_);
  struct Case {
    std::string path;
    std::string before;  // empty: no file before
  } cases[] = {{"out.txt", ""},
               {"out.txt", "a much longer old content"},
               {"C:\\reports\\x.txt", "old"},
               {dir_ + "/abs.txt", "old"}};
  for (const auto& c : cases) {
    // The temporary stream is flushed and closed at the end of this statement, before Create opens
    // the file. The old content is longer than "new" in the second case, so a missing truncation
    // would read "newuch longer old content".
    if (!c.before.empty()) std::ofstream(c.path) << c.before;
    auto h = Create(ctx_, c.path);
    ASSERT_TRUE(h) << h.error().message();
    EXPECT_EQ(h->Name(), c.path);
    EXPECT_EQ(h->Write(ctx_, "new").n, 3u);
    ASSERT_TRUE(h->Close(ctx_));
    EXPECT_EQ(ReadFile(c.path), "new") << c.path;
  }
  // The working directory belongs to the whole process; it is put back before TearDown deletes
  // dir_.
  fs::current_path(saved);
}

TEST_F(FileTest, AWellKnownFileSystemWithoutImplementationIsLoggedAndServedByTheDisk) {
  testing::internal::CaptureStderr();
  auto h = Create(ctx_, "/gcs/bucket/report.txt");
  const std::string err = testing::internal::GetCapturedStderr();
  // The search starts at "] " because the log line's header varies; only its first letter is
  // checked, below.
  EXPECT_NE(
      err.find(
          "] Attempted to load \"/gcs/bucket/report.txt\" which is a well known file system "
          "\"gcs\", "
          "but the implementation was not compiled in. Please install the handler associated with "
          "that "
          "system in your main, or continue on if you're intentionally testing this behavior.\n"),
      std::string::npos)
      << err;
  EXPECT_TRUE(err.starts_with("E")) << err;
  ASSERT_FALSE(h);
  // The disk took the path literally, and the open fails because there is no /gcs/bucket
  // directory.
  EXPECT_EQ(h.error().message(), "open /gcs/bucket/report.txt: no such file or directory");
  ASSERT_NE(h.error().As<SystemError>(), nullptr);
  EXPECT_EQ(h.error().As<SystemError>()->errno_value(), ENOENT);
}

TEST_F(FileTest, LocalBlobWritesAppearAtTheDestinationOnlyOnClose) {
  const std::string dst = dir_ + "/reports/deeper/out.txt";
  for (const std::string& path : {"file://" + dst, "/localblob" + dst}) {
    SCOPED_TRACE(path);
    // The second spelling must also start without the parent directories, which the first round's
    // Close made.
    fs::remove_all(dir_ + "/reports");
    auto h = Create(ctx_, path);
    ASSERT_TRUE(h) << h.error().message();
    // Create's handle is named by the destination with its prefix stripped, not by the path as
    // given.
    EXPECT_EQ(h->Name(), dst);
    EXPECT_EQ(h->Write(ctx_, "hello ").n, 6u);
    auto io = h->IO(ctx_);
    EXPECT_EQ(io->Write("world").n, 5u);
    // "hello " fills offsets 0 to 5 and "world" 6 to 10, so "W" at offset 6 replaces the "w" and
    // the result is "hello World".
    EXPECT_EQ(io->WriteAt("W", 6).n, 1u);
    EXPECT_FALSE(fs::exists(dir_ + "/reports"));
    EXPECT_EQ(BlobTempDirs().size(), 1u);
    // The temporary file and its directory, until they go.
    EXPECT_EQ(InterruptCleanupEntries(), 2u);

    ASSERT_TRUE(h->Close(ctx_));
    EXPECT_EQ(ReadFile(dst), "hello World");
    // Masked to the owner's bits, so that the umask's effect on group and others does not matter.
    EXPECT_EQ(fs::status(dir_ + "/reports/deeper").permissions() & fs::perms::owner_all,
              fs::perms::owner_all);
    // Nothing is left beside the destination, and the private directory is gone already.
    EXPECT_EQ(
        std::distance(fs::directory_iterator(dir_ + "/reports/deeper"), fs::directory_iterator()),
        1);
    EXPECT_TRUE(BlobTempDirs().empty());
    EXPECT_EQ(InterruptCleanupEntries(), 0u);
  }
}

// What the path names is written, and stays what it is: a symbolic link's target, a FIFO's
// reader.
TEST_F(FileTest, LocalBlobWritesIntoWhatThePathNames) {
  std::ofstream(dir_ + "/target.txt") << "old content that is longer";
  // The link's target is relative to the link's own directory. A Close that renamed a new file
  // over the path would turn the link into a regular file and leave target.txt old.
  fs::create_symlink("target.txt", dir_ + "/link.txt");
  auto h = Create(ctx_, "file://" + dir_ + "/link.txt");
  ASSERT_TRUE(h);
  h->Write(ctx_, "new");
  ASSERT_TRUE(h->Close(ctx_));
  EXPECT_TRUE(fs::is_symlink(dir_ + "/link.txt"));
  EXPECT_EQ(ReadFile(dir_ + "/target.txt"), "new");

  const std::string fifo = dir_ + "/fifo";
  // Opening a FIFO for writing waits for a reader, and opening it for reading waits for a writer
  // unless O_NONBLOCK is set. With both ends in one process, the reader has to come first and must
  // not block.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // A reader of the FIFO before the write, so that what is written waits for it.
  const int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(reader, 0);
  h = Create(ctx_, "file://" + fifo);
  ASSERT_TRUE(h);
  h->Write(ctx_, "through the fifo");
  ASSERT_TRUE(h->Close(ctx_));
  char buf[64];
  const ssize_t n = ::read(reader, buf, sizeof buf);
  ::close(reader);
  // A failed read returns -1, which would become a huge size; it is clamped to 0 so that the
  // comparison fails cleanly.
  EXPECT_EQ(std::string(buf, static_cast<size_t>(std::max<ssize_t>(n, 0))), "through the fifo");
  EXPECT_TRUE(fs::is_fifo(fifo));
  EXPECT_TRUE(BlobTempDirs().empty());
}

// A signal that ends the process while a writable handle is open removes its temporary file
// and directory. Earlier tests have left threads running (the logger's flusher): each child is
// a new run of this program, not a fork of this one, in which the handle's watcher could not
// start under ThreadSanitizer.
TEST_F(FileTest, AnInterruptRemovesTheTemporaryFileAndItsDirectory) {
  // gtest restores its flags after each test, so this style does not carry over to others.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const std::string dst = dir_ + "/out.txt";
  for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
    SCOPED_TRACE(sig);
    // The child must die of the signal itself. Exit code 1 means its setup failed and 0 that it
    // survived the raise; both fail the expectation.
    EXPECT_EXIT(
        {
          auto h = Create(ctx_, "file://" + dst);
          if (!h || h->Write(ctx_, "content").err || BlobTempDirs().size() != 1) std::_Exit(1);
          ::raise(sig);
          std::_Exit(0);
        },
        testing::KilledBySignal(sig), "");
    EXPECT_TRUE(BlobTempDirs().empty());
    EXPECT_FALSE(fs::exists(dst));
  }
}

TEST_F(FileTest, LocalBlobReplacesAnExistingDestinationKeepingItsMode) {
  const std::string dst = dir_ + "/out.txt";
  std::ofstream(dst) << "old content that is longer";
  // Mode 0600 differs from what a new file gets under a common umask such as 022 (0644), so a
  // destination made afresh would show.
  fs::permissions(dst, fs::perms::owner_read | fs::perms::owner_write);
  auto h = Create(ctx_, "file://" + dst);
  ASSERT_TRUE(h);
  h->Write(ctx_, "new");
  // Until Close the destination still holds the old content, though the write has already
  // succeeded.
  EXPECT_EQ(ReadFile(dst), "old content that is longer");
  ASSERT_TRUE(h->Close(ctx_));
  EXPECT_EQ(ReadFile(dst), "new");
  EXPECT_EQ(fs::status(dst).permissions(), fs::perms::owner_read | fs::perms::owner_write);
}

TEST_F(FileTest, AWritableLocalBlobHandleRefusesSeekAndStat) {
  auto h = Create(ctx_, "file://" + dir_ + "/x");
  ASSERT_TRUE(h);
  auto seek = h->Seek(ctx_, 0, Whence::kStart);
  ASSERT_FALSE(seek);
  EXPECT_EQ(seek.error().message(), "localblob cannot seek within non-readable file");
  auto stat = h->Stat(ctx_);
  ASSERT_FALSE(stat);
  EXPECT_EQ(stat.error().message(), "localblob cannot Stat a writable file");
  // Asks localblob directly, since the plain path would be dispatched to the disk.
  auto opened = Lookup("localblob")->OpenFile(ctx_, dir_ + "/x", O_RDONLY, 0);
  ASSERT_FALSE(opened);
  EXPECT_EQ(opened.error().message(), "localblob: OpenFile is not supported on GCS");
  // The refused calls leave the handle usable: its Close still succeeds.
  ASSERT_TRUE(h->Close(ctx_));
}

TEST_F(FileTest, LocalBlobCloseFailuresNameTheirStepAndRemoveTheTemporaryFile) {
  struct Case {
    std::string name;
    // Run when the case's turn comes, so that the obstacle exists before Create.
    std::function<std::string()> arrange;  // returns the destination
    std::string want;                      // regex over the error text
  } cases[] = {
      {"parent is a file",
       [&] {
         // A regular file stands where a parent directory is needed, so the mkdir step fails on
         // it.
         std::ofstream(dir_ + "/plain") << "x";
         return dir_ + "/plain/out.txt";
       },
       "^creating any parent dirs needed for \"[^\"]*/plain/out.txt\": mkdir [^ ]*/plain: not a "
       "directory$"},
      {"destination is a directory",
       [&] {
         fs::create_directories(dir_ + "/isdir");
         return dir_ + "/isdir";
       },
       "^opening destination file for writing: open [^ ]*/isdir: is a directory$"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string dst = c.arrange();
    auto h = Create(ctx_, "file://" + dst);
    // Create succeeds in both cases, because the obstacle at the destination is met only in Close.
    ASSERT_TRUE(h) << h.error().message();
    h->Write(ctx_, "content");
    auto closed = h->Close(ctx_);
    ASSERT_FALSE(closed);
    EXPECT_TRUE(std::regex_search(Text(closed.error()), std::regex(c.want)))
        << closed.error().message();
    EXPECT_NE(closed.error().As<errors::BaseError>(), nullptr);
    // The copy goes with the failure.
    EXPECT_TRUE(BlobTempDirs().empty());
    EXPECT_EQ(InterruptCleanupEntries(), 0u);
  }
}

// A temporary file that cannot be made takes its directory with it.
TEST_F(FileTest, AFailedCreateLeavesNoTemporaryDirectory) {
  // Stripping leaves "/", which has no file name. The path opened for the temporary file is then
  // the private directory itself, which already exists, hence "file exists".
  auto h = Create(ctx_, "file:///");
  ASSERT_FALSE(h);
  EXPECT_TRUE(std::regex_search(Text(h.error()),
                                std::regex("^opening temp file: open [^ ]*/localblob[^ /]*: file "
                                           "exists$")))
      << h.error().message();
  EXPECT_TRUE(BlobTempDirs().empty());
  EXPECT_EQ(InterruptCleanupEntries(), 0u);
}

TEST_F(FileTest, AFailedCopyNamesTheBytesWrittenAndRemovesTheTemporaryFile) {
  const std::string dst = dir_ + "/out.txt";
  std::ofstream(dst) << "previous";
  auto h = Create(ctx_, "file://" + dst);
  ASSERT_TRUE(h);
  // Written before the limit is lowered, so that the full 10,000 bytes reach the temporary side
  // and only the copy in Close meets the limit.
  ASSERT_EQ(h->Write(ctx_, std::string(10000, 'x')).n, 10000u);

  // Writes beyond 4,096 bytes fail with EFBIG while the limit holds.
  struct rlimit saved {};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
  // The default action of SIGXFSZ ends the process; ignored, it lets write return EFBIG.
  auto old_handler = signal(SIGXFSZ, SIG_IGN);
  struct rlimit small = saved;
  // Only the soft limit is lowered. The hard limit stays, so the process may raise the soft one
  // again afterwards.
  small.rlim_cur = 4096;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  auto closed = h->Close(ctx_);
  // Restored before the first check, since a failing ASSERT leaves the function and would keep the
  // limit for later tests.
  setrlimit(RLIMIT_FSIZE, &saved);
  signal(SIGXFSZ, old_handler);

  ASSERT_FALSE(closed);
  // The copy gets 4,096 of the 10,000 bytes across, then the next write fails; the error counts
  // what had arrived.
  EXPECT_TRUE(std::regex_search(Text(closed.error()),
                                std::regex("^copying temp file to destination file \\(4096 bytes "
                                           "written\\): write [^ ]*: file too large$")))
      << closed.error().message();
  // The destination holds what was copied, and nothing is made beside it.
  EXPECT_EQ(ReadFile(dst), std::string(4096, 'x'));
  EXPECT_EQ(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()), 1);
  EXPECT_TRUE(BlobTempDirs().empty());
}

TEST_F(FileTest, TheEndOfTheContextCleansUpAndLaterWritesAndTheCloseFail) {
  const std::string dst = dir_ + "/never.txt";
  // A derived context, so that cancelling it leaves the fixture's ctx_ alive.
  CallContext ctx = ctx_.WithCancel();
  auto h = Create(ctx, "file://" + dst);
  ASSERT_TRUE(h);
  ASSERT_EQ(h->Write(ctx, "early").n, 5u);
  ctx.Cancel();
  // The cleanup runs on another thread after Cancel, so both traces are waited for, each by
  // itself: the directory may be gone before the entries are.
  ASSERT_TRUE(Eventually([] { return BlobTempDirs().empty(); }));
  EXPECT_TRUE(Eventually([] { return InterruptCleanupEntries() == 0; }));

  IOResult w = h->Write(ctx, "late");
  ASSERT_TRUE(w.err);
  EXPECT_TRUE(w.err->Is(ErrClosed()));
  // The temporary file bears the destination's base name inside the private directory.
  EXPECT_TRUE(w.err->message().ends_with("/never.txt: file already closed")) << w.err->message();
  auto closed = h->Close(ctx);
  ASSERT_FALSE(closed);
  // Close first reopens the temporary file to read it. That file is gone, so Close fails before it
  // touches the destination.
  EXPECT_TRUE(std::regex_search(
      Text(closed.error()),
      std::regex("^opening temp file for reading: open [^ ]*/never.txt: no such file")))
      << closed.error().message();
  EXPECT_FALSE(fs::exists(dst));
}

TEST_F(FileTest, ADeadlineEndsTheContextToo) {
  // Create is expected to succeed even if this millisecond has already passed.
  CallContext ctx = ctx_.WithTimeout(std::chrono::milliseconds(1));
  auto h = Create(ctx, "file://" + dir_ + "/late.txt");
  ASSERT_TRUE(h);
  ASSERT_TRUE(Eventually([] { return BlobTempDirs().empty(); }));
  EXPECT_TRUE(h->Write(ctx, "x").err);
}

TEST(WithClose, CombinesTheStepAndTheCloseErrors) {
  const Error step_err = errors::New("step failed");
  const Error close_err = errors::New("close failed");
  struct Case {
    bool step_fails, close_fails;
    std::string want;  // empty: no error
    // The error that Is must find in the result; when both fail, it is the step's, not the
    // close's.
    const Error* cause;
  } cases[] = {
      {false, false, "", nullptr},
      {true, false, "step failed", &step_err},
      {false, true, "closing dst: close failed", &close_err},
      {true, true, "closing dst: close failed, while propagating error: step failed", &step_err},
  };
  for (const auto& c : cases) {
    // Counts the close calls: exactly one is due whether or not the step failed.
    int closes = 0;
    Status st = WithClose(
        "dst",
        [&]() -> Status {
          ++closes;
          if (c.close_fails) return Fail(close_err);
          return {};
        },
        [&]() -> Status {
          if (c.step_fails) return Fail(step_err);
          return {};
        });
    EXPECT_EQ(closes, 1);
    if (c.want.empty()) {
      EXPECT_TRUE(st);
      continue;
    }
    ASSERT_FALSE(st) << c.want;
    EXPECT_EQ(Text(st.error()), c.want);
    EXPECT_TRUE(st.error().Is(*c.cause)) << c.want;
    // Only a close failure wraps the result in a BaseError; a step failure alone comes back with
    // its text as it was.
    EXPECT_EQ(st.error().As<errors::BaseError>() != nullptr, c.close_fails) << c.want;
  }
}

TEST_F(FileTest, TheDiskFileSystemPassesOperationsToTheSystem) {
  FS& disk = *Lookup("default");
  ASSERT_TRUE(disk.Mkdir(ctx_, dir_ + "/private", {PosixPerms{0700}}));
  EXPECT_EQ(fs::status(dir_ + "/private").permissions(), fs::perms::owner_all);
  ASSERT_TRUE(disk.MkdirAll(ctx_, dir_ + "/a/b/c"));
  // Repeating MkdirAll on an existing directory succeeds, whereas the second Mkdir below fails.
  ASSERT_TRUE(disk.MkdirAll(ctx_, dir_ + "/a/b/c"));
  // umask can only be read by setting it, so it is put back at once. With a mask of 077, for
  // example, the expected mode is 0755 & ~077 = 0700.
  const mode_t mask = umask(0);
  umask(mask);
  EXPECT_EQ(fs::status(dir_ + "/a/b").permissions(), static_cast<fs::perms>(0755 & ~mask));
  auto again = disk.Mkdir(ctx_, dir_ + "/private");
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().message(), "mkdir " + dir_ + "/private: file exists");

  std::ofstream(dir_ + "/a/data") << "0123456789";
  auto h = disk.Open(ctx_, dir_ + "/a/data");
  ASSERT_TRUE(h);
  char buf[4];
  EXPECT_EQ(h->Read(ctx_, buf).n, 4u);
  // Two back from the end of 10 bytes is offset 8, which leaves "89" for the next read although
  // the buffer holds 4.
  EXPECT_EQ(h->Seek(ctx_, -2, Whence::kEnd).value(), 8);
  IOResult tail = h->Read(ctx_, buf);
  EXPECT_EQ(std::string(buf, tail.n), "89");
  IOResult end = h->Read(ctx_, buf);
  EXPECT_EQ(end.n, 0u);
  EXPECT_TRUE(end.err && end.err->Is(EndOfFile()));
  // Three bytes remain from offset 7 and four are asked for: ReadAt reports the short count and
  // the end of file together, while Read above gave the end only with the following, empty read.
  IOResult at = h->ReadAt(ctx_, buf, 7);
  EXPECT_EQ(std::string(buf, at.n), "789");
  EXPECT_TRUE(at.err && at.err->Is(EndOfFile()));
  auto info = h->Stat(ctx_);
  ASSERT_TRUE(info);
  EXPECT_EQ(info->name, "data");
  EXPECT_EQ(info->size, 10);
  EXPECT_FALSE(info->is_dir);
  IOResult w = h->Write(ctx_, "x");
  ASSERT_TRUE(w.err);  // opened for reading only
  ASSERT_TRUE(h->Close(ctx_));
  auto twice = h->Close(ctx_);
  ASSERT_FALSE(twice);
  EXPECT_TRUE(twice.error().Is(ErrClosed()));

  auto glob = disk.Glob(ctx_, dir_ + "/a/*");
  ASSERT_TRUE(glob);
  // The pattern matches one level: directory b is listed, but not the c inside it.
  EXPECT_EQ(*glob, (std::vector<std::string>{dir_ + "/a/b", dir_ + "/a/data"}));
  // A trailing slash lists what is in the directory, and the results come without the "/localblob"
  // prefix.
  auto inside = Lookup("localblob")->Glob(ctx_, "/localblob" + dir_ + "/a/");
  ASSERT_TRUE(inside);
  EXPECT_EQ(*inside, *glob);

  ASSERT_TRUE(disk.Rename(ctx_, dir_ + "/a/data", dir_ + "/a/moved"));
  EXPECT_TRUE(disk.Stat(ctx_, dir_ + "/a/moved").value().size == 10);
  ASSERT_TRUE(disk.Remove(ctx_, dir_ + "/a/moved"));
  auto gone = disk.Stat(ctx_, dir_ + "/a/moved");
  ASSERT_FALSE(gone);
  EXPECT_EQ(gone.error().message(), "stat " + dir_ + "/a/moved: no such file or directory");
  // Remove does not recurse: b is still in the directory, so the call fails.
  auto full = disk.Remove(ctx_, dir_ + "/a");
  ASSERT_FALSE(full);
  EXPECT_EQ(full.error().message(), "remove " + dir_ + "/a: directory not empty");
}

TEST_F(FileTest, LocalBlobOpenReadsThePathAfterTheNameRule) {
  std::ofstream(dir_ + "/in.txt") << "stored";
  const std::string given = "file://" + dir_ + "/in.txt";
  FS& blob = *Lookup("localblob");
  auto h = blob.Open(ctx_, given);
  ASSERT_TRUE(h);
  // An opened handle keeps the name as given, prefix included, unlike one from Create.
  EXPECT_EQ(h->Name(), given);
  char buf[16];
  IOResult r = h->Read(ctx_, buf);
  EXPECT_EQ(std::string(buf, r.n), "stored");
  EXPECT_EQ(h->Stat(ctx_).value().size, 6);
  EXPECT_TRUE(h->Close(ctx_));
  EXPECT_EQ(blob.Stat(ctx_, given).value().name, "in.txt");
}

}  // namespace
}  // namespace vexlo::base::vfs
