// vexlo under a limit on the user's processes and threads (prlimit --nproc): every command
// ends, with its whole output or with an error line and status 1, and never waits for the
// threads that the RPC library could not start. A hang fails the run's own time-out. Under a
// descriptor limit too low for one worker, a batch fails at once, and so does every command
// under one too low for its connection; under an address-space limit (prlimit --as) too low
// for the workers asked for, a batch runs those that fit, large objects among its items too.
//
// The limit counts every thread of the user, and root ignores it: as root each run is of a
// user whom no other process runs as (one per test program), so what the limit leaves is the
// same on every run. Where several outcomes are possible, each is named with its exact text.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <random>
#include <regex>
#include <string>
#include <vector>

#include "tests/e2e/harness.h"
#include "tests/util.h"

namespace vexlo::tests::e2e {
namespace {

namespace fs = std::filesystem;

constexpr int kObjects = 100;

// The limits tried: no thread beyond the main one, too few for the library's own (its two
// executors and its timer), just enough for them, and some room beyond.
constexpr int kLimits[] = {1, 3, 4, 8, 12, 16, 24};
// The library starts three threads, so with fewer than this the connection fails.
constexpr int kFewestThatConnect = 4;

std::string Content(int i) { return "object number " + std::to_string(i) + "\n"; }

const std::string kSeed = [] {
  std::string seed =
      "users:\n  - {token: tok-1, id: {id: user-1}, organizationId: {id: org-1}}\n"
      "environments:\n  - {id: {id: env-1}, name: prod}\n"
      "objects:\n";
  for (int i = 0; i < kObjects; ++i) {
    seed +=
        "  - {content: \"object number " + std::to_string(i) + "\\n\", environments: [env-1]}\n";
  }
  return seed;
}();

// What a run may give: the text of standard output (compared line by line, in any order,
// when `any_order`) and of standard error, and the status.
struct Outcome {
  std::string name;
  Expected want;
  bool any_order = false;
};

bool Matches(const RunResult& r, const Outcome& o) {
  if (r.exit_code != o.want.code || r.err != *o.want.err) return false;
  return o.any_order ? SortedLines(r.out) == SortedLines(*o.want.out) : r.out == *o.want.out;
}

class Limits : public ::testing::Test {
 protected:
  void SetUp() override {
    if (::geteuid() == 0 && ::access("/usr/bin/setpriv", X_OK) != 0) {
      GTEST_SKIP() << "runs as root, where the limit does not hold, without setpriv to leave it";
    }
    if (::access("/usr/bin/prlimit", X_OK) != 0) GTEST_SKIP() << "no prlimit";
    f_.Write("rule.yar", "rule a { condition: true }\n");
    EmptyOut();
  }

  // The user the runs are of owns the sandbox (HOME, TMPDIR, the working directory).
  void GiveSandbox() const {
    if (::geteuid() != 0) return;
    for (const auto& e : fs::recursive_directory_iterator(f_.sb.root())) {
      ASSERT_EQ(::lchown(e.path().c_str(), kUid, kUid), 0) << e.path();
    }
    ASSERT_EQ(::chown(f_.sb.root().c_str(), kUid, kUid), 0);
  }

  // The download's target directory, made empty.
  void EmptyOut() const {
    fs::remove_all(f_.sb.root() + "/out");
    f_.Mkdir("out");
    GiveSandbox();
  }

  // Runs vexlo with `args` under a limit of `nproc` processes and threads; with
  // `thread_shim`, with thread_shim.c preloaded in that mode (into vexlo alone).
  RunResult RunLimited(int nproc, const std::vector<std::string>& args,
                       const std::string& thread_shim = "") const {
    std::vector<std::string> argv;
    if (::geteuid() == 0) {
      const std::string id = std::to_string(kUid);
      argv = {"/usr/bin/setpriv", "--reuid=" + id, "--regid=" + id, "--clear-groups"};
    }
    argv.insert(argv.end(), {"/usr/bin/prlimit", "--nproc=" + std::to_string(nproc)});
    if (!thread_shim.empty()) {
      argv.insert(argv.end(), {"/usr/bin/env", std::string("LD_PRELOAD=") + VEXLO_THREAD_SHIM,
                               "VEXLO_TEST_THREADS=" + thread_shim});
    }
    argv.push_back(VexloPath());
    argv.insert(argv.end(), args.begin(), args.end());
    RunOptions options{.env = f_.env, .timeout = std::chrono::seconds(30)};
    // The sanitizer build's leak check needs a thread of its own, which the limit denies.
    if (const char* asan = std::getenv("ASAN_OPTIONS")) {
      options.env["ASAN_OPTIONS"] = std::string(asan) + ":detect_leaks=0";
    }
    return f_.sb.RunProgram(argv, options);
  }

  // Runs `args` under each limit, after `prepare`, and checks what each run gives: the
  // failure to connect below kFewestThatConnect, one of `connected` from there on.
  void ExpectUnderLimits(
      const std::vector<std::string>& args, const Outcome& no_connection,
      const std::vector<Outcome>& connected, const std::function<void()>& prepare = [] {}) const {
    for (int nproc : kLimits) {
      SCOPED_TRACE(args[0] + " " + args[1] + " under --nproc=" + std::to_string(nproc));
      prepare();
      const RunResult r = RunLimited(nproc, args);
      if (nproc < kFewestThatConnect) {
        ExpectRun(r, no_connection.want, no_connection.name);
        continue;
      }
      const bool matched = std::any_of(connected.begin(), connected.end(),
                                       [&](const Outcome& o) { return Matches(r, o); });
      EXPECT_TRUE(matched) << "status " << r.exit_code << "\nstandard output:\n"
                           << r.out << "\nstandard error:\n"
                           << r.err;
    }
  }

  // The failure of a command that cannot have the library's threads.
  Outcome NoConnection(const std::vector<std::string>& command) const {
    return {"no connection",
            f_.Failure(command, "dial(" + f_.fake->FrontendAddress() +
                                    ", false, true): the gRPC library could not start its "
                                    "threads: Resource temporarily unavailable")};
  }

  std::vector<std::string> Hashes() const {
    std::vector<std::string> hashes;
    for (int i = 0; i < kObjects; ++i) hashes.push_back(Sha256Hex(Content(i)));
    return hashes;
  }

  static inline const uid_t kUid = 100000 + static_cast<uid_t>(::getpid());
  Fixture f_{{.seeds = {kSeed}}};
};

TEST_F(Limits, DownloadEnds) {
  std::vector<std::string> args = {"objects", "download", "-t", "out"};
  std::string complete;
  for (const std::string& h : Hashes()) {
    args.push_back(h);
    complete += h + " download complete\n";
  }
  ExpectUnderLimits(args, NoConnection({"objects", "download"}),
                    {{"downloaded", {0, complete, ""}, true}}, [&] { EmptyOut(); });
}

TEST_F(Limits, DetonateEnds) {
  std::vector<std::string> args = {"objects", "detonate"};
  std::string reports;
  for (const std::string& h : Hashes()) {
    args.push_back(h);
    reports += "--- Triggering Detonation for Hash: [" + h + "]\nSUCCESS: Report at " +
               "https://app.dravenlok.com/object/" + h + "?object-tab=detonation\n";
  }
  ExpectUnderLimits(args, NoConnection({"objects", "detonate"}),
                    {{"detonated", {0, reports, ""}, true}});
}

// The query's answer is the one it gives without a limit.
TEST_F(Limits, QueryFilesEnds) {
  const RunResult free = f_.Run({"query", "files"});
  ASSERT_EQ(free.exit_code, 0) << free.err;
  ASSERT_EQ(SortedLines(free.out).size(), 2u + kObjects);
  ExpectUnderLimits({"query", "files"}, NoConnection({"query", "files"}),
                    {{"answered", {0, free.out, ""}}});
}

// The library's start is judged by whether the system refused a thread, not by how many
// threads appear while it starts: a start during which two other threads of the process end
// connects, and a library whose every thread brings another fails under a limit that refuses
// one of them, with room for them all it connects (the threads preloaded, thread_shim.c).
TEST_F(Limits, TheLibrarysStartIsJudgedByRefusalsNotByCounts) {
  const RunResult free = f_.Run({"query", "files"});
  ASSERT_EQ(free.exit_code, 0) << free.err;
  const Outcome answered{"answered", {0, free.out, ""}};
  struct Case {
    std::string mode;  // VEXLO_TEST_THREADS
    int nproc;
    Outcome want;
  };
  const Case kCases[] = {
      {"end-two", 1000, answered},
      {"extra", 5, NoConnection({"query", "files"})},
      {"extra", 24, answered},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.mode + " under --nproc=" + std::to_string(c.nproc));
    const RunResult r = RunLimited(c.nproc, {"query", "files"}, c.mode);
    ExpectRun(r, c.want.want, c.want.name);
  }
}

// Each run uploads the rule anew: the platform forgets it before each run.
TEST_F(Limits, YaraUploadEnds) {
  ExpectUnderLimits({"yara", "upload", "rule.yar"}, NoConnection({"yara", "upload"}),
                    {{"uploaded", {0, "[rule.yar - Rule: \"a\"] - Successfully created\n", ""}},
                     // The collector of failed uploads is a thread of its own.
                     {"no collector",
                      f_.Failure({"yara", "upload"},
                                 "start the failure collector: Resource temporarily unavailable")}},
                    [&] { f_.fake->Update([](fake_platform::State& s) { s.rules.clear(); }); });
}

// A descriptor limit that cannot hold one worker besides the descriptors kept free fails the
// batch at once, with status 1 and an error that names the limit and what one worker needs,
// before anything is connected, downloaded or uploaded. What it needs counts the descriptors
// open at the time, which vexlo may have been given: it is shown as <n>, and checked apart.
TEST(DescriptorLimit, TooLowForOneWorkerFailsTheBatchAtOnce) {
  if (::access("/usr/bin/prlimit", X_OK) != 0) GTEST_SKIP() << "no prlimit";
  Fixture f{{.seeds = {kSeed}}};
  f.env["VEXLO_INTAKE_SERVER_ADDRESS"] = f.fake->HttpIntakeUrl();
  f.Write("files/a", "a\n");
  f.Mkdir("out");
  const std::string hash = Sha256Hex(Content(0));
  struct Case {
    std::string limit;
    std::vector<std::string> args;
    int least;  // the least one worker needs: the standard streams, the reserve and its own
  } const kCases[] = {
      {"--nofile=6:6", {"objects", "download", "-t", "out", hash}, 3 + 32 + 1},
      {"--nofile=35:35", {"objects", "download", "-t", "out", "-p", "1", hash}, 3 + 32 + 1},
      {"--nofile=6:6", {"objects", "upload", "--asset", "up-1", "files"}, 3 + 32 + 6},
      {"--nofile=40:40", {"objects", "upload", "--asset", "up-1", "-p", "1", "files"}, 3 + 32 + 6},
  };
  static const std::regex kNeeds("one worker needs ([0-9]+)");
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.args[1] + " under " + c.limit);
    std::vector<std::string> argv = {"/usr/bin/prlimit", c.limit, VexloPath()};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    RunResult r = f.sb.RunProgram(argv, {.env = f.env});
    std::smatch needs;
    ASSERT_TRUE(std::regex_search(r.err, needs, kNeeds)) << r.err;
    EXPECT_GE(std::stoi(needs[1]), c.least);
    r.out = std::regex_replace(r.out, kNeeds, "one worker needs <n>");
    r.err = std::regex_replace(r.err, kNeeds, "one worker needs <n>");
    const std::string soft = c.limit.substr(c.limit.find(':') + 1);
    ExpectRun(r, f.Failure({c.args[0], c.args[1]}, "the limit on open files (ulimit -n) is " +
                                                       soft + ": one worker needs <n>"));
    EXPECT_TRUE(fs::is_empty(f.sb.root() + "/out"));
  }
  EXPECT_EQ(f.fake->Requests(fake_platform::kGetObject).size(), 0u);
  EXPECT_EQ(f.fake->Requests(fake_platform::kUploadStep).size(), 0u);
}

// Every command that connects checks, before the RPC library starts, that the descriptor limit
// holds what the library and its connection open, and fails at once with status 1 and an error
// that names the limit and what the connection needs (those open now and its own: shown as <n>,
// and checked apart). It never raises the soft limit: under a higher hard limit it fails the
// same. With room for them the command ends with its answer.
TEST(DescriptorLimit, TooLowForTheConnectionFailsEveryCommandAtOnce) {
  if (::access("/usr/bin/prlimit", X_OK) != 0) GTEST_SKIP() << "no prlimit";
  // The undefined-behaviour checks test memory through a pipe of their own, which a limit of 4
  // leaves no room for while a file is read: they report a false "invalid vptr".
  if (std::getenv("ASAN_OPTIONS") != nullptr) GTEST_SKIP() << "the sanitizers' own descriptors";
  Fixture f{{.seeds = {kSeed}}};
  const RunResult free = f.Run({"query", "files"});
  ASSERT_EQ(free.exit_code, 0) << free.err;
  const std::string hash = Sha256Hex(Content(0));
  auto failure = [&](const std::vector<std::string>& command, const std::string& soft) {
    return f.Failure(command, "dial(" + f.fake->FrontendAddress() +
                                  ", false, true): the limit on open files (ulimit -n) is " + soft +
                                  ": a connection needs <n>");
  };
  struct Limit {
    std::string nofile;
  };
  std::vector<RunCase<Limit>> cases;
  const std::vector<std::vector<std::string>> kCommands = {{"query", "files"},
                                                           {"corumbel", "getenvs"},
                                                           {"auth", "login"},
                                                           {"yara", "list"},
                                                           {"objects", "detonate", hash}};
  for (const std::vector<std::string>& args : kCommands) {
    for (const std::string soft : {"4", "5", "6"}) {
      cases.push_back({"", args, failure({args[0], args[1]}, soft), {}, {soft + ":" + soft}});
    }
  }
  cases.push_back({"a higher hard limit",
                   {"query", "files"},
                   failure({"query", "files"}, "6"),
                   {},
                   {"6:4096"}});
  cases.push_back({"room for it", {"query", "files"}, {0, free.out, ""}, {}, {"64:64"}});
  static const std::regex kNeeds("a connection needs ([0-9]+)");
  ExpectRuns(cases, [&](const RunCase<Limit>& c) {
    SCOPED_TRACE("under --nofile=" + c.extra.nofile);
    std::vector<std::string> argv = {"/usr/bin/prlimit", "--nofile=" + c.extra.nofile, VexloPath()};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    RunResult r = f.sb.RunProgram(argv, {.env = f.env});
    if (std::smatch needs; std::regex_search(r.err, needs, kNeeds)) {
      EXPECT_GE(std::stoi(needs[1]), 3 + 5);  // the standard streams and the library's own
    }
    r.out = std::regex_replace(r.out, kNeeds, "a connection needs <n>");
    r.err = std::regex_replace(r.err, kNeeds, "a connection needs <n>");
    return r;
  });
}

// Under a limit on the address space (prlimit --as) that cannot hold as many workers as -p
// asks for, a batch runs the workers that fit, and the other items wait for one of them: every
// file is uploaded, every object downloaded and every detonation triggered, as without the
// limit. Without the sanitizers, which reserve far more address space than any of these limits.
TEST(AddressSpaceLimit, ABatchRunsTheWorkersThatFit) {
  if (::access("/usr/bin/prlimit", X_OK) != 0) GTEST_SKIP() << "no prlimit";
  if (std::getenv("ASAN_OPTIONS") != nullptr) GTEST_SKIP() << "the sanitizers' shadow memory";
  constexpr int kItems = 1000;
  std::string seed =
      "users:\n  - {token: tok-1, id: {id: user-1}, organizationId: {id: org-1}}\n"
      "environments:\n  - {id: {id: env-1}, name: prod}\n"
      "assets:\n  - {identifier: {id: asset-1}, token: {id: up-1}, name: laptop, "
      "environmentId: {id: env-1}}\n"
      "objects:\n";
  std::vector<std::string> download = {"objects", "download", "-p", "500", "-t", "out"};
  std::vector<std::string> hashes;
  for (int i = 0; i < kItems; ++i) {
    seed +=
        "  - {content: \"object number " + std::to_string(i) + "\\n\", environments: [env-1]}\n";
    hashes.push_back(Sha256Hex(Content(i)));
  }
  download.insert(download.end(), hashes.begin(), hashes.end());
  Fixture f{{.seeds = {seed}}};
  f.env["VEXLO_INTAKE_SERVER_ADDRESS"] = f.fake->HttpIntakeUrl();
  for (int i = 0; i < kItems; ++i) f.Write("files/" + std::to_string(i), Content(i));
  f.Write("hashes", [&] {
    std::string list;
    for (const std::string& h : hashes) list += h + "\n";
    return list;
  }());
  const std::vector<std::string> upload = {"objects", "upload", "--asset", "up-1",
                                           "-p",      "64",     "files"};
  struct Case {
    std::string limit;
    std::vector<std::string> args;
    size_t lines;  // of a run without the limit
  } const kCases[] = {
      {"--as=536870912", upload, kItems},
      {"--as=536870912", download, kItems},
      {"--as=2147483648", download, kItems},
      // Each detonation prints two lines.
      {"--as=268435456", {"objects", "detonate", "-p", "64", "-f", "hashes"}, 2 * kItems},
      {"--as=1073741824", {"objects", "detonate", "-p", "1000", "-f", "hashes"}, 2 * kItems},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.args[1] + " under " + c.limit);
    fs::remove_all(f.sb.root() + "/out");
    f.Mkdir("out");
    const RunResult free = f.Run(c.args);
    ASSERT_EQ(free.exit_code, 0) << free.err;
    ASSERT_EQ(SortedLines(free.out).size(), c.lines);
    fs::remove_all(f.sb.root() + "/out");
    f.Mkdir("out");
    std::vector<std::string> argv = {"/usr/bin/prlimit", c.limit, VexloPath()};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    const RunResult r = f.sb.RunProgram(argv, {.env = f.env});
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_TRUE(SortedLines(r.out) == SortedLines(free.out))
        << SortedLines(r.out).size() << " of " << c.lines << " lines";
  }
}

// `text` with the lines before `end` sorted, when it ends with `end`: a batch prints each
// item's line as it is done, in no set order, and the command's end after them.
std::string SortedBefore(const std::string& text, const std::string& end) {
  if (!text.ends_with(end)) return text;
  std::string sorted;
  for (const std::string& line : SortedLines(text.substr(0, text.size() - end.size()))) {
    sorted += line + "\n";
  }
  return sorted + end;
}

// Large objects cost a download's worker the most: past its first bytes an object is hashed
// and written on two threads more, with the chunks queued for them and the stream's buffers.
// Under an address-space limit, with many of them at once (each object listed 20 times, so
// that hundreds stream side by side), the download runs the workers that fit and ends as
// without the limit: every object in place with its line, each repeat failing as one already
// there, and no temporary file left. The command's error names the first repeat to fail,
// shown as <hash>.
TEST(AddressSpaceLimit, LargeObjectsDownloadWithinIt) {
  if (::access("/usr/bin/prlimit", X_OK) != 0) GTEST_SKIP() << "no prlimit";
  if (std::getenv("ASAN_OPTIONS") != nullptr) GTEST_SKIP() << "the sanitizers' shadow memory";
  constexpr int kRepeats = 20;
  struct Objects {
    std::string list;  // the file of hashes
    int count;
    size_t size;
  } const kObjects[] = {{"six", 24, size_t{6} << 20}, {"sixty-four", 2, size_t{64} << 20}};
  Fixture f{{.seeds = {kSeed}}};
  std::map<std::string, std::string> content;              // by hash
  std::map<std::string, std::vector<std::string>> hashes;  // by list
  std::mt19937_64 random(1);
  for (const Objects& o : kObjects) {
    std::string list;
    for (int i = 0; i < o.count; ++i) {
      std::string bytes(o.size, '\0');
      for (size_t at = 0; at < bytes.size(); at += sizeof(uint64_t)) {
        const uint64_t word = random();
        std::memcpy(bytes.data() + at, &word, sizeof word);
      }
      const std::string hash = Sha256Hex(bytes);
      hashes[o.list].push_back(hash);
      f.fake->Update([&](fake_platform::State& s) {
        s.objects.push_back(fake_platform::ObjectWithContent(bytes, {"env-1"}));
      });
      content[hash] = std::move(bytes);
    }
    for (int r = 0; r < kRepeats; ++r) {
      for (const std::string& h : hashes[o.list]) list += h + "\n";
    }
    f.Write(o.list, list);
  }
  struct Case {
    std::string limit;
    std::string parallel;
    std::string list;
  } const kCases[] = {
      {"--as=1073741824", "500", "six"},
      {"--as=1073741824", "1000", "six"},
      {"--as=268435456", "500", "sixty-four"},
      {"--as=268435456", "1000", "sixty-four"},
  };
  static const std::regex kFirstRepeat("(Error[^\n]*: out/)[0-9a-f]{64}( already exists)");
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.list + " MiB objects at -p " + c.parallel + " under " + c.limit);
    fs::remove_all(f.sb.root() + "/out");
    f.Mkdir("out");
    const std::vector<std::string> args = {"objects", "download", "-p", c.parallel,
                                           "-t",      "out",      "-f", c.list};
    std::vector<std::string> argv = {"/usr/bin/prlimit", c.limit, VexloPath()};
    argv.insert(argv.end(), args.begin(), args.end());
    RunResult r = f.sb.RunProgram(argv, {.env = f.env});
    const std::string first = "out/<hash> already exists";
    r.out = SortedBefore(std::regex_replace(r.out, kFirstRepeat, "$1<hash>$2"), ErrorLine(first));
    const std::string end = f.FailureText({"objects", "download"}, first);
    r.err = SortedBefore(std::regex_replace(r.err, kFirstRepeat, "$1<hash>$2"), end);
    std::vector<std::string> complete, repeats;
    for (const std::string& h : hashes[c.list]) {
      complete.push_back(h + " download complete\n");
      for (int i = 1; i < kRepeats; ++i) {
        repeats.push_back(h + " download failed: out/" + h + " already exists\n");
      }
    }
    std::sort(complete.begin(), complete.end());
    std::sort(repeats.begin(), repeats.end());
    auto joined = [](const std::vector<std::string>& lines) {
      std::string text;
      for (const std::string& line : lines) text += line;
      return text;
    };
    ExpectRun(r, {1, joined(complete) + ErrorLine(first), joined(repeats) + end});
    std::vector<std::string> files;
    for (const auto& e : fs::directory_iterator(f.sb.root() + "/out")) {
      files.push_back(e.path().filename().string());
    }
    std::sort(files.begin(), files.end());
    std::vector<std::string> want = hashes[c.list];
    std::sort(want.begin(), want.end());
    ASSERT_EQ(files, want);
    for (const std::string& h : want) EXPECT_TRUE(f.Read("out/" + h) == content[h]) << h;
  }
}

}  // namespace
}  // namespace vexlo::tests::e2e
