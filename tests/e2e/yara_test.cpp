// The `yara` commands against the fake platform: what `upload` sends for the rules of files
// and directories and how it reports what it skipped, the `list` table and JSON, the files
// that `download` writes and refuses to write, and how `delete` reports.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "shared-frontend/webapi/query.pb.h"
#include "shared-frontend/webapi/rules.pb.h"
#include "tests/e2e/harness.h"
#include "tests/fake_platform/fake_platform.h"

// The requests carry the deprecated environment-id texts; the tests read them.
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"

namespace vexlo::tests::e2e {
namespace {

namespace fp = ::vexlo::tests::fake_platform;
namespace fe = ::dravenlok::corumbel::frontend::api;
namespace fs = std::filesystem;

// Tests run as env-1 unless they override it. env-2 holds rules that must stay out of env-1's
// results, and env-3 gets no rules in the tests that use it, so it shows what an empty answer
// looks like.
constexpr std::string_view kSeed = R"(
users: [{token: tok-1, id: {id: user-1}, organizationId: {id: org-1}}]
environments: [{id: {id: env-1}, name: prod}, {id: {id: env-2}, name: other},
               {id: {id: env-3}, name: empty}]
)";

// The fake platform seeded with kSeed plus `extra`, and a sandbox whose vexlo talks to it in
// plain text with the token tok-1 and the environment env-1, one worker at a time unless a
// test says otherwise.
struct Yara : Fixture {
  // `extra` is a second YAML seed loaded beside kSeed, so a test adds its rules without repeating
  // the users and environments. `options` is moved into the fake and sets such things as its page
  // size.
  explicit Yara(std::string_view extra = {}, fp::Options options = {})
      : Fixture({.seeds = {kSeed, extra}, .platform = std::move(options)}) {
    // With one worker the result lines and the create requests come in the order of the rules, so
    // tests can compare the whole of stdout and index Creates() by position. A test that overrides
    // this must not rely on that order.
    env["VEXLO_PARALLEL"] = "1";
  }

  // Gives the create requests sent so far, in the order in which the fake lists them. The pointers
  // come from the requests held in creates_, so a further call replaces what they refer to: use
  // the result before calling again.
  std::vector<const fe::CreateRuleRequest*> Creates() {
    // Stored in the member before pointers are taken. With a local vector the requests would be
    // destroyed on return, while the caller still holds the pointers.
    creates_ = fake->Requests(fp::kCreateRule);
    std::vector<const fe::CreateRuleRequest*> out;
    for (const auto& r : creates_) out.push_back(r.As<fe::CreateRuleRequest>());
    return out;
  }

 private:
  // Keeps the requests alive for the pointers that Creates() hands out.
  std::vector<fp::Request> creates_;
};

// Shared by the list, download, delete and upload tests, which differ in when the check comes:
// list and delete make it before the token check, download after it.
const std::string kMissingEnv = "environment_id required for command, but not set";

// ---- the group ----

TEST(Yara, GroupAlonePrintsItsUsage) {
  Yara p;
  RunResult r = p.Run({"yara"});
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, p.Usage({"yara"}));
  // The command list is spelled out here besides the comparison with Usage(), so a renamed command
  // or a changed short text fails even if both sides of that comparison change together.
  EXPECT_NE(r.err.find("Available Commands:\n"
                       "  delete   Deletes a yara rule from an environment\n"
                       "  download Download yara rules\n"
                       "  list     Prints a table of each rule in the HEAD state\n"
                       "  upload   Upload yara rules to corumbel\n"),
            std::string::npos)
      << r.err;
}

// ---- list ----

// Rules b, a and c of env-1 over two pages (the fake answers two per page), and one of env-2.
constexpr std::string_view kRules = R"(
rules:
  - {ruleId: {environmentId: {id: env-1}, name: b, version: 2}, status: STATUS_ACTIVE,
     definition: "rule b { condition: true }\n"}
  - {ruleId: {environmentId: {id: env-1}, name: a, version: 1005}, status: STATUS_INACTIVE,
     definition: "rule a { condition: false }"}
  - {ruleId: {environmentId: {id: env-2}, name: elsewhere, version: 1}, status: STATUS_ACTIVE}
  - {ruleId: {environmentId: {id: env-1}, name: c, version: 3}, status: STATUS_DELETED,
     definition: "rule c {\n  condition:\n    filesize > 10\n}\n"}
)";

// env-1 has three rules, so a page size of two makes exactly two pages: b and a, then c. With a
// page size of three or more the page token handling would go untested.
fp::Options TwoPerPage() {
  fp::Options o;
  o.default_page_size = 2;
  return o;
}

// The seed order b, a, c checks the sorting, and version 1005 checks the number format: the table
// shortens it to 1.0K while the JSON keeps 1005. Inactive and deleted rules both count as not
// active. The rule of env-2 must not show up.
TEST(YaraList, TableAndJSONOfEveryPage) {
  Yara p(kRules, TwoPerPage());
  const std::string table =
      "  RULE NAME   CURRENT VERSION   IS ACTIVE  \n"
      " ----------- ----------------- ----------- \n"
      "  a                      1.0K   No         \n"
      "  b                         2   Yes        \n"
      "  c                         3   No         \n";
  // The plain table case has to stay first, because the checks after the loop read the first two
  // recorded calls as its two pages.
  const RunCase<> kCases[] = {
      {"table, sorted by name", {"yara", "list"}, {0, table, ""}},
      {"arguments are ignored", {"yara", "list", "x", "y"}, {0, table, ""}},
      {"JSON",
       {"yara", "list", "--json"},
       {0,
        R"([{"RuleName":"a","Version":1005,"IsActive":false},)"
        R"({"RuleName":"b","Version":2,"IsActive":true},)"
        R"({"RuleName":"c","Version":3,"IsActive":false}])",
        ""}},
      {"an environment without rules: no table",
       {"yara", "list"},
       {0, "", ""},
       {.env = {{"VEXLO_ENVIRONMENT_ID", "env-3"}}}},
      {"an environment without rules: an empty array",
       {"yara", "list", "--json"},
       {0, "[]", ""},
       {.env = {{"VEXLO_ENVIRONMENT_ID", "env-3"}}}},
  };
  ExpectRuns(kCases, [&](const RunCase<>& c) { return p.Run(c.args, {}, c.options); });

  // The first run asked for both pages, without a page limit.
  auto calls = p.fake->Requests(fp::kQueryYaraRules);
  // A lower bound, since the later cases query the same fake and add calls of their own. The
  // ASSERT also guards the indexing below.
  ASSERT_GE(calls.size(), 2u);
  std::vector<std::string> tokens;
  for (size_t i = 0; i < 2; ++i) {
    const auto* req = calls[i].As<fe::QueryYaraRulesRequest>();
    ASSERT_NE(req, nullptr);
    tokens.push_back(req->filter().page_token());
    // Zero leaves the page size to the server. This differs from upload with
    // --replace_existing_rules, which asks for 500 rules a page.
    EXPECT_EQ(req->filter().page_limit(), 0u);
    ASSERT_EQ(req->filter().environment_id_size(), 1);
    EXPECT_EQ(req->filter().environment_id(0), "env-1");
    // The environment goes out in the deprecated text field, and the newer repeated field stays
    // empty. Filling both, or moving to the new one, would change what the server receives.
    EXPECT_EQ(req->filter().environment_ids_size(), 0);
    EXPECT_EQ(calls[i].Metadata("authorization"), "tok-1");
  }
  // The first call has no token, and the second sends back the "2" that came with the first page.
  // The end of the rules is then recognised without a third call, or the JSON case's output would
  // still match but this test's page count would not be the plain one.
  EXPECT_EQ(tokens, (std::vector<std::string>{"", "2"}));
}

TEST(YaraList, Failures) {
  Yara p(kRules);
  // The fault is used up by one call, so the run below is not affected by it. That run fails on
  // its own missing settings.
  p.fake->AddFault(fp::kQueryYaraRules,
                   fp::Fault{.code = grpc::StatusCode::INTERNAL, .message = "boom", .times = 1});
  RunResult r = p.Run({"yara", "list"});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.out, ErrorLine("rpc error: code = Internal desc = boom"));
  EXPECT_EQ(r.err, p.FailureText({"yara", "list"}, "rpc error: code = Internal desc = boom"));

  // The environment id is asked for before the auth token.
  r = p.Run({"yara", "list"}, {{"VEXLO_ENVIRONMENT_ID", ""}, {"VEXLO_AUTH_TOKEN", ""}});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.err, p.FailureText({"yara", "list"}, kMissingEnv));
}

// A server whose page tokens come round again would be asked for the same pages for ever:
// each command that pages through the rules fails on the first token it has sent before.
// The fake answers one rule a page, and "1", "2" and then "1" again as the next-page tokens.
TEST(YaraPaging, ATokenSentBeforeFailsTheCommand) {
  // One rule a page gives the three env-1 rules a page each, which leaves room for a token to
  // repeat on the third answer.
  fp::Options one_per_page;
  one_per_page.default_page_size = 1;
  Yara p(kRules, one_per_page);
  p.Mkdir("out");
  p.Write("one.yar", "rule one { condition: true }\n");
  const std::string message = R"(the server answered page token "1" again)";
  // The download case expects three written files because a page's rules are written before its
  // next-page token is examined: rule c, on the third page, is in place when the repeated "1" is
  // reported. The faults replace the tokens but leave the rules of the pages as they are.
  const RunCase<> kCases[] = {
      {"list", {"yara", "list"}, p.Failure({"yara", "list"}, message)},
      {"list as JSON", {"yara", "list", "--json"}, p.Failure({"yara", "list"}, message)},
      {"download, the files of the pages before staying",
       {"yara", "download", "-f", "-t", "out"},
       p.Failure({"yara", "download"}, message,
                 "wrote rule to out/b.yara\nwrote rule to out/a.yara\nwrote rule to out/c.yara\n")},
      {"upload, replacing the existing rules",
       {"yara", "upload", "--replace_existing_rules", "one.yar"},
       p.Failure({"yara", "upload"}, message)},
  };
  ExpectRuns(kCases, [&](const RunCase<>& c) {
    // The cases share one fake, so faults and recorded requests are cleared before each run.
    // Otherwise the token list below would also contain those of the case before.
    p.fake->ClearFaults();
    p.fake->ClearRequests();
    // Three faults of one use each are consumed in turn. The command sends "", gets "1", sends it,
    // gets "2", sends it and gets "1" again, which it has already sent.
    for (const char* next : {"1", "2", "1"})
      p.fake->AddFault(fp::kQueryYaraRules, fp::Fault{.next_page_token = next, .times = 1});
    RunResult r = p.Run(c.args);
    std::vector<std::string> tokens;
    for (const auto& q : p.fake->Requests(fp::kQueryYaraRules))
      tokens.push_back(q.As<fe::QueryYaraRulesRequest>()->filter().page_token());
    // Exactly three calls: the repeated token is noticed when it is received, not after it has
    // been sent a second time.
    EXPECT_EQ(tokens, (std::vector<std::string>{"", "1", "2"}));
    // This matters for the upload case. It reads the existing rules before sending any, so a
    // failure while paging must leave the server unchanged.
    EXPECT_TRUE(p.Creates().empty());
    return r;
  });
}

// ---- download ----

TEST(YaraDownload, WritesEachRuleAsItsDefinition) {
  Yara p(kRules);
  p.Mkdir("out");
  RunResult r = p.Run({"yara", "download", "-t", "out"});
  EXPECT_EQ(r.exit_code, 0);
  // The lines follow the server's order b, a, c, unlike `list`, which sorts by name. Inactive and
  // deleted rules are written as well, since download does not filter by status.
  EXPECT_EQ(r.out,
            "wrote rule to out/b.yara\nwrote rule to out/a.yara\nwrote rule to out/c.yara\n");
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(p.Read("out/b.yara"), "rule b { condition: true }\n");
  EXPECT_EQ(p.Read("out/a.yara"), "rule a { condition: false }");  // no line end added
  EXPECT_EQ(p.Read("out/c.yara"), "rule c {\n  condition:\n    filesize > 10\n}\n");
  // The umask can be read only by setting it, so it is set to 0 and put back at once. The commands
  // run as child processes, which inherit it.
  mode_t mask = ::umask(0);
  ::umask(mask);
  struct stat st {};
  ASSERT_EQ(::stat((p.sb.root() + "/out/a.yara").c_str(), &st), 0);
  // New files get 0664 less the umask: with a umask of 022 that is 0644.
  EXPECT_EQ(st.st_mode & 0777, 0664 & ~mask);
}

TEST(YaraDownload, DefaultsToTheWorkingDirectory) {
  Yara p(kRules);
  p.Mkdir("here");
  const std::string here = p.sb.root() + "/here";
  // env-2 has a single rule, so the run writes one file. No -t is given, which leaves the target
  // to the default taken from the working directory.
  RunResult r = p.Run({"yara", "download"}, {{"VEXLO_ENVIRONMENT_ID", "env-2"}}, {.cwd = here});
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.out, "wrote rule to " + here + "/elsewhere.yara\n");
  EXPECT_EQ(r.err, "");
  // The default shown in the help depends on where the process starts, so the usage text is asked
  // for with the same directory as the run.
  EXPECT_NE(p.Usage({"yara", "download"}, here).find("(default \"" + here + "\")"),
            std::string::npos);
}

// In a directory reached through a symbolic link, both download commands take the shell's
// $PWD when it names the working directory, else the path the system reports.
TEST(YaraDownload, TheWorkingDirectoryThroughALinkAsTheShellHasIt) {
  Yara p(kRules);
  p.Mkdir("real");
  const std::string real = p.sb.root() + "/real", link = p.sb.root() + "/link";
  // `link` and `real` are two names for one directory, so the files land in the same place in each
  // case. What differs is the path the command prints.
  fs::create_directory_symlink(real, link);
  struct Case {
    std::string name;
    std::map<std::string, std::string> env;
    std::string want;
  };
  // $PWD is accepted when it is absolute and leads to the current directory. In the other cases
  // the path with the link resolved is expected, so a stale or relative value cannot send files
  // elsewhere.
  const Case kCases[] = {
      {"$PWD names it", {{"PWD", link}}, link},
      {"$PWD names another directory", {{"PWD", p.sb.root()}}, real},
      {"$PWD is relative", {{"PWD", "link"}}, real},
      {"no $PWD", {}, real},
  };
  const std::vector<std::vector<std::string>> kCommands = {{"objects", "download"},
                                                           {"yara", "download"}};
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    for (const std::vector<std::string>& cmd : kCommands) {
      // Help is run with the case's variables alone, without token or environment id, and still
      // succeeds. The default has to be worked out before any setting is checked.
      RunResult help = p.sb.Run({cmd[0], cmd[1], "--help"}, {.env = c.env, .cwd = link});
      EXPECT_EQ(help.exit_code, 0);
      EXPECT_NE(help.out.find("downloaded to. (default \"" + c.want + "\")\n"), std::string::npos)
          << cmd[0] << "\n"
          << help.out;
    }
    // A copy, because the case's own map must keep holding just the $PWD setting under test.
    std::map<std::string, std::string> env = c.env;
    env["VEXLO_ENVIRONMENT_ID"] = "env-2";
    // -f is needed because the four cases write the same elsewhere.yara. Without it the second
    // case would stop at the file left by the first.
    RunResult r = p.Run({"yara", "download", "-f"}, env, {.cwd = link});
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.out, "wrote rule to " + c.want + "/elsewhere.yara\n");
    EXPECT_EQ(r.err, "");
  }
}

TEST(YaraDownload, StopsAtAnExistingFileUnlessForced) {
  Yara p(kRules);
  p.Write("out/a.yara", "mine");
  RunResult r = p.Run({"yara", "download", "--target_directory", "out"});
  EXPECT_EQ(r.exit_code, 1);
  // The rules come as b, a, c, so b is written before the clash at a is met. The run stops there,
  // leaving b in place and c not begun, as the checks below confirm.
  EXPECT_EQ(r.out, "wrote rule to out/b.yara\n" + ErrorLine("out/a.yara already exists"));
  EXPECT_EQ(r.err, p.FailureText({"yara", "download"}, "out/a.yara already exists"));
  EXPECT_EQ(p.Read("out/a.yara"), "mine");
  EXPECT_FALSE(fs::exists(p.sb.root() + "/out/c.yara"));

  // The forced run also has to replace b.yara, which the stopped run left behind, so it reports
  // three files and not just the two still due.
  r = p.Run({"yara", "download", "-t", "out", "-f"});
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.out,
            "wrote rule to out/b.yara\nwrote rule to out/a.yara\nwrote rule to out/c.yara\n");
  EXPECT_EQ(p.Read("out/a.yara"), "rule a { condition: false }");
}

// A file that --force replaces keeps its mode; a new one is made as always.
TEST(YaraDownload, ForceKeepsTheModeOfAReplacedFile) {
  Yara p(kRules);
  p.Write("out/a.yara", "mine");
  // 0640 is chosen to differ from what a new file would get under the common umasks: 0664 less 022
  // is 0644, and less 002 is 0664. A mode reset on replacement would therefore show.
  ASSERT_EQ(::chmod((p.sb.root() + "/out/a.yara").c_str(), 0640), 0);
  RunResult r = p.Run({"yara", "download", "-t", "out", "--force"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(p.Read("out/a.yara"), "rule a { condition: false }");
  const mode_t mask = ::umask(0);
  ::umask(mask);
  // a is the replaced file and b a new one from the same run. The cast gives both pairs the type
  // int, which they must share to form one initializer list.
  for (const auto& [name, mode] :
       {std::pair{"a", 0640}, std::pair{"b", static_cast<int>(0664 & ~mask)}}) {
    SCOPED_TRACE(name);
    struct stat st {};
    ASSERT_EQ(::stat((p.sb.root() + "/out/" + name + ".yara").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, static_cast<mode_t>(mode));
  }
}

TEST(YaraDownload, NeverWritesOutsideTheTargetDirectory) {
  // The bad name sits between two good ones, which shows that the run stops at it: a is written
  // before, z is not begun. The name is not cleaned up and written under another one.
  Yara p(R"(
rules:
  - {ruleId: {environmentId: {id: env-1}, name: a, version: 1}, definition: "rule a { condition: true }"}
  - {ruleId: {environmentId: {id: env-1}, name: "../escape", version: 1}, definition: "evil"}
  - {ruleId: {environmentId: {id: env-1}, name: z, version: 1}, definition: "rule z { condition: true }"}
)");
  p.Mkdir("out");
  RunResult r = p.Run({"yara", "download", "-t", "out", "--force"});
  EXPECT_EQ(r.exit_code, 1);
  const std::string escape =
      "rule \"../escape\" cannot be downloaded: its name would place its file outside the "
      "target directory";
  EXPECT_EQ(r.out, "wrote rule to out/a.yara\n" + ErrorLine(escape));
  EXPECT_EQ(r.err, p.FailureText({"yara", "download"}, escape));
  // out/../escape.yara would be this path in the sandbox root, so it is the place to look for a
  // file that got out.
  EXPECT_FALSE(fs::exists(p.sb.root() + "/escape.yara"));
  EXPECT_FALSE(fs::exists(p.sb.root() + "/out/z.yara"));

  // A symbolic link in the target directory is not followed, even with --force.
  p.Write("outside.txt", "keep");
  // The first run left a regular file under this name, and it has to go before a link can be made
  // there.
  fs::remove(p.sb.root() + "/out/a.yara");
  // A link's target is resolved from the directory that holds the link, so ../outside.txt is the
  // file in the sandbox root. Rule a comes before the bad name, so this run fails at the link and
  // not at "../escape".
  fs::create_symlink("../outside.txt", p.sb.root() + "/out/a.yara");
  r = p.Run({"yara", "download", "-t", "out", "--force"});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.out, ErrorLine("open out/a.yara: too many levels of symbolic links"));
  EXPECT_EQ(r.err, p.FailureText({"yara", "download"},
                                 "open out/a.yara: too many levels of symbolic links"));
  // Had the write gone through the link, this text would have been replaced by the definition of
  // rule a.
  EXPECT_EQ(p.Read("outside.txt"), "keep");
  // Without --force the link counts as an existing file, so the ordinary refusal comes first and
  // the link is not opened for writing.
  r = p.Run({"yara", "download", "-t", "out"});
  EXPECT_EQ(r.err, p.FailureText({"yara", "download"}, "out/a.yara already exists"));
}

TEST(YaraDownload, Refusals) {
  Yara p(kRules);
  p.Write("afile", "x");
  auto failure = [&](const std::string& message) {
    return p.Failure({"yara", "download"}, message);
  };
  // These cases have a token, so the missing environment id is what gets reported. The runs after
  // them also take the token away, to show which check comes first.
  const RunCase<> kCases[] = {
      {"a missing target",
       {"yara", "download", "-t", "nope"},
       failure("the target directory does not exist: nope")},
      {"a target that is a file",
       {"yara", "download", "-t", "afile"},
       failure("the target is not a directory: afile")},
      {"an argument", {"yara", "download", "x"}, failure("accepts 0 arg(s), received 1")},
      {"the environment id is asked for after the auth token",
       {"yara", "download"},
       failure(kMissingEnv),
       {.env = {{"VEXLO_ENVIRONMENT_ID", ""}}}},
  };
  ExpectRuns(kCases, [&](const RunCase<>& c) { return p.Run(c.args, {}, c.options); });
  // With neither, the auth token is the one missing.
  RunResult both =
      p.Run({"yara", "download"}, {{"VEXLO_ENVIRONMENT_ID", ""}, {"VEXLO_AUTH_TOKEN", ""}});
  // The text for a missing token is taken from a run that lacks just that, so this test need not
  // spell it out. The comparison below then shows that with both missing the same error wins.
  RunResult token = p.Run({"yara", "download"}, {{"VEXLO_AUTH_TOKEN", ""}});
  EXPECT_EQ(both.exit_code, 1);
  EXPECT_EQ(both.err, token.err);
  // Without this check the two runs could agree for the wrong reason, namely that both complain
  // about the environment id.
  EXPECT_NE(both.err, p.FailureText({"yara", "download"}, kMissingEnv));
  // The refusals come before the rules are asked for, so a bad target or a missing setting costs
  // no call.
  EXPECT_TRUE(p.fake->Requests(fp::kQueryYaraRules).empty());
}

// A rule whose write fails (here at the file-size limit) leaves no part of it under its name
// and no temporary file, and with --force the earlier file stays whole.
TEST(YaraDownload, AFailedWriteLeavesNoPartAndKeepsTheOldFile) {
  // The 2000 letters put this definition over the size limit set below, even where a shell counts
  // `ulimit -f` in blocks of 1024 bytes instead of 512. The rule `small` stays well under it.
  const std::string definition =
      "rule big { strings: $a = \"" + std::string(2000, 'x') + "\" condition: $a }";
  // The definition goes into a double-quoted YAML string in the seed, where its own quotes must be
  // written as \". The fake then serves the original text, which the last check compares.
  const std::string quoted = std::regex_replace(definition, std::regex("\""), "\\\"");
  const std::string seed = R"(
rules:
  - {ruleId: {environmentId: {id: env-1}, name: small, version: 1}, definition: "rule small { condition: true }"}
  - {ruleId: {environmentId: {id: env-1}, name: big, version: 1}, definition: ")" +
                           quoted + R"("}
)";
  Yara p(seed);
  p.Mkdir("out");
  RunOptions o;
  // The program is started through a shell with RunProgram, so the fixture's variables are handed
  // over explicitly.
  o.env = p.env;
  // Files of at most 512 bytes; a write beyond fails with EFBIG instead of a signal.
  auto download = [&](const std::string& flags) {
    // The shell ignores XFSZ and lowers the limit, and both settings survive `exec`, so they apply
    // to vexlo itself. "$0" is the path passed as the next argument, which avoids quoting it
    // inside the script.
    RunResult r = p.sb.RunProgram(
        {"/bin/sh", "-c", "trap '' XFSZ; ulimit -f 1; exec \"$0\" yara download -t out " + flags,
         VexloPath()},
        o);
    // The temporary file's random suffix.
    r.out = std::regex_replace(r.out, std::regex(R"(\.big\.yara\.tmp[A-Za-z0-9]{6})"),
                               ".big.yara.tmpXXXXXX");
    // The error stands in both streams: as the error line on stdout and again in the failure text
    // on stderr. Both need the suffix replaced before an exact comparison.
    r.err = std::regex_replace(r.err, std::regex(R"(\.big\.yara\.tmp[A-Za-z0-9]{6})"),
                               ".big.yara.tmpXXXXXX");
    return r;
  };
  // Lists the target directory, including names that begin with a dot, so a leftover .big.yara.tmp
  // file would appear. The order of a directory iterator is unspecified, hence the sort.
  auto names = [&] {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(p.sb.root() + "/out"))
      out.push_back(e.path().filename());
    std::sort(out.begin(), out.end());
    return out;
  };
  const std::string message = "write out/.big.yara.tmpXXXXXX: file too large";

  RunResult r = download("");
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.out, "wrote rule to out/small.yara\n" + ErrorLine(message));
  EXPECT_EQ(r.err, p.FailureText({"yara", "download"}, message));
  // small.yara, written before the failure, stays. big.yara is missing altogether instead of being
  // cut off at the limit.
  EXPECT_EQ(names(), std::vector<std::string>{"small.yara"});

  p.Write("out/big.yara", "the earlier rule");
  // small.yara is there from the run before, so without --force this run would stop at it and not
  // reach the failing write.
  r = download("--force");
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.out, "wrote rule to out/small.yara\n" + ErrorLine(message));
  // The new text goes to a temporary file first, and the old file is replaced by a rename only
  // once the write is complete. The failure comes before that, so the old content is untouched.
  EXPECT_EQ(p.Read("out/big.yara"), "the earlier rule");
  EXPECT_EQ(names(), (std::vector<std::string>{"big.yara", "small.yara"}));

  // Without the limit the same download replaces it.
  r = p.Run({"yara", "download", "-t", "out", "--force"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  // Shows that the failures above came from the size limit and not from the definition or the
  // existing file.
  EXPECT_EQ(p.Read("out/big.yara"), definition);
}

// A signal that comes just after a rule file is renamed into place, before its line is out,
// lets the line out and then ends the process by that signal: every rule file has its line,
// and no new file is left beside them. rename_shim.c, preloaded, sends SIGTERM right after a
// rename and holds the rename's return back 100 ms; the rules are written one after another,
// so those before it are all in place and the one after it is not begun.
TEST(YaraDownload, RuleFilesInPlaceKeepTheirLinesAtASignal) {
  // Hides the YAML seed of the same name within this test. Here it is the number of rules, r0 to
  // r5.
  constexpr int kRules = 6;
  std::string seed = "rules:\n";
  for (int i = 0; i < kRules; ++i) {
    seed += "  - {ruleId: {environmentId: {id: env-1}, name: r" + std::to_string(i) +
            ", version: 1}, definition: \"rule r" + std::to_string(i) + " { condition: true }\"}\n";
  }
  Yara p(seed);
  // "$0" is vexlo and "$1" the shim, which is preloaded through `env` so that it stays out of the
  // shell, rm and ls. --default-signal undoes signals ignored by a parent, which would otherwise
  // be inherited. `wait` yields 128 plus the signal number, and `ls -A` also shows dot files, so a
  // leftover temporary file would be seen.
  const std::string script = R"sh(
rm -rf out && mkdir out
env --default-signal LD_PRELOAD="$1" "$0" yara download -t out >log 2>err &
wait $! 2>/dev/null  # not the shell's own notice of how the job ended
echo "status $?"
cat err
ls -A out
)sh";
  struct Extra {
    int at;  // the rename that brings the signal
  };
  std::vector<RunCase<Extra>> cases;
  // Covers the first rename, one in the middle and the last, after which no rule is left to write.
  for (const int at : {1, 3, kRules}) {
    std::string files;
    // Rename number n puts rule r(n-1) in place: for 3 the expected files are r0, r1 and r2. The
    // next rule must have left neither its file nor a temporary one.
    for (int i = 0; i < at; ++i) files += "r" + std::to_string(i) + ".yara\n";
    // 143 is 128 + 15, the shell's status for a process ended by SIGTERM; a normal exit after
    // catching the signal would give another. The script prints vexlo's stderr between the status
    // and the file names, so this text also requires it to be empty.
    cases.push_back(
        {"SIGTERM at rename " + std::to_string(at), {}, {0, "status 143\n" + files, ""}, {}, {at}});
  }
  ExpectRuns(cases, [&](const RunCase<Extra>& c) {
    std::map<std::string, std::string> env = p.env;
    // The delay holds the process between the rename and the output of its line, the moment at
    // which a signal could leave a file without its line.
    env["VEXLO_TEST_RENAME_DELAY_MS"] = "100";
    env["VEXLO_TEST_RENAME_SIGNAL"] = std::to_string(SIGTERM);
    env["VEXLO_TEST_RENAME_SIGNAL_AT"] = std::to_string(c.extra.at);
    const RunResult r = p.sb.RunProgram({"/bin/sh", "-c", script, VexloPath(), VEXLO_RENAME_SHIM},
                                        {.env = env, .cwd = p.sb.root()});
    // One line for each file in place, including the one whose rename brought the signal. A
    // missing line or an extra one fails the comparison.
    std::string lines;
    for (int i = 0; i < c.extra.at; ++i)
      lines += "wrote rule to out/r" + std::to_string(i) + ".yara\n";
    EXPECT_EQ(p.Read("log"), lines);
    return r;
  });
}

TEST(YaraDownload, AnUnreadableWorkingDirectoryFallsBackToTheCurrentOne) {
  Yara p;
  RunOptions o;
  o.env = {{"VEXLO_CORUMBEL_FRONTEND_ADDRESS", p.fake->FrontendAddress()},
           {"VEXLO_PLAINTEXT", "true"},
           {"VEXLO_AUTH_TOKEN", "tok-1"},
           {"VEXLO_ENVIRONMENT_ID", "env-3"}};
  // The shell removes the directory it stands in and then becomes vexlo, which starts with a
  // working directory that has no path. `list` is run although it has no target directory: the
  // defaults of the download commands are worked out at startup, whichever command is used.
  RunResult r = p.sb.RunProgram(
      {"/bin/sh", "-c", "mkdir gone && cd gone && rmdir ../gone && exec \"$0\" yara list --json",
       VexloPath()},
      o);
  // The lost directory causes warnings on stderr, not a failure, and the JSON on stdout stays free
  // of them.
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.out, "[]");
  // The download command of `objects` warns the same way, before this one.
  const std::string warning =
      "Failed to get working directory (pwd): getwd: no such file or directory\n"
      "Using \".\" as target_directory default instead.\n";
  EXPECT_EQ(r.err, warning + warning);
}

// ---- delete ----

TEST(YaraDelete, DeletesOneVersion) {
  Yara p(kRules);
  RunResult r = p.Run({"yara", "delete", "--rule_name", "b", "--rule_version", "2"});
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.out, "Successfully deleted rule \"b\" from environment env-1 at version #2\n");
  EXPECT_EQ(r.err, "");
  auto calls = p.fake->Requests(fp::kDeleteRule);
  ASSERT_EQ(calls.size(), 1u);
  const auto* req = calls[0].As<fe::DeleteRuleRequest>();
  ASSERT_NE(req, nullptr);
  EXPECT_EQ(req->rule_name(), "b");
  EXPECT_EQ(req->environment_id(), "env-1");
  // The version from the flag goes along with the name, so the server can refuse the deletion if
  // the rule has moved on, as the failure case with version 7 shows.
  EXPECT_EQ(req->delete_version(), 2);
  EXPECT_FALSE(req->has_env_id());
  // Checks the fake's state besides the request. Rules are compared by name across the
  // environments, and b exists just in env-1.
  for (const auto& rule : p.fake->Snapshot().rules) EXPECT_NE(rule.rule_id().name(), "b");
}

// A failure ends the process with status 1 and its error line alone, no usage.
TEST(YaraDelete, FailuresExitWithoutUsage) {
  Yara p(kRules);
  // The first two cases are refused by the server, the last two before a call is made. The third
  // lacks both settings and reports the environment id, the reverse of what download does.
  const RunCase<> kCases[] = {
      {"no name: an empty name is sent and refused",
       {"yara", "delete"},
       FailureWithoutUsage("rpc error: code = NotFound desc = rule \"\" not found")},
      {"a version that is not at head",
       {"yara", "delete", "--rule_name", "a", "--rule_version", "7"},
       FailureWithoutUsage(
           "rpc error: code = FailedPrecondition desc = rule \"a\" is at version 1005, not 7")},
      {"no environment id, asked before the token",
       {"yara", "delete", "--rule_name", "a"},
       FailureWithoutUsage(kMissingEnv),
       {.env = {{"VEXLO_ENVIRONMENT_ID", ""}, {"VEXLO_AUTH_TOKEN", ""}}}},
      {"no token",
       {"yara", "delete", "--rule_name", "a"},
       FailureWithoutUsage(
           "auth_token required for command, but not set - Run \"vexlo auth login\" to fix"),
       {.env = {{"VEXLO_AUTH_TOKEN", ""}}}},
  };
  ExpectRuns(kCases, [&](const RunCase<>& c) { return p.Run(c.args, {}, c.options); });
  auto calls = p.fake->Requests(fp::kDeleteRule);
  // Two calls for four cases: those without an environment id or token do not reach the server.
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].As<fe::DeleteRuleRequest>()->rule_name(), "");
  // Without --rule_version the request carries version 0. The command sends the missing name and
  // version as they are and leaves it to the server to refuse them.
  EXPECT_EQ(calls[0].As<fe::DeleteRuleRequest>()->delete_version(), 0);
}

// A flag error is the framework's: its "Error:" line is followed by the usage.
TEST(YaraDelete, FlagErrorsPrintTheUsage) {
  Yara p(kRules);
  const RunCase<> kCases[] = {
      {{}, {"yara", "delete", "--bogus"}, p.Failure({"yara", "delete"}, "unknown flag: --bogus")},
      {{},
       {"yara", "delete", "--rule_name", "b", "--rule_version", "x"},
       p.Failure({"yara", "delete"},
                 "invalid argument \"x\" for \"--rule_version\" flag: not an integer")},
  };
  ExpectRuns(kCases, [&](const RunCase<>& c) { return p.Run(c.args); });
  // Flags are parsed before the command starts, so a bad version value cannot end up as a deletion
  // with version 0.
  EXPECT_TRUE(p.fake->Requests(fp::kDeleteRule).empty());
}

// ---- upload ----

constexpr std::string_view kThreeRules = R"(import "pe"

rule a : t1 {
  meta:
    author = "me"
  strings:
    $s = "evil" wide
  condition:
    $s and pe.is_pe
}

private rule p { condition: true }

rule b { condition: p }
)";

TEST(YaraUpload, CreatesEachPublicRuleAlone) {
  Yara p;
  // The file mixes an import, two public rules and a private one that rule b refers to, so
  // splitting it touches each of these.
  p.Write("rules.yar", std::string(kThreeRules));
  RunResult r = p.Run({"yara", "upload", "rules.yar"});
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.out,
            "[rules.yar - Rule: \"a\"] - Successfully created\n"
            "[rules.yar - Rule: \"b\"] - Successfully created\n");
  // The skipped private rule is reported on stderr and does not change the exit status. Rule b is
  // still sent, with its condition naming p as written.
  EXPECT_EQ(r.err,
            "[rules.yar - Rule: \"p\"]: skipping rule \"p\" as private rules aren't supported\n");
  auto creates = p.Creates();
  ASSERT_EQ(creates.size(), 2u);
  // The text sent is the parsed rule printed anew, not a slice of the file: the brace moves to its
  // own line and the indents become four and eight spaces. The import line of the file is not part
  // of it.
  EXPECT_EQ(creates[0]->rule_definition(),
            "rule a : t1\n{\n    meta:\n        author = \"me\"\n    strings:\n"
            "        $s = \"evil\" wide\n    condition:\n        $s and pe.is_pe\n}\n");
  EXPECT_EQ(creates[1]->rule_definition(), "rule b\n{\n    condition:\n        p\n}\n");
  for (const auto* c : creates) {
    EXPECT_EQ(c->environment_id(), "env-1");
    EXPECT_EQ(c->status(), dravenlok::api::STATUS_ACTIVE);
    EXPECT_EQ(c->replace_version(), 0);
    EXPECT_FALSE(c->has_env_id());
  }
  // Without --replace_existing_rules the existing rules are not looked up, which saves the paging
  // and leaves clashes to the server.
  EXPECT_TRUE(p.fake->Requests(fp::kQueryYaraRules).empty());
}

// Bytes outside printable ASCII, in strings and meta texts, keep their escapes: the rule's
// source stays valid UTF-8, as the request's text field must be.
TEST(YaraUpload, BytesOutsidePrintableASCIIStayEscaped) {
  Yara p;
  // Two kinds of input stand side by side: a doubled backslash puts an escape such as \x9f into
  // the file as text, while \xc3\xa9 in $c puts the two raw UTF-8 bytes there.
  p.Write("u.yar",
          "rule u { meta: d = \"caf\\xe9\" strings: $a = \"\\x9f\" "
          "$b = \"\\x78\\x9f\\x3e\\x22\" base64 $c = \"\xc3\xa9t\xc3\xa9\" "
          "condition: $a or $b or $c }\n");
  RunResult r = p.Run({"yara", "upload", "u.yar"});
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.out, "[u.yar - Rule: \"u\"] - Successfully created\n");
  EXPECT_EQ(r.err, "");
  auto creates = p.Creates();
  ASSERT_EQ(creates.size(), 1u);
  // Escapes of printable bytes are resolved: \x78 becomes x, \x3e becomes > and \x22 an escaped
  // quote, while \x9f stays. The raw bytes in $c become \xc3\xa9, so both kinds of input end in
  // the same ASCII form.
  EXPECT_EQ(creates[0]->rule_definition(),
            "rule u\n{\n    meta:\n        d = \"caf\\xe9\"\n    strings:\n"
            "        $a = \"\\x9f\"\n        $b = \"x\\x9f>\\\"\" base64\n"
            "        $c = \"\\xc3\\xa9t\\xc3\\xa9\"\n"
            "    condition:\n        $a or $b or $c\n}\n");
}

TEST(YaraUpload, PrivateAndGlobalRules) {
  Yara p;
  // pg is both private and global, and the message names just the private part: that check comes
  // first, and a rule is reported once.
  p.Write("pg.yar",
          "private global rule pg { condition: true }\nglobal rule g { condition: true }\n");
  RunResult r = p.Run({"yara", "upload", "pg.yar"});
  // Skipping a rule is not a failure, even when it leaves the file with nothing to upload.
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err,
            "[pg.yar - Rule: \"pg\"]: skipping rule \"pg\" as private rules aren't supported\n"
            "[pg.yar - Rule: \"g\"]: skipping rule \"g\" as global rules aren't supported\n");
  EXPECT_TRUE(p.Creates().empty());
}

// A directory with two rule files, a text note and a sub-directory.
void WriteTree(const Yara& p) {
  p.Write("dir/one.yar", "rule one { condition: true }");
  p.Write("dir/two.yara", "rule two { condition: true }");
  p.Write("dir/notes.txt", "These are my notes.\n");
  p.Write("dir/sub/three.yar", "rule three { condition: true }");
  // A file without an extension. It is uploaded with -r, which shows that files are chosen by
  // their content and not by their name.
  p.Write("dir/sub/deeper/four", "rule four { condition: true }");
}

// Plain text fails at its first word, as the parser expects a rule, an import or an include there.
// The line is the same with and without -r.
const std::string kNotesLine =
    "parseRules(file: <dir/notes.txt>): error parsing rules: line 1: unexpected identifier "
    "\"These\", expected \"rule\", \"import\" or \"include\"\n";

TEST(YaraUpload, Directories) {
  // The note is no rule file: the command fails at the end, naming it.
  const Yara probe;
  auto failure = [&](const std::string& out, const std::string& err) {
    return probe.Failure({"yara", "upload"}, "failed to upload paths: \"dir/notes.txt\"", out, err);
  };
  // The files come in name order, with a directory's content at its place: one.yar, then sub with
  // deeper/four before three.yar, then two.yara. The slash in "dir/" does not show up doubled in
  // the printed paths.
  const RunCase<> kCases[] = {
      {"without -r: the files directly inside",
       {"yara", "upload", "dir/"},
       failure("[dir/one.yar - Rule: \"one\"] - Successfully created\n"
               "[dir/two.yara - Rule: \"two\"] - Successfully created\n",
               kNotesLine + "-r not specified, omitting directory \"dir/sub\"\n")},
      {"with -r: everything below",
       {"yara", "upload", "-r", "dir"},
       failure("[dir/one.yar - Rule: \"one\"] - Successfully created\n"
               "[dir/sub/deeper/four - Rule: \"four\"] - Successfully created\n"
               "[dir/sub/three.yar - Rule: \"three\"] - Successfully created\n"
               "[dir/two.yara - Rule: \"two\"] - Successfully created\n",
               kNotesLine)},
  };
  // A fresh platform for each case, because both upload rule `one` and the second attempt would be
  // refused as already existing.
  ExpectRuns(kCases, [](const RunCase<>& c) {
    Yara p;
    WriteTree(p);
    return p.Run(c.args);
  });
}

TEST(YaraUpload, FilesThatCannotBeReadFailTheCommandAtTheEnd) {
  Yara p;
  p.Write("d/ok.yar", "rule ok { condition: true }");
  p.Mkdir("d/real");
  // Neither link can be read as a file, but they fail at different steps: the dangling one when
  // opened, the one to a directory when read. The link to a directory is not walked into.
  fs::create_symlink("nowhere", p.sb.root() + "/d/dangling");
  fs::create_symlink("real", p.sb.root() + "/d/dirlink");
  RunResult r = p.Run({"yara", "upload", "d"});
  // d/real is missing from the list on purpose: a directory left out for want of -r is reported
  // but is not a failed path.
  const std::string message = "failed to upload paths: \"d/dangling\", \"d/dirlink\"";
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.out, "[d/ok.yar - Rule: \"ok\"] - Successfully created\n" + ErrorLine(message));
  EXPECT_EQ(r.err,
            "failed to open \"d/dangling\": open d/dangling: no such file or directory\n"
            "failed to read contents of \"d/dirlink\": read d/dirlink: is a directory\n"
            "-r not specified, omitting directory \"d/real\"\n" +
                p.FailureText({"yara", "upload"}, message));
}

TEST(YaraUpload, AMissingPathFailsTheCommandAtTheEnd) {
  Yara p;
  p.Write("one.yar", "rule one { condition: true }");
  // The missing path comes first, so the success line for one.yar shows that the walk error is
  // kept for the end and does not stop the rest.
  RunResult r = p.Run({"yara", "upload", "missing", "one.yar"});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.out, "[one.yar - Rule: \"one\"] - Successfully created\n" +
                       ErrorLine("lstat missing: no such file or directory"));
  EXPECT_EQ(r.err,
            "walk(\"missing\"): lstat missing: no such file or directory\n" +
                p.FailureText({"yara", "upload"}, "lstat missing: no such file or directory"));
}

// The failed files are named once each, in the order in which they failed, after every path
// is handled and every failure line printed; a walk error wins over them.
TEST(YaraUpload, FailedFilesInTheOrderTheyFailed) {
  constexpr std::string_view kExisting = R"(
rules: [{ruleId: {environmentId: {id: env-1}, name: x1, version: 3}, status: STATUS_ACTIVE},
        {ruleId: {environmentId: {id: env-1}, name: x2, version: 4}, status: STATUS_ACTIVE}]
)";
  Yara p(kExisting);
  // Both rules of z.yar exist already and are refused; b.txt is no rule file.
  p.Write("z.yar", "rule x1 { condition: true }\nrule x2 { condition: true }\n");
  p.Write("b.txt", "notes\n");
  p.Write("ok.yar", "rule ok { condition: true }");
  // Shared by both runs, since z.yar and b.txt fail in the same way each time. z.yar has two
  // failing rules and so two lines, but is named once in the final message.
  const std::string lines =
      "[z.yar - Rule: \"x1\"]: c.CreateRule error: rpc error: code = AlreadyExists desc = rule "
      "\"x1\" already exists at version 3\n"
      "[z.yar - Rule: \"x2\"]: c.CreateRule error: rpc error: code = AlreadyExists desc = rule "
      "\"x2\" already exists at version 4\n"
      "parseRules(file: <b.txt>): error parsing rules: line 1: unexpected identifier \"notes\", "
      "expected \"rule\", \"import\" or \"include\"\n";

  RunResult r = p.Run({"yara", "upload", "z.yar", "b.txt", "ok.yar"});
  // z.yar stands before b.txt, as given on the command line. Sorting the names would turn them
  // round.
  std::string message = "failed to upload paths: \"z.yar\", \"b.txt\"";
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.out, "[ok.yar - Rule: \"ok\"] - Successfully created\n" + ErrorLine(message));
  EXPECT_EQ(r.err, lines + p.FailureText({"yara", "upload"}, message));

  // A missing path among them: its walk error is the command's.
  r = p.Run({"yara", "upload", "z.yar", "b.txt", "missing"});
  message = "lstat missing: no such file or directory";
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.out, ErrorLine(message));
  EXPECT_EQ(r.err, lines + "walk(\"missing\"): " + message + "\n" +
                       p.FailureText({"yara", "upload"}, message));
}

// A condition or hex string nested thousands of levels deep is refused as a syntax error,
// not followed down the stack, and the files after it are still uploaded; the deepest that is
// allowed is uploaded, parsed once more on the worker that sends it.
TEST(YaraUpload, DeeplyNestedRules) {
  // Builds the nesting by repetition, since thousands of brackets cannot be written out in the
  // source.
  auto repeat = [](std::string_view s, int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += s;
    return out;
  };
  Yara p;
  // 30000 levels are far over the limit of 512. A parser that recursed once per bracket without
  // counting could run out of stack and take the whole command down.
  p.Write("deep.yar",
          "rule deep { condition: " + repeat("(", 30000) + "true" + repeat(")", 30000) + " }\n");
  // Hex alternatives have a depth count of their own with its own message. The text opens as "( 41
  // | ( 41 | ..." and puts 42 at the innermost place.
  p.Write("hex.yar", "rule hex { strings: $a = { 41 " + repeat("( 41 | ", 30000) + "42" +
                         repeat(" )", 30000) + " } condition: $a }\n");
  // Exactly 512 levels, the deepest still accepted, so a limit that is off by one would refuse
  // this file.
  p.Write("deepest.yar",
          "rule deepest { condition: " + repeat("(", 512) + "true" + repeat(")", 512) + " }\n");
  p.Write("good.yar", "rule good { condition: true }\n");
  RunResult r = p.Run({"yara", "upload", "deep.yar", "hex.yar", "deepest.yar", "good.yar"});
  const std::string message = "failed to upload paths: \"deep.yar\", \"hex.yar\"";
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.out,
            "[deepest.yar - Rule: \"deepest\"] - Successfully created\n"
            "[good.yar - Rule: \"good\"] - Successfully created\n" +
                ErrorLine(message));
  EXPECT_EQ(r.err,
            "parseRules(file: <deep.yar>): error parsing rules: line 1: condition nests deeper "
            "than 512 levels\n"
            "parseRules(file: <hex.yar>): error parsing rules: line 1: alternatives in hex string "
            "nest deeper than 512 levels\n" +
                p.FailureText({"yara", "upload"}, message));
  auto creates = p.Creates();
  ASSERT_EQ(creates.size(), 2u);
  // The brackets are kept when the rule is printed anew, although they do not change the meaning,
  // so the text sent nests as deeply as the file did.
  EXPECT_EQ(creates[0]->rule_definition(), "rule deepest\n{\n    condition:\n        " +
                                               repeat("(", 512) + "true" + repeat(")", 512) +
                                               "\n}\n");
}

TEST(YaraUpload, ListFile) {
  Yara p;
  p.Write("one.yar", "rule one { condition: true }");
  p.Write("two.yar", "rule two { condition: true }");
  // The first line ends in \r\n and an empty line follows. The \r must not become part of the
  // path, and the empty line must not become one. The names are in reverse alphabetical order to
  // show that the list's order is kept.
  p.Write("list.txt", "two.yar\r\n\none.yar\n");
  RunResult r = p.Run({"yara", "upload", "-f", "list.txt"});
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.out,
            "[two.yar - Rule: \"two\"] - Successfully created\n"
            "[one.yar - Rule: \"one\"] - Successfully created\n");
  EXPECT_EQ(r.err, "");
}

TEST(YaraUpload, FailuresBeforeAnyFile) {
  Yara p;
  p.Write("one.yar", "rule one { condition: true }");
  auto failure = [&](const std::string& message) { return p.Failure({"yara", "upload"}, message); };
  // In the list file case one.yar is named as well, yet it must not be uploaded: the paths are
  // gathered in full before the first file is handled.
  const RunCase<> kCases[] = {
      {"no environment id",
       {"yara", "upload", "one.yar"},
       failure(kMissingEnv),
       {.env = {{"VEXLO_ENVIRONMENT_ID", ""}}}},
      {"no workers",
       {"yara", "upload", "one.yar"},
       failure("parallel needs to be a positive number, but was set to 0"),
       {.env = {{"VEXLO_PARALLEL", "0"}}}},
      {"a missing list file",
       {"yara", "upload", "one.yar", "-f", "nolist"},
       failure("opening list file \"nolist\": open nolist: no such file or directory")},
  };
  ExpectRuns(kCases, [&](const RunCase<>& c) { return p.Run(c.args, {}, c.options); });
  // Added after the loop because it is meant for the run below, the one that asks for the existing
  // rules.
  p.fake->AddFault(fp::kQueryYaraRules,
                   fp::Fault{.code = grpc::StatusCode::INTERNAL, .message = "boom", .times = 1});
  RunResult r = p.Run({"yara", "upload", "--replace_existing_rules", "one.yar"});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.out, ErrorLine("rpc error: code = Internal desc = boom"));
  EXPECT_EQ(r.err, p.FailureText({"yara", "upload"}, "rpc error: code = Internal desc = boom"));
  // Covers the runs above as well, since they share the fake: none of these failures may come
  // after a rule has been sent.
  EXPECT_TRUE(p.Creates().empty());
}

TEST(YaraUpload, ReplacesExistingRules) {
  constexpr std::string_view kExisting = R"(
rules: [{ruleId: {environmentId: {id: env-1}, name: old, version: 3}, status: STATUS_ACTIVE}]
)";
  // One rule that exists and one that does not, so the two outcomes of both modes can be seen
  // within a single file.
  const std::string file = "rule old { condition: true }\nrule fresh { condition: true }\n";
  {
    Yara p(kExisting);
    p.Write("r.yar", file);
    RunResult r = p.Run({"yara", "upload", "--replace_existing_rules", "r.yar"});
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.out,
              "[r.yar - Rule: \"old\"] - Successfully updated\n"
              "[r.yar - Rule: \"fresh\"] - Successfully created\n");
    EXPECT_EQ(r.err, "");
    auto creates = p.Creates();
    ASSERT_EQ(creates.size(), 2u);
    // The version comes from the rules read beforehand: `old` is at 3, so the request replaces
    // version 3. A rule not found there keeps 0, which asks for a new one, and the word printed
    // changes from updated to created accordingly.
    EXPECT_EQ(creates[0]->replace_version(), 3);
    EXPECT_EQ(creates[1]->replace_version(), 0);
    auto queries = p.fake->Requests(fp::kQueryYaraRules);
    // The existing rules are read once for the whole run, not once per rule.
    ASSERT_EQ(queries.size(), 1u);
    EXPECT_EQ(queries[0].As<fe::QueryYaraRulesRequest>()->filter().page_limit(), 500u);
    EXPECT_EQ(queries[0].As<fe::QueryYaraRulesRequest>()->filter().environment_id(0), "env-1");
  }
  {
    // A new platform, because the first run has updated `old` and created `fresh`, which would
    // then be refused here too.
    Yara p(kExisting);
    p.Write("r.yar", file);
    RunResult r = p.Run({"yara", "upload", "r.yar"});
    const std::string message = "failed to upload paths: \"r.yar\"";
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.out, "[r.yar - Rule: \"fresh\"] - Successfully created\n" + ErrorLine(message));
    EXPECT_EQ(r.err,
              "[r.yar - Rule: \"old\"]: c.CreateRule error: rpc error: code = AlreadyExists desc = "
              "rule \"old\" already exists at version 3\n" +
                  p.FailureText({"yara", "upload"}, message));
    auto creates = p.Creates();
    // Both rules were sent, so the refusal of `old` came from the server and did not keep the next
    // rule of the same file from being tried.
    ASSERT_EQ(creates.size(), 2u);
    EXPECT_EQ(creates[0]->replace_version(), 0);
    EXPECT_TRUE(p.fake->Requests(fp::kQueryYaraRules).empty());
  }
}

TEST(YaraUpload, AttemptsAfterUnavailable) {
  const Yara probe;
  const Expected failed = probe.Failure(
      {"yara", "upload"}, "failed to upload paths: \"a.yar\"", "",
      "[a.yar - Rule: \"a\"]: c.CreateRule error: rpc error: code = Unavailable desc = down\n");
  // Each with the number of calls made.
  const RunCase<size_t> kCases[] = {
      {"the default: six calls", {"yara", "upload", "a.yar"}, failed, {}, 6},
      {"attempts 0: one call", {"yara", "upload", "a.yar", "--attempts", "0"}, failed, {}, 1},
      {"attempts -1: none, nothing printed, and success",
       {"yara", "upload", "a.yar", "--attempts=-1"},
       {0, "", ""},
       {},
       0},
  };
  ExpectRuns(kCases, [](const RunCase<size_t>& c) {
    Yara p;
    p.Write("a.yar", "rule a { condition: true }");
    // The fault has no use count, so it answers the repeated calls as well. With a count of one
    // the second attempt would succeed.
    p.fake->AddFault(fp::kCreateRule,
                     fp::Fault{.code = grpc::StatusCode::UNAVAILABLE, .message = "down"});
    RunResult r = p.Run(c.args);
    // The flag counts the calls after the first: 0 still makes one call, and -1 makes none. In
    // that last case the file counts as uploaded although nothing was sent.
    EXPECT_EQ(p.fake->Requests(fp::kCreateRule).size(), c.extra);
    return r;
  });
}

TEST(YaraUpload, RulesOfAFileInParallel) {
  Yara p;
  std::string text;
  // Twenty rules in one file and one in the next make the 21 lines and 21 stored rules checked
  // below.
  for (int i = 0; i < 20; ++i) text += "rule r" + std::to_string(i) + " { condition: true }\n";
  p.Write("many.yar", text);
  p.Write("then.yar", "rule then { condition: true }");
  // 32 workers are more than the file has rules, so the rules of many.yar can be under way
  // together.
  RunResult r = p.Run({"yara", "upload", "many.yar", "then.yar"}, {{"VEXLO_PARALLEL", "32"}});
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.err, "");
  // The lines are counted rather than compared, because with several workers their order is not
  // fixed.
  EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 21);
  // The next file waits for every rule of the one before.
  EXPECT_TRUE(r.out.ends_with("[then.yar - Rule: \"then\"] - Successfully created\n")) << r.out;
  // Counts the stored rules too, so a rule reported twice while another got lost would not pass.
  EXPECT_EQ(p.fake->Snapshot().rules.size(), 21u);
}

}  // namespace
}  // namespace vexlo::tests::e2e
