// `objects detonate` against the fake platform: what each hash sends, the report links, and
// how failures are printed and gathered.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <regex>
#include <string>
#include <vector>

#include "base/text/strutils/strutils.h"
#include "shared-frontend/webapi/objects.pb.h"
#include "tests/e2e/harness.h"
#include "tests/fake_platform/fake_platform.h"

namespace vexlo::tests::e2e {
namespace {

namespace fp = ::vexlo::tests::fake_platform;
namespace fe = ::dravenlok::corumbel::frontend::api;

// Two stored objects; the second has been detonated before.
struct Detonate : Fixture {
  // Seeds the fake platform before any command runs: the user behind the token tok-1, one
  // environment and two objects in it. Tests make their own instance, so requests and stored state
  // do not carry over from one to the next.
  Detonate() {
    env.erase("VEXLO_ENVIRONMENT_ID");
    // One worker handles the hashes in argument order, which lets tests compare the whole output
    // as one string. Tests that run more workers compare sorted lines instead.
    env["VEXLO_PARALLEL"] = "1";
    fake->Update([this](fp::State& s) {
      s.users["tok-1"] = fp::UserWithIds("user-1", "org-1");
      s.environments.push_back(fp::EnvironmentNamed("env-1", "prod"));
      s.objects.push_back(fp::ObjectWithContent("first\n", {"env-1"}));
      s.objects.push_back(fp::ObjectWithContent("second\n", {"env-1"}));
      // Copies of the stored metadata, taken after both pushes, give the tests each object's
      // digests without going back into the fake's state.
      first = s.objects[0].meta;
      second = s.objects[1].meta;
      fp::model::Detonation d;
      // Only the second object gets a detonation. The first must stay without one, since Failures
      // expects NotFound when it retrieves that one.
      d.set_sha256(second.sha256());
      d.set_overview("ran");
      s.detonations.push_back(d);
    });
  }

  // `objects detonate` with `args`.
  RunResult Run(std::vector<std::string> args,
                const std::map<std::string, std::string>& extra = {}) const {
    // The subcommand goes in front, so callers pass only flags and hashes. The call below has to
    // name Fixture, because an unqualified Run would call this method again without end.
    args.insert(args.begin(), {"objects", "detonate"});
    return Fixture::Run(args, extra);
  }

  fp::model::Object first, second;
};

using base::text::Upper;

// The hash goes into the link exactly as the user typed it, upper case included. The result ends
// in a line feed, which InParallel has to cut off again.
std::string Link(const std::string& hash) {
  return "SUCCESS: Report at https://app.dravenlok.com/object/" + hash + "?object-tab=detonation\n";
}

// Request ids of the digest module's errors change from run to run.
std::string Stable(const std::string& text) {
  // Matches a lower-case UUID in angle brackets, in groups of 8, 4, 4, 4 and 12 hex digits. It is
  // static so that the expression is compiled once. Text without such an id comes back unchanged.
  static const std::regex kRequestId(
      "<[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}>");
  return std::regex_replace(text, kRequestId, "<ID>");
}

TEST(Detonate, TriggersEachHash) {
  Detonate p;
  // sha256, sha1 and an upper-case md5 of the same object.
  const std::string md5 = Upper(p.first.md5());
  // Three names of one object count as three hashes: each is expected to have its own output lines
  // and its own request, with no merging.
  RunResult r = p.Run({p.first.sha256(), p.first.sha1(), md5});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  // The printed lines keep the MD5 in upper case as it was typed, while the request checked
  // further down must carry it in lower case.
  EXPECT_EQ(r.out, "--- Triggering Detonation for Hash: [" + p.first.sha256() + "]\n" +
                       Link(p.first.sha256()) + "--- Triggering Detonation for Hash: [" +
                       p.first.sha1() + "]\n" + Link(p.first.sha1()) +
                       "--- Triggering Detonation for Hash: [" + md5 + "]\n" + Link(md5));
  EXPECT_EQ(r.err, "");

  // Each request holds a detonation with only the object id, of the hash's kind, lower case.
  std::vector<fp::Request> calls = p.fake->Requests(fp::kCreateDetonation);
  ASSERT_EQ(calls.size(), 3u);
  std::vector<std::string> sent;
  for (const fp::Request& c : calls) {
    const auto* req = c.As<fe::CreateDetonationRequest>();
    ASSERT_NE(req, nullptr);
    // Holds nothing but a copy of the request's object id. If the command set any other field of
    // the detonation, the serialized bytes would differ.
    fp::model::Detonation only_id;
    *only_id.mutable_object_id() = req->detonation().object_id();
    EXPECT_EQ(req->detonation().SerializeAsString(), only_id.SerializeAsString());
    // The debug text names the field as well as its value, as in sha1: "...", so one comparison
    // shows both that the right kind of digest was set and that it is correct.
    sent.push_back(req->detonation().object_id().ShortDebugString());
    EXPECT_EQ(c.Metadata("authorization"), "tok-1");
  }
  EXPECT_EQ(sent, (std::vector<std::string>{"sha256: \"" + p.first.sha256() + "\"",
                                            "sha1: \"" + p.first.sha1() + "\"",
                                            "md5: \"" + p.first.md5() + "\""}));
}

TEST(Detonate, RetrievesExistingDetonations) {
  Detonate p;
  RunResult r = p.Run({"-r", p.second.sha256()});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out, "--- Retrieving Detonation for Hash: [" + p.second.sha256() + "]\n" +
                       Link(p.second.sha256()));
  std::vector<fp::Request> calls = p.fake->Requests(fp::kGetDetonation);
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].As<fe::GetDetonationRequest>()->object_id().sha256(), p.second.sha256());
  // Retrieving must only read; a create request here would mean that -r had started a new
  // detonation.
  EXPECT_TRUE(p.fake->Requests(fp::kCreateDetonation).empty());
}

// A worker count beyond what a counting semaphore holds, from the environment, sends like any
// other.
TEST(Detonate, AnyWorkerCount) {
  // The values are 2^32, one more than an unsigned 32-bit integer holds, and 2^63 - 1, the largest
  // signed 64-bit integer.
  for (const std::string count : {"4294967296", "9223372036854775807"}) {
    SCOPED_TRACE(count);
    Detonate p;
    RunResult r = p.Run({p.first.sha256(), p.second.sha256()}, {{"VEXLO_PARALLEL", count}});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.err, "");
    // The workers' lines interleave in any order.
    std::string want;
    for (const std::string& h : {p.first.sha256(), p.second.sha256()}) {
      want += "--- Triggering Detonation for Hash: [" + h + "]\n" + Link(h);
    }
    // Sorting both sides ignores the order of lines but still counts them, so a lost or doubled
    // line fails.
    EXPECT_EQ(SortedLines(r.out), SortedLines(want));
    EXPECT_EQ(p.fake->Requests(fp::kCreateDetonation).size(), 2u);
  }
}

TEST(Detonate, ListFileAndNoHash) {
  Detonate p;
  // The file holds an empty line, a SHA-1 ended by a carriage return and line feed, and another
  // empty line. The stream is a temporary, destroyed at the end of this statement, so the file is
  // written and closed before the command reads it.
  std::ofstream(p.sb.root() + "/hashes.txt") << "\n" << p.second.sha1() << "\r\n\n";
  // The list file comes before the hash on the command line, yet the argument's hash is expected
  // first and the file's second.
  RunResult r = p.Run({"--file", "hashes.txt", p.first.sha256()});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out, "--- Triggering Detonation for Hash: [" + p.first.sha256() + "]\n" +
                       Link(p.first.sha256()) + "--- Triggering Detonation for Hash: [" +
                       p.second.sha1() + "]\n" + Link(p.second.sha1()));

  // Without this, the requests of the first run would still be there and the check for none at the
  // end would fail.
  p.fake->ClearRequests();
  r = p.Run({});
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "");
  EXPECT_TRUE(p.fake->Requests().empty());
}

// Many requests at a time: every hash gets its two lines, each line whole.
TEST(Detonate, InParallel) {
  Detonate p;
  std::vector<std::string> args = {"-p", "5"}, want;
  for (int i = 0; i < 30; ++i) {
    // Even turns use the first object and odd turns the second, 15 times each. Repeated hashes are
    // not merged, so 30 requests are expected.
    const std::string hash = i % 2 == 0 ? p.first.sha256() : Upper(p.second.md5());
    args.push_back(hash);
    want.push_back("--- Triggering Detonation for Hash: [" + hash + "]");
    // Drops the link's final line feed, since the sorted output is compared line by line.
    want.push_back(Link(hash).substr(0, Link(hash).size() - 1));
  }
  RunResult r = p.Run(args);
  EXPECT_EQ(r.exit_code, 0) << r.err;
  std::sort(want.begin(), want.end());
  EXPECT_EQ(SortedLines(r.out), want);
  EXPECT_EQ(p.fake->Requests(fp::kCreateDetonation).size(), 30u);
}

TEST(Detonate, Failures) {
  // Supplies digests and expected texts only. Each case runs on a fixture of its own, whose
  // objects have the same content and so the same digests.
  Detonate probe;
  const std::string good = probe.first.sha256();
  const std::string odd = good.substr(1);            // 63 digits
  // Replacing the first digit keeps the length at 64, so the bad letter is the only thing wrong
  // and not an odd length.
  const std::string not_hex = "z" + good.substr(1);  // a letter beyond f
  // Eight valid digits, an even number, pass the hex checks that the two values above fail, so the
  // error expected is the one about the hash type.
  const std::string crc = "0123abcd";                // no known digest length
  const std::string unknown = std::string(40, 'e');  // a sha1 the platform does not hold
  const std::string undetonated = probe.first.sha256();
  const std::string unknown_type = "<ID> hashes: The specified hashType is undefined";
  // What the workers print, then the command's error.
  auto failure = [&](const std::string& out, const std::string& message) {
    // Builds the full expected result from the fixture's helper. An empty first argument in the
    // table below means that the command fails before any worker prints a line.
    return probe.Failure({"objects", "detonate"}, message, out);
  };
  const RunCase<> kCases[] = {
      {"63 digits",
       {odd},
       failure("--- Triggering Detonation for Hash: [" + odd +
                   "]\nFAILURE: hex: odd length hex string\n",
               "1 error occurred:\n\t* hex: odd length hex string\n\n")},
      {"a letter beyond f",
       {not_hex},
       failure("--- Triggering Detonation for Hash: [" + not_hex +
                   "]\nFAILURE: hex: invalid byte: U+007A 'z'\n",
               "1 error occurred:\n\t* hex: invalid byte: U+007A 'z'\n\n")},
      {"three hashes of which two fail, in the order they failed",
       {crc, good, unknown},
       failure("--- Triggering Detonation for Hash: [" + crc + "]\nFAILURE: " + unknown_type +
                   "\n" + "--- Triggering Detonation for Hash: [" + good + "]\n" + Link(good) +
                   "--- Triggering Detonation for Hash: [" + unknown +
                   "]\nFAILURE: client.CreateDetonation(" + unknown +
                   "): rpc error: code = NotFound desc = object not found\n",
               "2 errors occurred:\n\t* " + unknown_type + "\n\t* client.CreateDetonation(" +
                   unknown + "): rpc error: code = NotFound desc = object not found\n\n")},
      {"retrieving a detonation the platform does not have",
       {"--retrieve", undetonated},
       failure("--- Retrieving Detonation for Hash: [" + undetonated +
                   "]\nFAILURE: client.GetDetonation(" + undetonated +
                   "): rpc error: code = NotFound desc = detonation of object " + undetonated +
                   " not found\n",
               "1 error occurred:\n\t* client.GetDetonation(" + undetonated +
                   "): rpc error: code = NotFound desc = detonation of object " + undetonated +
                   " not found\n\n")},
      {"no workers",
       {good},
       failure("", "parallel needs to be a positive number, but was set to -1"),
       {.env = {{"VEXLO_PARALLEL", "-1"}}}},
      {"a missing list file",
       {"-f", "nope", good},
       failure("", "opening list file \"nope\": open nope: no such file or directory")},
      {"no auth token",
       {good},
       failure("",
               "auth_token required for command, but not set - Run \"vexlo auth login\" to fix"),
       {.env = {{"VEXLO_AUTH_TOKEN", ""}}}},
  };
  // A new fixture for each case keeps one run's state out of the next. Both output streams go
  // through Stable, because the request id appears in the worker's FAILURE line and again in the
  // final error.
  ExpectRuns(kCases, [](const RunCase<>& c) {
    RunResult r = Detonate().Run(c.args, c.options.env);
    return RunResult{r.exit_code, Stable(r.out), Stable(r.err)};
  });
}

}  // namespace
}  // namespace vexlo::tests::e2e
