/*
 * These tests run the whole upload through RunUpload on real files in a temporary working
 * directory and check the intake calls, the output streams and the final error text. In most of
 * them the fixture's Run plugs in a fake intake that records what it reads and fails by script;
 * the last test connects the real intake client to a fake platform. The fake's record lasts for a
 * whole test, so tests that run several uploads compare against the count taken beforehand. The
 * working directory belongs to the process, so two of these tests cannot share a process at the
 * same time.
 */
#include "cli/internal/objects/upload.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <map>
#include <mutex>
#include <optional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "base/retry/retry.h"
#include "intake/httpintake/client/client.h"
#include "tests/fake_platform/fake_platform.h"
#include "tests/util.h"

namespace vexlo::cli::objects {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
namespace fp = ::vexlo::tests::fake_platform;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::vexlo::tests::Gzip;
using ::vexlo::tests::Sha256Hex;

// The log files that failed uploads write go into a temporary directory of this test's own.
[[maybe_unused]] const tests::TmpdirEnvironment* const kTmpdir = tests::AddTmpdirEnvironment();

// One call of the intake as the fake saw it.
struct Call {
  std::string path;  // file_path of the record
  httpapi::File file;
  std::string content;
  std::string asset;
  // Taken from the call's context, so it shows whether the upload timeout reached the intake.
  bool has_deadline = false;
};

// An intake that records every call and answers from a script: the number of failures
// before success, per file path (all calls succeed by default; -1 fails for ever).
class FakeIntake {
 public:
  // Keyed by the record's file_path, which is empty when file names are not stored. Tests fill it
  // before the run starts, because workers change it during the run.
  std::map<std::string, int> failures_before_success;

  // The returned function captures this object by pointer, so the fake has to outlive every worker
  // of the run. It reads the content to the end before it consults the script, so a scripted
  // failure also consumes the content, and a retry has to supply it again from the start.
  AddObjectFunc Func() {
    return [this](const CallContext& ctx, Reader& content, const std::string& asset,
                  const httpapi::File& file) -> Status {
      int now = ++running_;
      int seen = max_running_.load();
      // Raises the maximum without a lock. A failed exchange reloads `seen`: with now = 3 and seen
      // = 1, if another worker stores 2 first, the loop compares 3 with 2 and tries again; if
      // another stores 3, it stops.
      while (now > seen && !max_running_.compare_exchange_weak(seen, now)) {
      }
      // Keeps the call running long enough for other workers to overlap with it; the parallel
      // limit test needs to see at least two at once.
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
      std::string data;
      // With 7 bytes, a 13-byte text needs at least two reads and then one that returns 0.
      char buf[7];  // small reads, to walk the readers' edges
      for (;;) {
        Result<size_t> got = content.Read(buf, sizeof buf);
        if (!got) return Fail(got.error());
        if (*got == 0) break;
        data.append(buf, *got);
      }
      --running_;
      // Locked only after the content is read, so that the reads of several workers can overlap.
      // Waiting for the lock is not counted as running.
      std::lock_guard lock(mu_);
      // Recorded before the script decides, so failed attempts count as calls too.
      calls_.push_back({file.file_path(), file, data, asset, ctx.deadline().has_value()});
      // A path without an entry gets 0 here and succeeds. An entry of 1 fails once and drops to 0;
      // -1 is not zero and is not decremented, so it keeps failing.
      int& left = failures_before_success[file.file_path()];
      if (left != 0) {
        if (left > 0) --left;
        return Fail(errors::New("<req-1> intake is down"));
      }
      return {};
    };
  }
  // Returns a copy made under the lock, so a test's snapshot does not change with later calls.
  std::vector<Call> calls() {
    std::lock_guard lock(mu_);
    return calls_;
  }
  std::vector<std::string> paths() {
    std::vector<std::string> out;
    for (const Call& c : calls()) out.push_back(c.path);
    return out;
  }
  int max_running() const { return max_running_; }

 private:
  // Guards calls_ and, during a run, failures_before_success. The two counters are atomic because
  // they change outside the lock.
  std::mutex mu_;
  std::vector<Call> calls_;
  std::atomic<int> running_{0};
  std::atomic<int> max_running_{0};
};

// Moves each test into its own directory, so that tests can use short relative paths and expect
// exactly those paths in messages and records.
class UploadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    old_cwd_ = fs::current_path();
    fs::current_path(dir_);
  }
  // Leaves the temporary directory before tmp_ is destroyed, since members are destroyed only
  // after TearDown.
  void TearDown() override { fs::current_path(old_cwd_); }

  static void Write(const std::string& path, std::string_view data) {
    // A bare name such as "a.bin" has an empty parent path; "." stands in for it, as an empty path
    // names no directory to create.
    fs::create_directories(fs::path(path).parent_path().empty() ? fs::path(".")
                                                                : fs::path(path).parent_path());
    std::ofstream(path, std::ios::binary) << data;
  }

  struct Outcome {
    std::string error;  // empty on success
    std::string out;
    std::string err;
  };

  // Overwrites the worker count and the client factory in its own copy of the options, so a test
  // that needs other ones calls RunUpload itself. With the default of one worker, each upload ends
  // before the next starts, which is why tests can compare the order of calls and messages
  // exactly.
  Outcome Run(UploadOptions opts, int64_t parallel = 1) {
    opts.platform.parallel = [parallel]() -> Result<int64_t> { return parallel; };
    opts.new_client = [this]() -> Result<AddObjectFunc> { return intake_.Func(); };
    if (opts.asset.empty()) opts.asset = "asset-1";
    base::io::CapturedStreams cs;
    Status s = RunUpload(opts, cs.streams());
    return {s ? "" : s.error().message(), cs.out(), cs.err()};
  }

  // Hashes the content on its own, so the printed digest is checked against the file's data and
  // not against what was sent.
  static std::string RawLine(const std::string& path, std::string_view content,
                             const std::string& name) {
    return "Uploaded file \"" + path + "\" with content sha256 " + Sha256Hex(content) +
           " using filename \"" + name + "\"\n";
  }
  static std::string CompressedLine(const std::string& path) {
    return "Uploaded file \"" + path +
           "\", which is a compressed format. It will be unpacked on the server, and its "
           "contents will appear in your environment\n";
  }

  FakeIntake intake_;
  const tests::TempDir tmp_;
  // Initialised from tmp_, so it must stay declared after it.
  const fs::path dir_ = tmp_.path();
  fs::path old_cwd_;
};

TEST_F(UploadTest, RawFileSendsItsDigestSizeNameAndPassword) {
  Write("a.bin", "hello");
  Outcome o = Run({.paths = {"a.bin"}, .asset = "tok-9", .password = "pw"});
  EXPECT_EQ(o.error, "");
  EXPECT_EQ(o.out, RawLine("a.bin", "hello", "a.bin"));
  EXPECT_EQ(o.err, "");
  std::vector<Call> calls = intake_.calls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].asset, "tok-9");
  EXPECT_EQ(calls[0].content, "hello");
  // Comparing the whole record as text also catches fields that should not be set: an extra one
  // would add a line.
  EXPECT_EQ(calls[0].file.DebugString(),
            "expected_attributes {\n  identifiers {\n    sha256: \"" + Sha256Hex("hello") +
                "\"\n  }\n  size: 5\n}\nfile_path: \"a.bin\"\npassword: \"pw\"\n");
  EXPECT_TRUE(calls[0].has_deadline);
}

TEST_F(UploadTest, FormatsChooseTheRecordAndTheContent) {
  const std::string packed = Gzip("unpacked text");
  struct Case {
    std::string format;
    std::string path;
    std::string data;
    httpapi::File::Format sent;
    std::string content;  // what the intake reads, and what the digest covers
    bool compressed_line;
  };
  // Format names are accepted in either case. With gzip, only a path ending in ".gz" is unpacked,
  // including several members joined in one file; other paths go out as they are. The printed line
  // follows the format flag, so g.txt gets the compressed wording although nothing was unpacked.
  const Case kCases[] = {
      {"raw", "r.bin", "raw", httpapi::File::RAW, "raw", false},
      {"ZIP", "z.zip", "PK..", httpapi::File::ZIP, "PK..", true},
      {"7z", "s.7z", "7z..", httpapi::File::SEVEN_ZIP, "7z..", true},
      {"gzip", "g.gz", packed, httpapi::File::RAW, "unpacked text", true},
      {"GZip", "multi.gz", packed + Gzip(" and more"), httpapi::File::RAW, "unpacked text and more",
       true},
      {"gzip", "g.txt", "plain", httpapi::File::RAW, "plain", true},
      {"gzip", "G.GZ", packed, httpapi::File::RAW, packed, true},  // the ending is case-sensitive
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.format + " " + c.path);
    Write(c.path, c.data);
    size_t before = intake_.calls().size();
    Outcome o = Run({.paths = {c.path}, .format = c.format});
    EXPECT_EQ(o.error, "");
    EXPECT_EQ(o.out, c.compressed_line ? CompressedLine(c.path) : RawLine(c.path, c.data, c.path));
    std::vector<Call> calls = intake_.calls();
    ASSERT_EQ(calls.size(), before + 1);
    const Call& call = calls.back();
    EXPECT_EQ(call.file.format(), c.sent);
    EXPECT_EQ(call.file.file_path(), c.path);
    EXPECT_EQ(call.content, c.content);
    EXPECT_EQ(call.file.expected_attributes().identifiers(0).sha256(), Sha256Hex(c.content));
    EXPECT_EQ(call.file.expected_attributes().size(), c.content.size());
  }
}

// The message quotes the value as the user gave it, and the check comes before any content reaches
// the intake.
TEST_F(UploadTest, UnknownFormatFailsBeforeAnyUpload) {
  Write("a", "x");
  Outcome o = Run({.paths = {"a"}, .format = "tar"});
  EXPECT_EQ(o.error, R"(--format flag was set to "tar", want one of ("raw", "zip", "gzip", "7z"))");
  EXPECT_THAT(intake_.calls(), IsEmpty());
}

// The limit is inclusive: 4 lets a 4-byte file through and stops a 5-byte one. 0 admits only empty
// files and -1 lifts the limit. A skipped file gets one message despite the default of two
// attempts, so it is not tried again.
TEST_F(UploadTest, MaxSizeSkipsLargerFilesWithoutFailing) {
  Write("empty", "");
  Write("four", "1234");
  Write("five", "12345");
  struct Case {
    int64_t max_size;
    std::vector<std::string> uploaded;
    std::string err;
  };
  const Case kCases[] = {
      {0,
       {"empty"},
       "open(\"five\") error: file size is 5 which is larger than configured max file size (0 "
       "bytes)\nopen(\"four\") error: file size is 4 which is larger than configured max file "
       "size (0 bytes)\n"},
      {4,
       {"empty", "four"},
       "open(\"five\") error: file size is 5 which is larger than configured max file size (4 "
       "bytes)\n"},
      {-1, {"empty", "five", "four"}, ""},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.max_size);
    size_t before = intake_.calls().size();
    Outcome o = Run({.paths = {"."}, .max_size = c.max_size});
    EXPECT_EQ(o.error, "");
    EXPECT_EQ(o.err, c.err);
    std::vector<std::string> paths = intake_.paths();
    // Keeps only this case's calls. Walking "." yields "empty" and not "./empty", and "five" comes
    // before "four" because 'i' sorts before 'o'.
    EXPECT_EQ(std::vector<std::string>(paths.begin() + before, paths.end()), c.uploaded);
  }
}

TEST_F(UploadTest, NoAttemptsUploadNothingAndSucceed) {
  Write("a", "x");
  // The walk still runs: a path that does not exist is still a failure of the walk.
  Outcome o = Run({.paths = {"a", "missing"}, .attempts = 0});
  EXPECT_EQ(o.error, R"(failed to upload paths: "missing")");
  EXPECT_EQ(o.out, "");
  EXPECT_THAT(intake_.calls(), IsEmpty());
  // With no attempt made there is none to fail, so an existing file is neither uploaded nor
  // reported.
  o = Run({.paths = {"a"}, .attempts = 0});
  EXPECT_EQ(o.error, "");
  EXPECT_EQ(o.out, "");
  EXPECT_EQ(o.err, "");
}

// Only the record loses the name; the printed line still shows the path, with "<unspecified>" as
// the file name.
TEST_F(UploadTest, WithoutFileNamesTheRecordHasNoPath) {
  Write("a", "x");
  Outcome o = Run({.paths = {"a"}, .store_filename = false});
  EXPECT_EQ(o.error, "");
  EXPECT_EQ(o.out, RawLine("a", "x", "<unspecified>"));
  ASSERT_EQ(intake_.calls().size(), 1u);
  EXPECT_TRUE(intake_.calls()[0].file.has_expected_attributes());
  EXPECT_EQ(intake_.calls()[0].file.file_path(), "");
}

// Upper case sorts before lower case in byte order, so d/B precedes d/a and d/b. The arguments are
// cleaned ("d/" gives "d/B", "./d/a" gives "d/a/c"), and overlapping ones are not merged: the
// files under d/a are uploaded twice.
TEST_F(UploadTest, DirectoriesAreWalkedDepthFirstInByteOrder) {
  Write("d/b", "1");
  Write("d/a/c", "2");
  Write("d/B", "3");
  Write("d/a/z/deep", "4");
  fs::create_directories("d/empty");
  // The target is relative to the link's own directory, so it means d/b.
  fs::create_symlink("b", "d/link");
  Outcome o = Run({.paths = {"d/", "./d/a"}});
  EXPECT_EQ(o.error, "");
  EXPECT_THAT(intake_.paths(),
              ElementsAre("d/B", "d/a/c", "d/a/z/deep", "d/b", "d/link", "d/a/c", "d/a/z/deep"));
  // The link is handed over like a file and opened through.
  EXPECT_EQ(intake_.calls()[4].content, "1");
}

TEST_F(UploadTest, EmptyDirectoryUploadsNothing) {
  fs::create_directories("e");
  Outcome o = Run({.paths = {"e"}});
  EXPECT_EQ(o.error, "");
  EXPECT_EQ(o.out + o.err, "");
}

// Mixes the ways a path can fail. A missing path fails in the walk, "bad" uses up both attempts
// and prints two messages, and the fifo fails once at open without a second try. "flaky" fails
// once and then succeeds, so its message appears but its path is left out of the final error.
TEST_F(UploadTest, FailedPathsAreNamedAtTheEnd) {
  Write("good", "g");
  Write("bad", "b");
  Write("flaky", "f");
  Write("d/fifo-sibling", "s");
  // Nothing writes to this fifo, so an ordinary blocking open for reading would hang; the expected
  // result is an immediate error instead.
  ASSERT_EQ(mkfifo("d/fifo", 0600), 0);
  intake_.failures_before_success["bad"] = -1;
  intake_.failures_before_success["flaky"] = 1;
  Outcome o = Run({.paths = {"nope", "bad", "good", "flaky", "d", "good"}});
  EXPECT_EQ(o.error, R"(failed to upload paths: "nope", "bad", "d/fifo")");
  EXPECT_EQ(o.err,
            "walk(\"nope\"): lstat nope: no such file or directory\n"
            "uploadFile(\"bad\"): AddObject(\"bad\") file upload error: <req-1> intake is down\n"
            "uploadFile(\"bad\"): AddObject(\"bad\") file upload error: <req-1> intake is down\n"
            "uploadFile(\"flaky\"): AddObject(\"flaky\") file upload error: <req-1> intake is "
            "down\n"
            "open(\"d/fifo\") error: not a regular file\n");
  EXPECT_EQ(o.out, RawLine("good", "g", "good") + RawLine("flaky", "f", "flaky") +
                       RawLine("d/fifo-sibling", "s", "d/fifo-sibling") +
                       RawLine("good", "g", "good"));
}

// The open timer gives up on an open that hangs: the path fails, and the opener, which ends
// after the whole run, still has the path it was given.
TEST_F(UploadTest, OpenThatOutlivesTheRun) {
  const std::string path = "a-file-whose-open-does-not-end";
  Write(path, "x");
  struct Opener {
    std::promise<void> release;
    // Needs `release` to be initialised first, so the order of these members matters.
    std::shared_future<void> released = release.get_future().share();
    std::promise<std::string> seen;
  };
  // Shared with the open function, so the promises stay alive for an opener that is still running
  // when the test's own reference is gone.
  auto opener = std::make_shared<Opener>();
  std::future<std::string> seen = opener->seen.get_future();
  // The opener blocks until the test releases it after Run has returned, so the 1 ms timer is what
  // ends the wait. The single timeout message shows that this failure is not retried, although two
  // attempts are allowed.
  Outcome o = Run({.paths = {path},
                   .open =
                       [opener](const std::string& p, int64_t max_size) {
                         opener->released.wait();
                         opener->seen.set_value(p);
                         return internal::OpenForUpload(p, max_size);
                       },
                   .open_timeout = 1ms});
  EXPECT_EQ(o.error, "failed to upload paths: \"" + path + "\"");
  EXPECT_EQ(o.err, "open(\"" + path + "\") timed out after 10 minutes\n");
  EXPECT_EQ(o.out, "");
  opener->release.set_value();
  // Waits for the opener to wake and read its path argument, which happens only after the run and
  // its options are gone.
  EXPECT_EQ(seen.get(), path);
  EXPECT_THAT(intake_.calls(), IsEmpty());
}

// A file that keeps failing reaches the intake exactly `attempts` times, here three.
TEST_F(UploadTest, AttemptsBoundTheTries) {
  Write("bad", "b");
  intake_.failures_before_success["bad"] = -1;
  Outcome o = Run({.paths = {"bad"}, .attempts = 3});
  EXPECT_EQ(o.error, R"(failed to upload paths: "bad")");
  EXPECT_EQ(intake_.calls().size(), 3u);
}

// A path given twice is uploaded twice, and named twice when it fails both times.
TEST_F(UploadTest, APathGivenTwiceIsNamedForEachFailure) {
  Write("bad", "b");
  intake_.failures_before_success["bad"] = -1;
  Outcome o = Run({.paths = {"bad", "bad"}, .attempts = 1});
  EXPECT_EQ(o.error, R"(failed to upload paths: "bad", "bad")");
  EXPECT_EQ(intake_.calls().size(), 2u);
}

// Both the format and the ".gz" ending are needed to reach the unpacking step. Its failure stops
// an attempt before the intake is called, but unlike an open error it is retried, hence two
// messages per file. An empty file reports EOF rather than a bad header.
TEST_F(UploadTest, BrokenGzipFailsEveryAttempt) {
  Write("x.gz", "not gzip at all");
  Write("e.gz", "");
  Outcome o = Run({.paths = {"x.gz", "e.gz"}, .format = "gzip"});
  EXPECT_EQ(o.error, R"(failed to upload paths: "x.gz", "e.gz")");
  EXPECT_EQ(o.err,
            "uploadFile(\"x.gz\"): newZeroOffsetReader(\"x.gz\"): gzip: invalid header\n"
            "uploadFile(\"x.gz\"): newZeroOffsetReader(\"x.gz\"): gzip: invalid header\n"
            "uploadFile(\"e.gz\"): newZeroOffsetReader(\"e.gz\"): EOF\n"
            "uploadFile(\"e.gz\"): newZeroOffsetReader(\"e.gz\"): EOF\n");
  EXPECT_THAT(intake_.calls(), IsEmpty());
}

TEST_F(UploadTest, ListFileLinesFollowTheArguments) {
  Write("a", "1");
  Write("b", "2");
  // Gives "b" with its carriage return removed, an empty line that is skipped, " a" with its space
  // kept, and "a". The space makes " a" a different, missing path, so the calls are "b" from the
  // argument, then "b" and "a" from the list.
  Write("list", "b\r\n\n a\na\n");
  Outcome o = Run({.paths = {"b"}, .file = "list"});
  EXPECT_EQ(o.error, R"(failed to upload paths: " a")");
  EXPECT_THAT(intake_.paths(), ElementsAre("b", "b", "a"));
  EXPECT_EQ(o.err, "walk(\" a\"): lstat  a: no such file or directory\n");
}

// The list is read in full before any upload starts, so even the valid argument "a" is not sent. A
// directory can be opened but not read, which gives it the reading error instead of the opening
// one.
TEST_F(UploadTest, ListFileThatCannotBeReadFailsFirst) {
  Write("a", "1");
  Write("long", std::string(65536, 'x') + "\n");
  fs::create_directories("dir");
  struct Case {
    std::string list;
    std::string error;
  };
  const Case kCases[] = {
      {"missing", R"(opening list file "missing": open missing: no such file or directory)"},
      {"dir", R"(reading list file "dir": read dir: is a directory)"},
  };
  for (const Case& c : kCases) {
    Outcome o = Run({.paths = {"a"}, .file = c.list});
    EXPECT_EQ(o.error, c.error);
  }
  // A single line of 65536 bytes is refused. Only the start of the message is compared.
  Outcome o = Run({.paths = {"a"}, .file = "long"});
  EXPECT_THAT(o.error, ::testing::StartsWith(R"(reading list file "long": )"));
  EXPECT_THAT(intake_.calls(), IsEmpty());
}

TEST_F(UploadTest, WorkersStayWithinTheParallelLimit) {
  std::vector<std::string> want;
  for (int i = 0; i < 40; ++i) {
    // Counting from 100 gives every name the same width, so `want` is already in byte order.
    std::string name = "many/f" + std::to_string(100 + i);
    Write(name, name);
    want.push_back(name);
  }
  Outcome o = Run({.paths = {"many"}}, /*parallel=*/3);
  EXPECT_EQ(o.error, "");
  std::vector<std::string> got = intake_.paths();
  // Workers finish in no fixed order, so the calls are sorted before the comparison.
  std::sort(got.begin(), got.end());
  EXPECT_EQ(got, want);
  EXPECT_LE(intake_.max_running(), 3);
  EXPECT_GE(intake_.max_running(), 2);
}

// Zero means no limit rather than an immediate timeout; the default timeout does set a deadline,
// as the raw file test checks.
TEST_F(UploadTest, TimeoutOfZeroLeavesNoDeadline) {
  Write("a", "1");
  Outcome o = Run({.paths = {"a"}, .timeout = std::chrono::nanoseconds(0)});
  EXPECT_EQ(o.error, "");
  ASSERT_EQ(intake_.calls().size(), 1u);
  EXPECT_FALSE(intake_.calls()[0].has_deadline);
}

// Calls RunUpload directly because Run would replace the failing worker count. The error has to
// come through unchanged, with no list of failed paths.
TEST_F(UploadTest, BadWorkerCountFailsTheCommand) {
  UploadOptions opts{.paths = {"a"}, .asset = "x"};
  opts.platform.parallel = []() -> Result<int64_t> {
    return Fail(errors::New("parallel needs to be a positive number, but was set to 0"));
  };
  opts.new_client = [this]() -> Result<AddObjectFunc> { return intake_.Func(); };
  base::io::CapturedStreams cs;
  Status s = RunUpload(opts, cs.streams());
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().message(), "parallel needs to be a positive number, but was set to 0");
}

// An asset that the platform does not know gets no instructions on any of the intake client's
// seven tries; the last answer's message is what the user sees, and the path fails. The real
// client against the fake platform's HTTP intake, with its back-off on a clock of the test's
// own, so that the six waits pass without real time passing.
TEST_F(UploadTest, NoUploadInstructions) {
  auto fake = fp::FakePlatform::Start({});
  ASSERT_TRUE(fake) << fake.error().message();
  Write("a", "x");
  std::vector<base::retry::Duration> waits;
  auto now = std::chrono::steady_clock::now();
  const base::retry::Clock clock{
      .Now = [&] { return now; },
      .Sleep =
          [&](base::retry::Duration d) {
            // Recording the wait and moving `now` forward makes the client see the time as passed,
            // though the test does not sleep.
            waits.push_back(d);
            now += d;
          },
      .Random = [] { return 0.5; },
  };
  auto client = std::make_shared<intake::httpintake::client::Client>(
      intake::httpintake::client::New((*fake)->HttpIntakeUrl()));
  client->SetRetryClock(clock);
  // One attempt per file leaves the client's own retries as the only source of repeated requests;
  // two attempts would double them.
  UploadOptions opts{.paths = {"a"}, .asset = "nobody", .attempts = 1};
  opts.platform.parallel = []() -> Result<int64_t> { return 1; };
  opts.new_client = [client]() -> Result<AddObjectFunc> {
    // Holds its own reference to the client, so the client lives as long as the function the
    // workers call.
    return AddObjectFunc([client](const CallContext& ctx, Reader& content,
                                  const std::string& asset_id, const httpapi::File& file) {
      return client->AddObject(ctx, content, asset_id, file);
    });
  };
  base::io::CapturedStreams cs;
  Status s = RunUpload(opts, cs.streams());
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().message(), R"(failed to upload paths: "a")");
  EXPECT_EQ(cs.out(), "");
  // The request id differs between runs, so the whole head is replaced by a fixed word. The
  // replacement happens only if the head has the expected form, so a malformed one fails the
  // comparison.
  EXPECT_EQ(std::regex_replace(cs.err(),
                               std::regex("^uploadFile\\(\"a\"\\): AddObject\\(\"a\"\\) "
                                          "file upload error: <[-0-9a-f]{36}> "),
                               "<head> "),
            "<head> returned no upload instructions: unknown asset \"nobody\"\n");
  // Seven tries have six waits between them: there is no wait after the last one.
  EXPECT_EQ((*fake)->Requests(fp::kUploadStep).size(), 7u);
  EXPECT_EQ(waits.size(), 6u);
}

}  // namespace
}  // namespace vexlo::cli::objects
