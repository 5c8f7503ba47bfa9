// Standard output that cannot be written, whatever the command: a full disk is the command's
// error, a reader that has gone ends the run quietly.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/e2e/harness.h"
#include "tests/fake_platform/fake_platform.h"

namespace vexlo::tests::e2e {
namespace {

namespace fp = ::vexlo::tests::fake_platform;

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

}  // namespace
}  // namespace vexlo::tests::e2e
