// `objects download` against the fake platform: the files it writes and the requests it
// sends, the list file, the target directory checks and how failures are reported.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <random>
#include <regex>
#include <string>
#include <vector>

#include "base/text/strutils/strutils.h"
#include "shared-frontend/webapi/objects.pb.h"
#include "tests/e2e/harness.h"
#include "tests/fake_platform/fake_platform.h"
#include "tests/util.h"

// The requests carry the deprecated environment-id list; the tests read it.
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"

namespace vexlo::tests::e2e {
namespace {

namespace fp = ::vexlo::tests::fake_platform;
namespace fe = ::dravenlok::corumbel::frontend::api;
namespace fs = std::filesystem;

// Three stored objects: a small one, one of several chunks (the fake sends 1000-byte
// messages) and an empty one.
const std::string kSmall = "hello\n";
const std::string kLarge = [] {
  std::string s;
  for (int i = 0; s.size() < 5500; ++i) s += std::to_string(i) + ",";
  return s;
}();
const std::string kEmpty;
const std::string kUnknown = std::string(64, 'a');

// A platform that sends other content than the hash names: stored under the digest of
// kClaimed, it holds kForged.
const std::string kClaimed = "what the hash names\n";
const std::string kForged = "what arrives instead\n";

using base::text::Upper;

// The random part of a temporary file's name.
std::string Stable(const std::string& text) {
  static const std::regex kTemp("_inprogress[0-9]+_");
  return std::regex_replace(text, kTemp, "_inprogress<N>_");
}

RunResult StableRun(const RunResult& r) { return {r.exit_code, Stable(r.out), Stable(r.err)}; }

struct Download : Fixture {
  Download() : Fixture({.platform = {.object_chunk_size = 1000}}) {
    env.erase("VEXLO_ENVIRONMENT_ID");
    env["VEXLO_PARALLEL"] = "1";
    fake->Update([](fp::State& s) {
      s.users["tok-1"] = fp::UserWithIds("user-1", "org-1");
      s.environments.push_back(fp::EnvironmentNamed("env-1", "prod"));
      for (const std::string* c : {&kSmall, &kLarge, &kEmpty}) {
        s.objects.push_back(fp::ObjectWithContent(*c, {"env-1"}));
      }
    });
    fs::create_directories(Out());
  }

  // The sandbox's root is the working directory; "out" the usual target.
  std::string Out() const { return sb.root() + "/out"; }

  // `objects download` with `args`.
  RunResult Run(std::vector<std::string> args,
                const std::map<std::string, std::string>& extra = {}) const {
    args.insert(args.begin(), {"objects", "download"});
    return Fixture::Run(args, extra);
  }

  // The names in a directory, sorted.
  static std::vector<std::string> Names(const std::string& dir) {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename());
    std::sort(out.begin(), out.end());
    return out;
  }
};

TEST(Download, WritesEachObjectUnderItsHash) {
  Download p;
  const std::string small = Sha256Hex(kSmall), large = Sha256Hex(kLarge), empty = Sha256Hex(kEmpty);
  RunResult r = p.Run({"-t", "out", small, large, empty});
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.out, small + " download complete\n" + large + " download complete\n" + empty +
                       " download complete\n");
  EXPECT_EQ(r.err, "");
  std::vector<std::string> want = {small, large, empty};
  std::sort(want.begin(), want.end());
  EXPECT_EQ(Download::Names(p.Out()), want);
  EXPECT_EQ(Sandbox::ReadFile(p.Out() + "/" + small), kSmall);
  EXPECT_EQ(Sandbox::ReadFile(p.Out() + "/" + large), kLarge);
  EXPECT_EQ(Sandbox::ReadFile(p.Out() + "/" + empty), "");
  struct stat st {};
  ASSERT_EQ(::stat((p.Out() + "/" + small).c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  // One stream per hash, naming the object by its sha256 alone, with the call metadata.
  std::vector<fp::Request> calls = p.fake->Requests(fp::kGetObject);
  ASSERT_EQ(calls.size(), 3u);
  for (size_t i = 0; i < calls.size(); ++i) {
    const auto* req = calls[i].As<fe::EnvironmentObjectId>();
    ASSERT_NE(req, nullptr);
    EXPECT_EQ(req->sha256(), (std::vector<std::string>{small, large, empty})[i]);
    EXPECT_EQ(req->environment_id_size(), 0);
    EXPECT_EQ(req->env_ids_size(), 0);
    EXPECT_EQ(calls[i].Metadata("authorization"), "tok-1");
    EXPECT_EQ(calls[i].Metadata("user-id"), "");
  }
}

TEST(Download, DefaultsAndNames) {
  Download p;
  const std::string small = Sha256Hex(kSmall);
  const std::string upper = Upper(small);

  // Without -t the files go to the working directory; the name is the hash as written.
  RunResult r = p.Run({upper});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out, upper + " download complete\n");
  EXPECT_EQ(Sandbox::ReadFile(p.sb.root() + "/" + upper), kSmall);
  EXPECT_EQ(p.fake->Requests(fp::kGetObject).at(0).As<fe::EnvironmentObjectId>()->sha256(), upper);

  // No hash at all: nothing is fetched and nothing printed.
  p.fake->ClearRequests();
  r = p.Run({"-t", "out"});
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "");
  EXPECT_TRUE(p.fake->Requests(fp::kGetObject).empty());
}

// One hash given several times is downloaded once, whatever the number of workers: the first
// copy put in place stands, and every other fails as a file that exists does, since the rename
// never replaces a file. The fake holds the streams until all of them have been asked for, so
// that every copy has looked for the file before any is put in place. The last case takes the
// rename that refuses an existing name away (rename_shim.c), as a file system without it does.
TEST(Download, SameHashGivenTwiceIsDownloadedOnce) {
  const std::string small = Sha256Hex(kSmall);
  const std::map<std::string, std::string> kNoReplaceUnsupported = {
      {"LD_PRELOAD", VEXLO_RENAME_SHIM}, {"VEXLO_TEST_RENAME_NOREPLACE", "unsupported"}};
  const struct {
    std::string name;
    int parallel;
    size_t copies;
    std::map<std::string, std::string> env;
  } kCases[] = {
      {"one worker", 1, 2, {}},
      {"two workers", 2, 2, {}},
      {"twenty workers", 20, 20, {}},
      {"twenty workers, no rename that refuses", 20, 20, kNoReplaceUnsupported},
  };
  const std::string message = "out/" + small + " already exists";
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    Download p;
    if (c.parallel > 1) {
      p.fake->AddFault(fp::kGetObject,
                       fp::Fault{.hold_together = c.copies, .times = static_cast<int>(c.copies)});
    }
    std::vector<std::string> args = {"-t", "out", "-p", std::to_string(c.parallel)};
    args.insert(args.end(), c.copies, small);
    std::string failures;
    for (size_t i = 1; i < c.copies; ++i) failures += small + " download failed: " + message + "\n";
    ExpectRun(p.Run(args, c.env), p.Failure({"objects", "download"}, message,
                                            small + " download complete\n", failures));
    EXPECT_EQ(Download::Names(p.Out()), std::vector<std::string>{small});
    EXPECT_EQ(Sandbox::ReadFile(p.Out() + "/" + small), kSmall);
  }
}

// Where the file system has neither the rename that refuses an existing name nor links
// (rename_shim.c takes both away), no call could put the file in place without the risk of
// replacing another: the download fails and leaves nothing behind.
TEST(Download, NeitherRenameThatRefusesNorLinks) {
  const std::string small = Sha256Hex(kSmall);
  Download p;
  const RunResult r = p.Run({"-t", "out", small}, {{"LD_PRELOAD", VEXLO_RENAME_SHIM},
                                                   {"VEXLO_TEST_RENAME_NOREPLACE", "unsupported"},
                                                   {"VEXLO_TEST_RENAME_LINK", "unsupported"}});
  const std::string message = "could not rename out/" + small + ": rename out/_inprogress<N>_" +
                              small + " out/" + small +
                              ": the file system can neither rename without replacing nor link";
  ExpectRun(StableRun(r), p.Failure({"objects", "download"}, message, "",
                                    small + " download failed: " + message + "\n"));
  EXPECT_EQ(Download::Names(p.Out()), std::vector<std::string>{});
}

// Many downloads at a time: every one completes, each line whole.
TEST(Download, InParallel) {
  Download p;
  std::vector<std::string> hashes;
  std::map<std::string, std::string> contents;
  p.fake->Update([&](fp::State& s) {
    for (int i = 0; i < 40; ++i) {
      const std::string content = "object " + std::to_string(i) + "\n" + kLarge;
      s.objects.push_back(fp::ObjectWithContent(content, {"env-1"}));
      hashes.push_back(Sha256Hex(content));
      contents[hashes.back()] = content;
    }
  });
  std::vector<std::string> args = {"-t", "out", "-p", "6"};
  args.insert(args.end(), hashes.begin(), hashes.end());
  RunResult r = p.Run(args);
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.err, "");
  std::vector<std::string> want;
  for (const std::string& h : hashes) want.push_back(h + " download complete");
  std::sort(want.begin(), want.end());
  EXPECT_EQ(SortedLines(r.out), want);
  std::sort(hashes.begin(), hashes.end());
  EXPECT_EQ(Download::Names(p.Out()), hashes);
  for (const auto& [h, content] : contents)
    EXPECT_EQ(Sandbox::ReadFile(p.Out() + "/" + h), content);
}

// A worker count beyond what a counting semaphore holds downloads like any other.
TEST(Download, AnyWorkerCount) {
  const std::string small = Sha256Hex(kSmall), large = Sha256Hex(kLarge);
  for (const std::string count : {"4294967296", "9223372036854775807"}) {
    SCOPED_TRACE(count);
    Download p;
    RunResult r = p.Run({"-p", count, "-t", "out", small, large});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.err, "");
    std::vector<std::string> want = {small + " download complete", large + " download complete"};
    std::sort(want.begin(), want.end());
    EXPECT_EQ(SortedLines(r.out), want);
    EXPECT_EQ(Sandbox::ReadFile(p.Out() + "/" + large), kLarge);
  }
}

// Short of descriptors, every object is still downloaded: the soft limit goes up to the hard
// one, and where the hard one leaves too little room for -p, fewer workers run. Each worker
// holds its temporary file while the platform holds the object back, so that every worker
// is busy at once.
TEST(Download, ShortOfDescriptorsEveryObjectIsDownloaded) {
  if (::access("/usr/bin/prlimit", X_OK) != 0) GTEST_SKIP() << "no prlimit";
  for (const std::string limit : {"--nofile=32:4096", "--nofile=64:64"}) {
    SCOPED_TRACE(limit);
    Download p;
    std::vector<std::string> args = {
        "/usr/bin/prlimit", limit, VexloPath(), "objects", "download", "-t", "out", "-p", "100"};
    std::string complete;
    p.fake->Update([&](fp::State& s) {
      for (int i = 0; i < 100; ++i) {
        const std::string content = "object " + std::to_string(i) + "\n";
        s.objects.push_back(fp::ObjectWithContent(content, {"env-1"}));
        args.push_back(Sha256Hex(content));
        complete += args.back() + " download complete\n";
      }
    });
    p.fake->AddFault(fp::kGetObject, {.delivery = {.delay = std::chrono::milliseconds(200)}});
    const RunResult r = p.sb.RunProgram(args, {.env = p.env});
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(SortedLines(r.out), SortedLines(complete));
    EXPECT_EQ(Download::Names(p.Out()).size(), 100u);
  }
}

TEST(Download, ListFile) {
  Download p;
  const std::string small = Sha256Hex(kSmall), large = Sha256Hex(kLarge);
  // Empty lines are left out and a carriage return before the line feed is dropped; the lines
  // come after the arguments.
  p.Write(p.sb.root() + "/list.txt", large + "\r\n\n\r\n");
  RunResult r = p.Run({"-t", "out", "-f", "list.txt", small});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out, small + " download complete\n" + large + " download complete\n");
  EXPECT_EQ(Sandbox::ReadFile(p.Out() + "/" + large), kLarge);
}

TEST(Download, HelpShowsTheWorkingDirectoryAsDefault) {
  Download p;
  RunResult r = p.sb.Run({"objects", "download", "--help"}, {.cwd = p.Out()});
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_NE(r.out.find("This program downloads objects (as identified by their hash)\n\nUsage:\n"
                       "  vexlo objects download [...object_hash] [flags]\n"),
            std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("  -f, --file string               file containing a list of files to "
                       "download\n"),
            std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("  -t, --target_directory string   directory where the files should be "
                       "downloaded to. (default \"" +
                       p.Out() + "\")\n"),
            std::string::npos)
      << r.out;
}

TEST(Download, UnreadableWorkingDirectory) {
  Download p;
  // The working directory is removed before vexlo starts: every command is built with the
  // notice, and the download default becomes ".".
  RunResult r = p.sb.RunProgram(
      {"/bin/sh", "-c",
       "mkdir gone && cd gone && rmdir ../gone && exec \"$0\" objects download --help",
       VexloPath()},
      {.cwd = p.sb.root()});
  EXPECT_EQ(r.exit_code, 0);
  // Other commands with a target directory of their own may give the same notice.
  const std::string notice =
      "Failed to get working directory (pwd): getwd: no such file or directory\n"
      "Using \".\" as target_directory default instead.\n";
  EXPECT_EQ(r.err.substr(0, notice.size()), notice);
  std::string rest = r.err;
  for (size_t at; (at = rest.find(notice)) != std::string::npos;) rest.erase(at, notice.size());
  EXPECT_EQ(rest, "");
  EXPECT_NE(r.out.find("downloaded to. (default \".\")\n"), std::string::npos) << r.out;
}

void AddForged(Download& p) {
  p.fake->Update([](fp::State& s) {
    s.objects.push_back(fp::ObjectWithContent(kForged, {"env-1"}));
    s.objects.back().meta.set_sha256(Sha256Hex(kClaimed));
  });
}

struct FailureCase {
  std::string name;
  std::vector<std::string> args;
  std::string lines;     // what the downloads print on the error stream
  std::string message;   // the command's error
  std::string out = {};  // what the downloads print on standard output
  std::map<std::string, std::string> env = {};
  std::function<void(Download&)> before = nullptr;
};

TEST(Download, Failures) {
  const std::string small = Sha256Hex(kSmall), large = Sha256Hex(kLarge);
  const FailureCase kCases[] = {
      {"an unknown object fails in the copy",
       {"-t", "out", kUnknown},
       kUnknown + " download failed: copy object stream to \"out/_inprogress<N>_" + kUnknown +
           "\": rpc error: code = NotFound desc = object " + kUnknown + " not found\n",
       "copy object stream to \"out/_inprogress<N>_" + kUnknown +
           "\": rpc error: code = NotFound desc = object " + kUnknown + " not found"},
      {"two failures: both lines, the first one's error; the good one completes",
       {"-t", "out", kUnknown, small, "../escape"},
       kUnknown + " download failed: copy object stream to \"out/_inprogress<N>_" + kUnknown +
           "\": rpc error: code = NotFound desc = object " + kUnknown + " not found\n" +
           "../escape download failed: invalid object hash \"../escape\": not a plain file "
           "name\n",
       "copy object stream to \"out/_inprogress<N>_" + kUnknown +
           "\": rpc error: code = NotFound desc = object " + kUnknown + " not found",
       small + " download complete\n"},
      {"an existing file is left alone",
       {"-t", "out/", small},
       small + " download failed: out/" + small + " already exists\n",
       "out/" + small + " already exists",
       {},
       {},
       [small](Download& p) { p.Write(p.Out() + "/" + small, "mine"); }},
      {"a hash that is no plain file name",
       {"-t", "out", "sub/x"},
       "sub/x download failed: invalid object hash \"sub/x\": not a plain file name\n",
       "invalid object hash \"sub/x\": not a plain file name"},
      {"a stream cut half-way leaves nothing behind",
       {"-t", "out", large},
       large + " download failed: copy object stream to \"out/_inprogress<N>_" + large +
           "\": rpc error: code = Unavailable desc = stream cut\n",
       "copy object stream to \"out/_inprogress<N>_" + large +
           "\": rpc error: code = Unavailable desc = stream cut",
       {},
       {},
       [](Download& p) { p.fake->AddFault(fp::kGetObject, fp::Fault{.cut_after_bytes = 2500}); }},
      {"a missing target directory",
       {"-t", "nowhere", small},
       "",
       "the target directory does not exist: nowhere"},
      {"a target that is a file",
       {"-t", "out/file", small},
       "",
       "the target is not a directory: out/file",
       {},
       {},
       [](Download& p) { p.Write(p.Out() + "/file", "x"); }},
      {"a target below a file",
       {"-t", "out/file/x", small},
       "",
       "stat out/file/x: not a directory",
       {},
       {},
       [](Download& p) { p.Write(p.Out() + "/file", "x"); }},
      {"content that does not match its hash leaves no file",
       {"-t", "out", Sha256Hex(kClaimed), small},
       Sha256Hex(kClaimed) + " download failed: content mismatch: the content received for " +
           Sha256Hex(kClaimed) + " has SHA-256 " + Sha256Hex(kForged) + "\n",
       "content mismatch: the content received for " + Sha256Hex(kClaimed) + " has SHA-256 " +
           Sha256Hex(kForged),
       small + " download complete\n",
       {},
       AddForged},
      {"a hash in upper case is checked the same",
       {"-t", "out", Upper(Sha256Hex(kClaimed))},
       Upper(Sha256Hex(kClaimed)) +
           " download failed: content mismatch: the content received for " +
           Upper(Sha256Hex(kClaimed)) + " has SHA-256 " + Sha256Hex(kForged) + "\n",
       "content mismatch: the content received for " + Upper(Sha256Hex(kClaimed)) +
           " has SHA-256 " + Sha256Hex(kForged),
       {},
       {},
       AddForged},
      {"a missing target fails even without hashes",
       {"-t", "nowhere"},
       "",
       "the target directory does not exist: nowhere"},
      {"no workers",
       {"-t", "out", small},
       "",
       "parallel needs to be a positive number, but was set to 0",
       {},
       {{"VEXLO_PARALLEL", "0"}}},
      {"a missing list file",
       {"-t", "out", "-f", "missing.txt", small},
       "",
       "opening list file \"missing.txt\": open missing.txt: no such file or directory"},
      {"no auth token",
       {"-t", "out", small},
       "",
       "auth_token required for command, but not set - Run \"vexlo auth login\" to fix",
       {},
       {{"VEXLO_AUTH_TOKEN", ""}}},
  };
  // The usage that ends the error stream shows the working directory, which is each
  // platform's own sandbox: the texts are made in each case's.
  for (const FailureCase& c : kCases) {
    SCOPED_TRACE(c.name);
    Download p;
    if (c.before) c.before(p);
    ExpectRun(StableRun(p.Run(c.args, c.env)),
              p.Failure({"objects", "download"}, c.message, c.out, c.lines));
    // Nothing is left in the target but what was there before.
    for (const std::string& name : Download::Names(p.Out())) {
      EXPECT_TRUE(name == small || name == "file") << name;
    }
  }
}

// Only a hash text of 64 hexadecimal digits is a SHA-256 to check; the platform's other names
// pass unchecked.
TEST(Download, OtherHashTextsPassUnchecked) {
  Download p;
  const std::string short_hash = Sha256Hex(kClaimed).substr(1);
  p.fake->Update([&](fp::State& s) {
    for (const std::string& name : {std::string("named-otherwise"), short_hash}) {
      s.objects.push_back(fp::ObjectWithContent(kForged, {"env-1"}));
      s.objects.back().meta.set_sha256(name);
    }
  });
  RunResult r = p.Run({"-t", "out", "named-otherwise", short_hash});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out, "named-otherwise download complete\n" + short_hash + " download complete\n");
  EXPECT_EQ(Sandbox::ReadFile(p.Out() + "/named-otherwise"), kForged);
  EXPECT_EQ(Sandbox::ReadFile(p.Out() + "/" + short_hash), kForged);
}

// A download ended by SIGINT, SIGTERM, SIGHUP or SIGQUIT leaves no temporary file, and the
// process ends by that signal. The fake holds every stream back, so the downloads are in
// progress when the signal comes; a shell starts vexlo (with SIGINT and SIGQUIT at their
// default action, which a shell's background job does not get, and no core file), waits for
// both temporary files, sends the signal and reports how vexlo ended.
TEST(Download, SignalRemovesTemporaryFiles) {
  const std::string small = Sha256Hex(kSmall), large = Sha256Hex(kLarge);
  // Each named by its signal, with the shell's status of a process that the signal ended.
  const RunCase<> kCases[] = {
      {"INT", {}, {0, "status 130\n", ""}},
      {"TERM", {}, {0, "status 143\n", ""}},
      {"HUP", {}, {0, "status 129\n", ""}},
      {"QUIT", {}, {0, "status 131\n", ""}},
  };
  const std::string script = R"sh(
ulimit -c 0
env --default-signal=INT,QUIT "$0" objects download -p 2 -t out "$2" "$3" &
pid=$!
until [ "$(ls out | grep -c '^_inprogress')" = 2 ]; do sleep 0.01; done
kill -s "$1" "$pid"
wait "$pid" 2>/dev/null  # not the shell's own notice of how the job ended
echo "status $?"
ls -A out
)sh";
  ExpectRuns(kCases, [&](const RunCase<>& c) {
    Download p;
    p.fake->AddFault(fp::kGetObject, fp::Fault{.delivery = {.delay = std::chrono::seconds(120)}});
    return p.sb.RunProgram({"/bin/sh", "-c", script, VexloPath(), c.name, small, large},
                           {.env = p.env, .cwd = p.sb.root()});
  });
}

// `count` objects more in the fake, "object <i>\n" each, and their hashes in order in the list
// file "hashes". Returns their content by hash.
std::map<std::string, std::string> SeedObjects(const Download& p, int count) {
  std::map<std::string, std::string> content;
  std::string list;
  p.fake->Update([&](fp::State& s) {
    for (int i = 0; i < count; ++i) {
      const std::string text = "object " + std::to_string(i) + "\n";
      s.objects.push_back(fp::ObjectWithContent(text, {"env-1"}));
      content[Sha256Hex(text)] = text;
      list += Sha256Hex(text) + "\n";
    }
  });
  p.Write("hashes", list);
  return content;
}

// What a run interrupted by a signal leaves in the target, checked against what it printed:
// only objects of `content`, each whole (no temporary file), and each with its line on
// standard output, which holds no other. Empties the target for the next run.
void ExpectObjectsWithTheirLines(const Download& p,
                                 const std::map<std::string, std::string>& content,
                                 const std::string& out) {
  std::vector<std::string> lines;
  for (const std::string& name : Download::Names(p.Out())) {
    const auto it = content.find(name);
    EXPECT_TRUE(it != content.end() && Sandbox::ReadFile(p.Out() + "/" + name) == it->second)
        << name;
    lines.push_back(name + " download complete");
  }
  std::sort(lines.begin(), lines.end());
  EXPECT_EQ(SortedLines(out), lines);
  fs::remove_all(p.Out());
  fs::create_directories(p.Out());
}

// SIGINT at any moment of a download of many objects at once ends it by SIGINT, with no
// temporary file left, every object in the target whole and with its line, and nothing on
// standard error: the workers that meet the ending process wait for its end, and those that
// have put their object in place write its line first. The streams of the last objects are
// held back, so that the signal comes before the end.
TEST(Download, SignalAtAnyMomentEndsTheRun) {
  constexpr int kObjects = 2000, kHeld = 100, kRuns = 10;
  Download p;
  const std::map<std::string, std::string> content = SeedObjects(p, kObjects);
  std::mt19937 rng(std::random_device{}());
  std::uniform_int_distribution<int> moment_ms(0, 600);
  for (const std::string parallel : {"64", "500"}) {
    for (int run = 0; run < kRuns && !testing::Test::HasFailure(); ++run) {
      const int at = moment_ms(rng);
      SCOPED_TRACE("-p " + parallel + ", SIGINT after " + std::to_string(at) + " ms");
      p.fake->ClearFaults();
      p.fake->ClearRequests();
      p.fake->AddFault(fp::kGetObject, fp::Fault{.times = kObjects - kHeld});
      p.fake->AddFault(fp::kGetObject, fp::Fault{.delivery = {.delay = std::chrono::seconds(120)}});
      const RunResult r =
          p.Fixture::Run({"objects", "download", "-p", parallel, "-t", "out", "-f", "hashes"}, {},
                         {.timeout = std::chrono::seconds(60),
                          .signal = SIGINT,
                          .signal_after = std::chrono::milliseconds(at)});
      EXPECT_EQ(r.signal, SIGINT) << "exit status " << r.exit_code;
      EXPECT_EQ(r.err, "");
      ExpectObjectsWithTheirLines(p, content, r.out);
    }
  }
}

// A signal that comes just after an object is renamed into place, before its line is out,
// lets the line out and then ends the process by that signal: every object in the target has
// its line. rename_shim.c, preloaded, sends the signal right after a rename and holds the
// rename's return back; a shell runs vexlo with every signal at its default action and no
// core file, and reports how it ended. With one worker the objects before it are all in
// place and the one after it is not begun.
TEST(Download, ObjectsInPlaceKeepTheirLinesAtASignal) {
  constexpr int kObjects = 1000;
  struct Extra {
    std::string parallel;
    int signal;
    int at;  // the rename that brings the signal
  };
  const RunCase<Extra> kCases[] = {
      {"-p 1, SIGTERM at the third rename", {}, {0, "status 143\n", ""}, {}, {"1", SIGTERM, 3}},
      {"-p 4, SIGQUIT at the tenth", {}, {0, "status 131\n", ""}, {}, {"4", SIGQUIT, 10}},
      {"-p 500, SIGINT at the 200th", {}, {0, "status 130\n", ""}, {}, {"500", SIGINT, 200}},
      {"-p 500, SIGHUP at the 600th", {}, {0, "status 129\n", ""}, {}, {"500", SIGHUP, 600}},
  };
  const std::string script = R"sh(
ulimit -c 0
env --default-signal LD_PRELOAD="$1" "$0" objects download -p "$2" -t out -f hashes >log 2>err &
wait $! 2>/dev/null  # not the shell's own notice of how the job ended
echo "status $?"
cat err
)sh";
  Download p;
  const std::map<std::string, std::string> content = SeedObjects(p, kObjects);
  ExpectRuns(kCases, [&](const RunCase<Extra>& c) {
    std::map<std::string, std::string> env = p.env;
    env["VEXLO_TEST_RENAME_DELAY_MS"] = "100";
    env["VEXLO_TEST_RENAME_SIGNAL"] = std::to_string(c.extra.signal);
    env["VEXLO_TEST_RENAME_SIGNAL_AT"] = std::to_string(c.extra.at);
    const RunResult r =
        p.sb.RunProgram({"/bin/sh", "-c", script, VexloPath(), VEXLO_RENAME_SHIM, c.extra.parallel},
                        {.env = env, .cwd = p.sb.root()});
    const std::string log = p.Read("log");
    if (c.extra.parallel == "1") {
      std::string want;
      for (int i = 0; i < c.extra.at; ++i) {
        want += Sha256Hex("object " + std::to_string(i) + "\n") + " download complete\n";
      }
      EXPECT_EQ(log, want);
    }
    ExpectObjectsWithTheirLines(p, content, log);
    return r;
  });
}

// A signal ends a run whose standard output nobody reads, with no temporary file left: lines
// that cannot go out do not hold the end. A shell gives vexlo a pipe whose reader never
// reads, waits until a thread of vexlo waits to write to it (its wait channel in /proc: the
// pipe is full) and sends SIGTERM.
TEST(Download, AnOutputNobodyReadsDoesNotHoldTheSignal) {
  Download p;
  (void)SeedObjects(p, 1000);  // more lines than a pipe holds
  const std::string script = R"sh(
mkfifo pipe
sleep 600 <pipe &
reader=$!
env --default-signal "$0" objects download -p 64 -t out -f hashes >pipe 2>err &
pid=$!
until grep -qs pipe_write /proc/$pid/task/*/wchan || ! kill -0 $pid 2>/dev/null; do
  sleep 0.01
done
kill -s TERM $pid
wait $pid 2>/dev/null  # not the shell's own notice of how the job ended
echo "status $?"
kill $reader
wait $reader 2>/dev/null
ls out | grep -c '^_inprogress'
cat err
)sh";
  ExpectRun(
      p.sb.RunProgram({"/bin/sh", "-c", script, VexloPath()}, {.env = p.env, .cwd = p.sb.root()}),
      {0, "status 143\n0\n", ""});
}

// A crash signal at any moment of a download of many objects at once, SIGSEGV or SIGABRT (sent
// by kill, as a fault or an abort raises it), ends the run by that signal with its default
// action, and leaves what an interrupt leaves: no temporary file, every object in the target
// whole and with its line, nothing on standard error. The streams of the last objects are
// held back, so that the signal comes before the end. No run leaves a core file, and the
// sanitizer build leaves SIGSEGV to vexlo (its own handler would report the fault and exit).
TEST(Download, CrashSignalAtAnyMomentLeavesNothingPartial) {
  constexpr int kObjects = 2000, kHeld = 100;
  rlimit core{};
  ASSERT_EQ(::getrlimit(RLIMIT_CORE, &core), 0);
  const rlimit no_core = {0, core.rlim_max};
  ASSERT_EQ(::setrlimit(RLIMIT_CORE, &no_core), 0);
  Download p;
  const std::map<std::string, std::string> content = SeedObjects(p, kObjects);
  std::map<std::string, std::string> env;
  if (const char* asan = std::getenv("ASAN_OPTIONS")) {
    env["ASAN_OPTIONS"] = std::string(asan) + ":handle_segv=0";
  }
  const struct {
    std::string name;
    int signal;
    int from_ms, to_ms;  // the moment of the signal, drawn from this range at each run
  } kCases[] = {
      {"SIGSEGV early", SIGSEGV, 0, 150},
      {"SIGSEGV later", SIGSEGV, 150, 600},
      {"SIGABRT early", SIGABRT, 0, 150},
      {"SIGABRT later", SIGABRT, 150, 600},
  };
  constexpr int kRuns = 4;
  std::mt19937 rng(std::random_device{}());
  for (const auto& c : kCases) {
    std::uniform_int_distribution<int> moment_ms(c.from_ms, c.to_ms);
    for (int run = 0; run < kRuns && !testing::Test::HasFailure(); ++run) {
      const int at = moment_ms(rng);
      SCOPED_TRACE(c.name + ": after " + std::to_string(at) + " ms");
      p.fake->ClearFaults();
      p.fake->ClearRequests();
      p.fake->AddFault(fp::kGetObject, fp::Fault{.times = kObjects - kHeld});
      p.fake->AddFault(fp::kGetObject, fp::Fault{.delivery = {.delay = std::chrono::seconds(120)}});
      const RunResult r =
          p.Fixture::Run({"objects", "download", "-p", "64", "-t", "out", "-f", "hashes"}, env,
                         {.timeout = std::chrono::seconds(60),
                          .signal = c.signal,
                          .signal_after = std::chrono::milliseconds(at)});
      EXPECT_EQ(r.signal, c.signal) << "exit status " << r.exit_code;
      EXPECT_EQ(r.err, "");
      ExpectObjectsWithTheirLines(p, content, r.out);
    }
  }
  ASSERT_EQ(::setrlimit(RLIMIT_CORE, &core), 0);
}

// A signal that ends a run whose standard output nobody reads leaves no object in place without
// its line in what was written: the lines that cannot go out within half a second do not hold
// the end, and their objects go with the temporary files. A shell gives vexlo a pipe that is
// read only once vexlo has ended, sends the signal once a thread of vexlo waits to write to it
// (its wait channel in /proc: the pipe is full), and reports how vexlo ended.
TEST(Download, ObjectsWhoseLinesNobodyReadsGoAtASignal) {
  struct Extra {
    std::string parallel;
    std::string signal;
  };
  const RunCase<Extra> kCases[] = {
      {"-p 1, SIGTERM", {}, {0, "status 143\n0\n", ""}, {}, {"1", "TERM"}},
      {"-p 4, SIGINT", {}, {0, "status 130\n0\n", ""}, {}, {"4", "INT"}},
      {"-p 64, SIGTERM", {}, {0, "status 143\n0\n", ""}, {}, {"64", "TERM"}},
      {"-p 500, SIGHUP", {}, {0, "status 129\n0\n", ""}, {}, {"500", "HUP"}},
  };
  const std::string script = R"sh(
rm -f status
( env --default-signal "$0" objects download -p "$1" -t out -f hashes 2>err &
  pid=$!
  until grep -qs pipe_write /proc/$pid/task/*/wchan || ! kill -0 $pid 2>/dev/null; do
    sleep 0.01
  done
  kill -s "$2" $pid
  wait $pid 2>/dev/null  # not the shell's own notice of how the job ended
  echo "status $?" >status
) | { until [ -s status ]; do sleep 0.01; done; cat >log; }
cat status
ls out | grep -c '^_inprogress'
cat err
)sh";
  Download p;
  const std::map<std::string, std::string> content = SeedObjects(p, 1000);  // more lines than a
                                                                            // pipe holds
  ExpectRuns(kCases, [&](const RunCase<Extra>& c) {
    const RunResult r =
        p.sb.RunProgram({"/bin/sh", "-c", script, VexloPath(), c.extra.parallel, c.extra.signal},
                        {.env = p.env, .cwd = p.sb.root()});
    ExpectObjectsWithTheirLines(p, content, p.Read("log"));
    return r;
  });
}

// The line of each object done is out when its download ends: a run killed while the next
// object downloads leaves them all, and the failure lines among them, in the file that holds
// both streams. One worker, so the lines are in order; the fake serves three streams and
// holds back the fourth, and a shell starts vexlo, waits for the fourth's temporary file and
// kills vexlo.
TEST(Download, LinesOfObjectsDoneSurviveAKill) {
  Download p;
  const std::string small = Sha256Hex(kSmall), large = Sha256Hex(kLarge), empty = Sha256Hex(kEmpty);
  p.fake->AddFault(fp::kGetObject, fp::Fault{.times = 3});
  p.fake->AddFault(fp::kGetObject, fp::Fault{.delivery = {.delay = std::chrono::seconds(120)}});
  const std::string script = R"sh(
"$0" objects download -p 1 -t out "$@" > log 2>&1 &
pid=$!
until ls out | grep -q "^_inprogress.*_$4\$"; do sleep 0.01; done
kill -s KILL "$pid"
wait "$pid" 2>/dev/null
echo "status $?"
cat log
)sh";
  RunResult r =
      p.sb.RunProgram({"/bin/sh", "-c", script, VexloPath(), small, kUnknown, large, empty},
                      {.env = p.env, .cwd = p.sb.root()});
  ExpectRun(StableRun(r), {0,
                           "status 137\n" + small + " download complete\n" + kUnknown +
                               " download failed: copy object stream to \"out/_inprogress<N>_" +
                               kUnknown + "\": rpc error: code = NotFound desc = object " +
                               kUnknown + " not found\n" + large + " download complete\n",
                           ""});
}

// A message of the stream that does not decode as a chunk fails that object's download,
// whichever digest names it and wherever in the stream it comes; the call is given up at once,
// so the download ends even though the stream has more to send.
TEST(Download, UndecodableChunkFailsTheDownload) {
  const std::string kBad = "\x0a\x09hello";  // a chunk of 9 bytes that holds 5
  const fp::StoredObject named = fp::ObjectWithContent("helloworld", {"env-1"});
  const std::string kMessage1 =
      "rpc error: code = Internal desc = message 1 of the stream does not decode as "
      "dravenlok.corumbel.frontend.api.ObjectChunk";
  const struct {
    std::string name;
    std::string hash;
    std::vector<std::string> messages;
    std::string cause;
  } kCases[] = {
      {"the only chunk, named by MD5", named.meta.md5(), {kBad}, kMessage1},
      {"the only chunk, named by SHA-1", named.meta.sha1(), {kBad}, kMessage1},
      {"the only chunk, named by SHA-256", named.meta.sha256(), {kBad}, kMessage1},
      {"between two good chunks",
       named.meta.sha256(),
       {fp::ChunkMessage("hello"), kBad, fp::ChunkMessage("world")},
       "rpc error: code = Internal desc = message 2 of the stream does not decode as "
       "dravenlok.corumbel.frontend.api.ObjectChunk"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    Download p;
    p.fake->AddFault(fp::kGetObject, fp::Fault{.raw_messages = c.messages});
    RunResult r = p.Fixture::Run({"objects", "download", "-t", "out", c.hash}, {},
                                 {.timeout = std::chrono::seconds(20)});
    const std::string message =
        "copy object stream to \"out/_inprogress<N>_" + c.hash + "\": " + c.cause;
    ExpectRun(StableRun(r), p.Failure({"objects", "download"}, message, "",
                                      c.hash + " download failed: " + message + "\n"));
    EXPECT_EQ(Download::Names(p.Out()), std::vector<std::string>{});
  }
}

TEST(Download, ExistingFileIsUntouched) {
  Download p;
  const std::string small = Sha256Hex(kSmall);
  p.Write(p.Out() + "/" + small, "mine");
  RunResult r = p.Run({"-t", "out", small});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(Sandbox::ReadFile(p.Out() + "/" + small), "mine");
  EXPECT_TRUE(p.fake->Requests(fp::kGetObject).empty());
}

}  // namespace
}  // namespace vexlo::tests::e2e
