// Standard output that cannot be written, whatever the command: a full disk is the command's
// error, a reader that has gone ends the run quietly. And what the platform names, whatever
// prints it: nothing of it drives the terminal.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <regex>
#include <string>
#include <vector>

#include "tests/e2e/harness.h"
#include "tests/fake_platform/fake_platform.h"
#include "tests/util.h"

namespace vexlo::tests::e2e {
namespace {

namespace fp = ::vexlo::tests::fake_platform;
namespace model = ::dravenlok::api;

// Something for every listing to print: assets, files, rules and environments.
constexpr std::string_view kSeed = R"(
environments: [{id: {id: env-1}, name: prod}]
users: [{token: tok-1, id: {id: user-1}, organizationId: {id: org-1}}]
assets:
  - {identifier: {id: asset-1}, name: laptop, environmentId: {id: env-1},
     createTime: "2023-01-02T03:04:05.678Z"}
objects:
  - {content: "hello\n", environments: [env-1]}
rules:
  - {ruleId: {environmentId: {id: env-1}, name: alpha, version: 1}, status: STATUS_ACTIVE}
)";

const std::vector<std::vector<std::string>> kCommands = {
    {"version"},        {"config"},         {"query", "assets", "--json"},
    {"query", "files"}, {"yara", "list"},   {"corumbel", "getenvs"},
    {"completion"},     {"auth", "logout"}, {"query", "files", "--help"},
};

std::string Line(const std::vector<std::string>& words) {
  std::string s;
  for (const std::string& w : words) s += (s.empty() ? "" : " ") + w;
  return s;
}

// What the framework prints when `command` fails because standard output is full: the error
// line and the usage (the part of the help from "Usage:" on).
std::string FullDiskText(const Fixture& p, std::vector<std::string> command) {
  if (command.back() != "--help") command.push_back("--help");
  const std::string help = p.sb.Run(command).out;
  return "Error: write stdout: no space left on device\n" + help.substr(help.find("Usage:")) + "\n";
}

// A full disk under standard output: the failed write is the command's error, printed with
// the usage as every other failure is.
TEST(Output, FullDiskIsTheCommandsError) {
  Fixture p({.seeds = {kSeed}});
  std::vector<RunCase<>> cases;
  for (const auto& command : kCommands) {
    cases.push_back(
        {{}, command, {.code = 1, .err = FullDiskText(p, command)}, {.stdout_file = "/dev/full"}});
  }
  ExpectRuns(cases, [&](const RunCase<>& c) { return p.Run(c.args, {}, c.options); });
}

// Nobody reads standard output any more: the run ends with the status a shell shows for a
// process that SIGPIPE ended, and says nothing.
TEST(Output, ClosedPipeEndsQuietly) {
  Fixture p({.seeds = {kSeed}});
  std::vector<RunCase<>> cases;
  for (const auto& command : kCommands) {
    cases.push_back({{}, command, {.code = 141, .err = ""}, {.stdout_closed = true}});
  }
  ExpectRuns(cases, [&](const RunCase<>& c) { return p.Run(c.args, {}, c.options); });
}

// Nobody reads standard output any more: a batch starts no item once a line of its is lost,
// lets those under way end, and ends quietly as above. Each item prints a line, so with four
// workers the first line lost comes before any fifth item starts: at most four of the many
// items reach the platform, and every download left behind is whole.
TEST(Output, ClosedPipeStopsABatch) {
  constexpr int kItems = 60;
  Fixture p({.seeds = {R"(
environments: [{id: {id: env-1}, name: prod}]
users: [{token: tok-1, id: {id: user-1}, organizationId: {id: org-1}}]
assets: [{identifier: {id: asset-1}, token: {id: up-1}, name: laptop, environmentId: {id: env-1}}]
)"}});
  std::vector<std::string> hashes;
  std::map<std::string, std::string> contents;
  p.fake->Update([&](fp::State& s) {
    for (int i = 0; i < kItems; ++i) {
      const std::string content = "object " + std::to_string(i) + "\n";
      s.objects.push_back(fp::ObjectWithContent(content, {"env-1"}));
      hashes.push_back(Sha256Hex(content));
      contents[hashes.back()] = content;
    }
  });
  p.Mkdir("out");
  std::string rules[2];
  for (int i = 0; i < kItems; ++i) {
    p.Write("files/f" + std::to_string(i), "file " + std::to_string(i) + "\n");
    rules[i % 2] += "rule r" + std::to_string(i) + " { condition: true }\n";
  }
  p.Write("rules/a.yar", rules[0]);
  p.Write("rules/b.yar", rules[1]);
  struct Case {
    std::vector<std::string> args;
    std::string_view request;  // what each item asks of the platform
  };
  std::vector<std::string> download = {"objects", "download", "-t", "out"};
  download.insert(download.end(), hashes.begin(), hashes.end());
  std::vector<std::string> detonate = {"objects", "detonate"};
  detonate.insert(detonate.end(), hashes.begin(), hashes.end());
  const Case kCases[] = {
      {download, fp::kGetObject},
      {detonate, fp::kCreateDetonation},
      {{"objects", "upload", "--asset", "up-1", "files"}, fp::kUploadStep},
      {{"yara", "upload", "-r", "rules"}, fp::kCreateRule},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(Line({c.args[0], c.args[1]}));
    p.fake->ClearRequests();
    const RunResult r = p.Run(
        c.args, {{"VEXLO_PARALLEL", "4"}, {"VEXLO_INTAKE_SERVER_ADDRESS", p.fake->HttpIntakeUrl()}},
        {.stdout_closed = true});
    ExpectRun(r, {.code = 141, .out = "", .err = ""});
    EXPECT_LE(p.fake->Requests(c.request).size(), 4u);
  }
  for (const auto& e : std::filesystem::directory_iterator(p.sb.root() + "/out")) {
    const std::string name = e.path().filename();
    ASSERT_TRUE(contents.contains(name)) << name;
    EXPECT_EQ(Sandbox::ReadFile(e.path()), contents[name]);
  }
}

// Workers whose lines are lost: every count of lines fails the run, also those whose last
// flush finds the buffer emptied by an earlier failure.
TEST(Output, LostLinesOfWorkersFailTheRun) {
  Fixture p;
  std::vector<std::string> hashes;
  p.fake->Update([&](fp::State& s) {
    s.users["tok-1"] = fp::UserWithIds("user-1", "org-1");
    s.environments.push_back(fp::EnvironmentNamed("env-1", "prod"));
    for (int i = 0; i < 86; ++i) {
      s.objects.push_back(fp::ObjectWithContent("object " + std::to_string(i) + "\n", {"env-1"}));
      hashes.push_back(s.objects.back().meta.sha256());
    }
  });
  p.Mkdir("out");
  struct Case {
    std::vector<std::string> command;
    size_t hashes;
  };
  const Case kCases[] = {
      {{"objects", "download", "-t", "out"}, 50},
      {{"objects", "download", "-t", "out2"}, 86},
      {{"objects", "detonate"}, 69},
      {{"objects", "detonate"}, 86},
  };
  p.Mkdir("out2");
  std::vector<RunCase<>> cases;
  for (const Case& c : kCases) {
    std::vector<std::string> args = c.command;
    args.insert(args.end(), hashes.begin(), hashes.begin() + static_cast<long>(c.hashes));
    cases.push_back({Line(c.command) + " " + std::to_string(c.hashes),
                     args,
                     {.code = 1, .err = FullDiskText(p, {c.command[0], c.command[1]})},
                     {.env = {{"VEXLO_PARALLEL", "8"}}, .stdout_file = "/dev/full"}});
  }
  ExpectRuns(cases, [&](const RunCase<>& c) { return p.Run(c.args, {}, c.options); });
}

// Every line of a batch goes out in one write of its own once its item is done, whichever
// stream it is on, and so does every other text: with standard output and error on one
// socket that keeps each write a message of its own, the messages are the item lines one by
// one, in the order of the work (one worker), and then whole lines only.
TEST(Output, EachLineOfABatchIsOneWrite) {
  Fixture p({.seeds = {R"(
environments: [{id: {id: env-1}, name: prod}]
users: [{token: tok-1, id: {id: user-1}, organizationId: {id: org-1}}]
assets: [{identifier: {id: asset-1}, token: {id: up-1}, name: laptop, environmentId: {id: env-1}}]
objects: [{content: "one\n", environments: [env-1]}, {content: "two\n", environments: [env-1]}]
)"}});
  p.Mkdir("out");
  p.Write("a.txt", "a\n");
  p.Write("b.txt", "b\n");
  p.Write("rules.yar",
          "rule a { condition: true }\nprivate rule p { condition: true }\n"
          "rule b { condition: true }\n");
  const std::string one = Sha256Hex("one\n"), two = Sha256Hex("two\n");
  const std::string unknown(64, 'a');
  auto uploaded = [](const std::string& path, const std::string& content) {
    return "Uploaded file \"" + path + "\" with content sha256 " + Sha256Hex(content) +
           " using filename \"" + path + "\"\n";
  };
  auto link = [](const std::string& hash) {
    return "SUCCESS: Report at https://app.dravenlok.com/object/" + hash +
           "?object-tab=detonation\n";
  };
  struct Case {
    std::vector<std::string> args;
    std::vector<std::string> lines;  // the item lines, one write each, first
  };
  const Case kCases[] = {
      {{"objects", "download", "-t", "out", one, two, unknown},
       {one + " download complete\n", two + " download complete\n",
        unknown + " download failed: copy object stream to \"out/_inprogress<N>_" + unknown +
            "\": rpc error: code = NotFound desc = object " + unknown + " not found\n"}},
      {{"objects", "detonate", one, two},
       {"--- Triggering Detonation for Hash: [" + one + "]\n", link(one),
        "--- Triggering Detonation for Hash: [" + two + "]\n", link(two)}},
      // The walk meets the missing path before it hands out the first file.
      {{"objects", "upload", "--asset", "up-1", "missing", "a.txt", "b.txt"},
       {"walk(\"missing\"): lstat missing: no such file or directory\n", uploaded("a.txt", "a\n"),
        uploaded("b.txt", "b\n")}},
      {{"yara", "upload", "rules.yar"},
       {"[rules.yar - Rule: \"a\"] - Successfully created\n",
        "[rules.yar - Rule: \"b\"] - Successfully created\n",
        "[rules.yar - Rule: \"p\"]: skipping rule \"p\" as private rules aren't supported\n"}},
  };
  static const std::regex kTemp("_inprogress[0-9]+_");
  for (const Case& c : kCases) {
    SCOPED_TRACE(Line(c.args));
    int sv[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, sv), 0);
    const RunResult r = p.Run(
        c.args, {{"VEXLO_PARALLEL", "1"}, {"VEXLO_INTAKE_SERVER_ADDRESS", p.fake->HttpIntakeUrl()}},
        {.output_fd = sv[1]});
    ::close(sv[1]);
    std::vector<std::string> messages;
    for (char buf[65536];;) {
      const ssize_t n = ::recv(sv[0], buf, sizeof buf, 0);
      if (n <= 0) break;
      messages.push_back(
          std::regex_replace(std::string(buf, static_cast<size_t>(n)), kTemp, "_inprogress<N>_"));
    }
    ::close(sv[0]);
    ASSERT_GE(messages.size(), c.lines.size()) << r.exit_code;
    EXPECT_EQ(std::vector<std::string>(messages.begin(),
                                       messages.begin() + static_cast<long>(c.lines.size())),
              c.lines);
    for (const std::string& m : messages) EXPECT_TRUE(m.ends_with("\n")) << m;
  }
}

// A table far larger than the answer it shows (each line padded to a name of 512 KiB, a long
// name wrapped into 1,500 lines: 750 MiB) is written as it is made: the run holds a small
// part of it.
TEST(Output, TableLargerThanItsAnswerIsNeverHeldWhole) {
  Fixture p({.seeds = {kSeed}});
  std::string words;
  while (words.size() < 60000) words += "w ";
  p.fake->Update([&](fp::State& s) {
    s.assets.front().set_name(std::string(512 * 1024, 'n'));
    s.assets.push_back(s.assets.front());
    s.assets.back().mutable_identifier()->set_id("asset-2");
    s.assets.back().set_name(words);
  });
  const RunResult r = p.Run({"query", "assets"}, {}, {.stdout_file = "/dev/null"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_LT(r.max_rss_kib, 256 * 1024);
}

// A name that would drive the terminal: clear the screen, set the window title, start a C1
// control sequence, and a DEL and a tab. (A name that is not UTF-8 never arrives: the gRPC
// client's parser refuses such a text, and the call fails.)
const std::string kBadName =
    "build\x1b[2J\x1b]0;pwned\aserver\xc2\x9b"
    "1m\x7f\tend";
// The name as every table and message shows it: what would drive the terminal escaped, the
// tab kept.
const std::string kShown = R"(build\x1b[2J\x1b]0;pwned\aserver\u009b1m\x7f)"
                           "\tend";

// `objects detonate` of `hash` when the platform refuses it with a message that shows as
// `shown`: the FAILURE line and the error at the end.
RunCase<> DetonationRefused(const Fixture& p, const std::string& hash, const std::string& shown) {
  const std::string refused = "rpc error: code = InvalidArgument desc = " + shown;
  return {
      "a detonation refused",
      {"objects", "detonate", hash},
      p.Failure({"objects", "detonate"},
                "1 error occurred:\n\t* client.CreateDetonation(" + hash + "): " + refused + "\n\n",
                "--- Triggering Detonation for Hash: [" + hash +
                    "]\nFAILURE: client.CreateDetonation(" + hash + "): " + refused + "\n")};
}

// What the platform names reaches the terminal escaped, in every table and one-line message,
// and in the error texts of the calls it fails; JSON escapes it its own way.
TEST(Output, PlatformTextCannotDriveTheTerminal) {
  Fixture p({.seeds = {kSeed}});
  p.fake->Update([](fp::State& s) {
    s.assets.front().set_name(kBadName);
    s.environments.push_back(fp::EnvironmentNamed("env-2", kBadName));
    s.rules.front().mutable_rule_id()->set_name(kBadName);
    model::Tag& tag = s.tags.emplace_back();
    tag.set_value(kBadName);
    tag.mutable_environment_id()->set_id("env-1");
    tag.mutable_entity_id()->mutable_asset_id()->set_id("asset-1");
    model::Filter& filter = s.filters.emplace_back();
    filter.mutable_env_id()->set_id("env-1");
    filter.set_name(kBadName);
    filter.set_filter("size > 1");
    s.maintenance_tokens["env-1"] = kBadName;
  });
  p.fake->AddFault(fp::kCreateDetonation,
                   {.code = grpc::StatusCode::INVALID_ARGUMENT, .message = kBadName});
  p.fake->AddFault(fp::kGetObject, {.code = grpc::StatusCode::NOT_FOUND, .message = kBadName});
  p.Mkdir("out");
  const std::string hash = Sha256Hex("hello\n");
  const std::string not_found = "rpc error: code = NotFound desc = " + kShown;
  const std::string exists = "out/" + kShown + ".yara already exists";
  auto pad = [](size_t n) { return std::string(n, ' '); };
  const RunCase<> kCases[] = {
      {"a query table",
       {"query", "assets"},
       {0,
        "  ID        NAME" + pad(43) + "   CREATION TIME                  \n" + " --------- " +
            std::string(49, '-') + " ------------------------------- \n" + "  asset-1   " + kShown +
            "   2023-01-02 03:04:05 +0000 UTC  \n",
        ""}},
      {"JSON escapes every control character, DEL and C1 too",
       {"query", "assets", "--json"},
       {0,
        R"([{"ID":"asset-1","Name":"build\u001b[2J\u001b]0;pwned\u0007server\u009b1m\u007f)"
        R"(\tend","CreateTime":"2023-01-02T03:04:05Z"}])",
        ""}},
      {"a table of the platform's administration",
       {"corumbel", "getenvs"},
       {0,
        "  ENVIRONMENT NAME" + pad(31) +
            "   ENVIRONMENT ID   DEFAULT ASSET ID   CREATE TIME            \n" + " " +
            std::string(49, '-') +
            " ---------------- ------------------ ----------------------- \n" + "  " + kShown +
            "   env-2" + pad(31) + "01 Jan 70 00:00 +0000  \n" + "  prod" + pad(43) + "   env-1" +
            pad(31) + "01 Jan 70 00:00 +0000  \n",
        ""}},
      {"a table with a cell of several lines",
       {"corumbel", "getmatches"},
       {0,
        "  RULE NAME" + pad(38) + "   CURRENT VERSION   IS ACTIVE   NUM MATCHES   SHA256  \n" +
            " " + std::string(49, '-') +
            " ----------------- ----------- ------------- -------- \n" + "  " + kShown + pad(17) +
            "1   Yes" + pad(19) + "0" + pad(11) + "\n",
        ""}},
      {"the environment made",
       {"corumbel", "mkenv", kBadName},
       {0,
        R"(Created environment: id { id: "env-3" } name: "build\033[2J\033]0;pwned\007server)"
        R"(\u009b1m\177\tend" create_time { seconds: 1704164645 } organization_id )"
        R"({ id: "org-1" } is_active: true)"
        "\n",
        ""}},
      {"the tags of an entity",
       {"tags", "list", "--asset.id", "asset-1"},
       {0, "Found 1 tags for entity\nEnvironment: env-1, Value: " + kShown + "\n", ""}},
      {"the tag made",
       {"tags", "create", "--key", "k", "--value", kBadName, "--asset.id", "asset-1"},
       {0,
        R"(Successfully created tag key: "k" value: "build\033[2J\033]0;pwned\007server)"
        R"(\u009b1m\177\tend" environment_id { id: "env-1" } entity_id { asset_id )"
        R"({ id: "asset-1" } })"
        "\n",
        ""}},
      {"a rule table",
       {"yara", "list"},
       {0,
        "  RULE NAME" + pad(38) + "   CURRENT VERSION   IS ACTIVE  \n" + " " +
            std::string(49, '-') + " ----------------- ----------- \n" + "  " + kShown + pad(17) +
            "1   Yes        \n",
        ""}},
      {"the rules written",
       {"yara", "download", "-t", "out"},
       {0, "wrote rule to out/" + kShown + ".yara\n", ""}},
      {"the rule already there",
       {"yara", "download", "-t", "out"},
       p.Failure({"yara", "download"}, exists)},
      {"a filter table",
       {"objects", "filter", "list"},
       {0,
        "  NAME" + pad(43) + "   EXPRESSION  \n" + " " + std::string(49, '-') + " ------------ \n" +
            "  " + kShown + "   size > 1    \n",
        ""},
       {.env = {{"VEXLO_GRPC_INTAKE_SERVER_ADDRESS", p.fake->GrpcIntakeAddress()}}}},
      {"a maintenance token",
       {"auth", "maintenance"},
       {0, kShown + "\n", ""},
       {.env = {{"VEXLO_CORUMBEL_FRONTEND_ADDRESS", p.fake->WebAppAddress()}}}},
      DetonationRefused(p, hash, kShown),
      {"a download refused",
       {"objects", "download", "-t", "out", hash},
       p.Failure({"objects", "download"},
                 "copy object stream to \"out/_inprogress<N>_" + hash + "\": " + not_found, "",
                 hash + " download failed: copy object stream to \"out/_inprogress<N>_" + hash +
                     "\": " + not_found + "\n")},
  };
  ExpectRuns(kCases, [&](const RunCase<>& c) {
    RunResult r = p.Run(c.args, {}, c.options);
    static const std::regex kTemp("_inprogress[0-9]+_");
    r.out = std::regex_replace(r.out, kTemp, "_inprogress<N>_");
    r.err = std::regex_replace(r.err, kTemp, "_inprogress<N>_");
    return r;
  });
}

// A name that reads as another: a right-to-left override turns "exe.yara" into "aray.exe", and
// a zero-width space and a byte order mark hide in it.
const std::string kReadsAsAnother =
    "\xe2\x80\xae"
    "exe.yara"
    "\xe2\x80\x8b"
    "\xef\xbb\xbf";
const std::string kShownAsItIs = R"(\u202eexe.yara\u200b\ufeff)";

// The invisible characters that reorder or hide text are shown escaped wherever the
// platform's text reaches the terminal, and a table's columns line up with the escaped text. A
// rule's file keeps its name as the platform gives it: only the line that reports it escapes it.
TEST(Output, PlatformTextCannotReadAsAnother) {
  Fixture p({.seeds = {kSeed}});
  p.fake->Update([](fp::State& s) {
    model::Asset& asset = s.assets.emplace_back(s.assets.front());
    asset.mutable_identifier()->set_id("asset-2");
    asset.set_name(kReadsAsAnother);
    s.rules.front().mutable_rule_id()->set_name(kReadsAsAnother);
  });
  p.fake->AddFault(fp::kCreateDetonation,
                   {.code = grpc::StatusCode::INVALID_ARGUMENT, .message = kReadsAsAnother});
  p.Mkdir("out");
  const std::string hash = Sha256Hex("hello\n");
  auto pad = [](size_t n) { return std::string(n, ' '); };
  const RunCase<> kCases[] = {
      {"a query table",
       {"query", "assets"},
       {0,
        "  ID        NAME" + pad(22) + "   CREATION TIME                  \n" + " --------- " +
            std::string(28, '-') + " ------------------------------- \n" + "  asset-1   laptop" +
            pad(20) + "   2023-01-02 03:04:05 +0000 UTC  \n" + "  asset-2   " + kShownAsItIs +
            "   2023-01-02 03:04:05 +0000 UTC  \n",
        ""}},
      {"JSON",
       {"query", "assets", "--json"},
       {0,
        R"([{"ID":"asset-1","Name":"laptop","CreateTime":"2023-01-02T03:04:05Z"},)"
        R"({"ID":"asset-2","Name":")" +
            kShownAsItIs + R"(","CreateTime":"2023-01-02T03:04:05Z"}])",
        ""}},
      {"the rule written",
       {"yara", "download", "-t", "out"},
       {0, "wrote rule to out/" + kShownAsItIs + ".yara\n", ""}},
      DetonationRefused(p, hash, kShownAsItIs),
  };
  ExpectRuns(kCases, [&](const RunCase<>& c) { return p.Run(c.args, {}, c.options); });
  EXPECT_TRUE(std::filesystem::exists(p.sb.root() + "/out/" + kReadsAsAnother + ".yara"));
}

}  // namespace
}  // namespace vexlo::tests::e2e
