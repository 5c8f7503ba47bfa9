// The intake-filter commands against the fake gRPC intake: what each sends, what it prints,
// and how it fails.
#include <gtest/gtest.h>

#include <map>
#include <regex>
#include <string>
#include <vector>

#include "api/intake.pb.h"
#include "tests/e2e/harness.h"
#include "tests/fake_platform/fake_platform.h"

namespace vexlo::tests::e2e {
namespace {

namespace fp = ::vexlo::tests::fake_platform;
namespace model = ::dravenlok::api;

// Runs the vexlo binary against a fake platform and checks each command from three sides: its exit
// code and printed text, the request the platform recorded, and the filters the platform holds
// afterwards. Every test builds its own Filter, so it starts from a fresh copy of this seed and no
// change reaches another test. The third filter belongs to env-2, so a command that ignored its
// environment would show it in a listing or a count.
constexpr std::string_view kSeed = R"yaml(
users:
  - {token: tok-1, id: {id: user-1}, organizationId: {id: org-1}}
environments:
  - {id: {id: env-1}, name: prod}
  - {id: {id: env-2}, name: other}
filters:
  - {envId: {id: env-1}, name: no-docs, filter: "name.endsWith(\".doc\")"}
  - {envId: {id: env-1}, name: big, filter: "size > 100"}
  - {envId: {id: env-2}, name: elsewhere, filter: "true"}
)yaml";

// The fake platform seeded with kSeed, and a sandbox whose vexlo reaches its gRPC intake in
// plain text with the token tok-1 and the environment env-1.
// vexlo talks to the gRPC intake of the fake platform seeded with kSeed.
struct Filter : Fixture {
  // The base constructor starts and seeds the platform before this body runs. The body then edits
  // only the env map, which is read again at each Run.
  Filter() : Fixture({.seeds = {kSeed}}) {
    // The base constructor has set this address to the fake's frontend. With it gone, a filter
    // command that relied on the frontend would not find the fake there.
    env.erase("VEXLO_CORUMBEL_FRONTEND_ADDRESS");
    env["VEXLO_GRPC_INTAKE_SERVER_ADDRESS"] = fake->GrpcIntakeAddress();
  }

  // Asks the platform for its state instead of trusting what vexlo printed, and keeps the
  // platform's order, which the callers compare. The parameter hides the fixture's env map inside
  // this method.
  std::vector<std::string> FilterNames(const std::string& env) const {
    std::vector<std::string> names;
    for (const auto& f : fake->Snapshot().filters) {
      if (f.env_id().id() == env) names.push_back(f.name());
    }
    return names;
  }
};

TEST(Filter, ListPrintsTheEnvironmentsFilters) {
  Filter p;
  RunResult r = p.Run({"objects", "filter", "list"});
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.out,
            "  NAME      EXPRESSION             \n"
            " --------- ----------------------- \n"
            "  no-docs   name.endsWith(\".doc\")  \n"
            "  big       size > 100             \n");
  EXPECT_EQ(r.err, "");
  std::vector<fp::Request> calls = p.fake->Requests(fp::kListFilters);
  // An ASSERT leaves the test at once, so calls[0] is not touched when nothing was recorded.
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].Metadata("authorization"), "tok-1");
  const auto* req = calls[0].As<model::ListFiltersRequest>();
  ASSERT_NE(req, nullptr);
  EXPECT_EQ(req->env_id().id(), "env-1");
  // Together with the id above, this pins the request to one environment; the env-2 filter is also
  // missing from the expected table.
  EXPECT_FALSE(req->allow_all_environments());
}

// More than three rows put the row count beside the first title.
TEST(Filter, ListCountsMoreThanThreeRows) {
  Filter p;
  // Changes the platform's state directly, without a create call. The two seeded env-1 filters
  // plus c and d give the 4 in the title; counting the env-2 filter too would give 5.
  p.fake->Update([](fp::State& s) {
    for (std::string name : {"c", "d"}) {
      model::Filter f;
      f.mutable_env_id()->set_id("env-1");
      f.set_name(name);
      f.set_filter("x");
      s.filters.push_back(f);
    }
  });
  RunResult r = p.Run({"objects", "filter", "list"});
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.out,
            "  NAME (4)    EXPRESSION             \n"
            " ----------- ----------------------- \n"
            "  no-docs     name.endsWith(\".doc\")  \n"
            "  big         size > 100             \n"
            "  c           x                      \n"
            "  d           x                      \n");
}

TEST(Filter, ListWithoutFiltersSaysSo) {
  Filter p;
  // The seed has no env-3, and the extra map overrides the fixture's env-1. An environment without
  // filters is a success with a message on standard output, not an error.
  RunResult r = p.Run({"objects", "filter", "list"}, {{"VEXLO_ENVIRONMENT_ID", "env-3"}});
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.out, "Found no intake filters for environment env-3\n");
  EXPECT_EQ(r.err, "");
}

TEST(Filter, CreateSendsTheExpressionUnchanged) {
  Filter p;
  // The quotes, accented letters and double space would reveal any trimming, quoting or
  // re-encoding on the way. No shell is involved, so vexlo gets the whole expression as one
  // argument.
  const std::string expression = "name == \"r\u00e9sum\u00e9.pdf\" && size <  5";
  RunResult r = p.Run({"objects", "filter", "create", "cv", expression});
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.out, "done\n");
  EXPECT_EQ(r.err, "");
  std::vector<fp::Request> calls = p.fake->Requests(fp::kCreateFilter);
  ASSERT_EQ(calls.size(), 1u);
  const auto* req = calls[0].As<model::CreateFilterRequest>();
  ASSERT_NE(req, nullptr);
  EXPECT_EQ(req->env_id().id(), "env-1");
  EXPECT_EQ(req->name(), "cv");
  EXPECT_EQ(req->filter(), expression);
  // The created filter comes last, after the seeded ones.
  EXPECT_EQ(p.FilterNames("env-1"), (std::vector<std::string>{"no-docs", "big", "cv"}));
}

TEST(Filter, DeleteRemovesTheNamedFilter) {
  Filter p;
  RunResult r = p.Run({"objects", "filter", "delete", "big"});
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.out, "done\n");
  EXPECT_EQ(r.err, "");
  std::vector<fp::Request> calls = p.fake->Requests(fp::kDeleteFilter);
  ASSERT_EQ(calls.size(), 1u);
  const auto* req = calls[0].As<model::DeleteFilterRequest>();
  ASSERT_NE(req, nullptr);
  EXPECT_EQ(req->env_id().id(), "env-1");
  EXPECT_EQ(req->name(), "big");
  EXPECT_EQ(p.FilterNames("env-1"), (std::vector<std::string>{"no-docs"}));
  // The other environment must keep its filter, so the deletion was confined to env-1.
  EXPECT_EQ(p.FilterNames("env-2"), (std::vector<std::string>{"elsewhere"}));
}

TEST(Filter, Failures) {
  // All the cases share this one platform, which works because a failing command must leave the
  // filters as they were; the last check of the test holds them to that.
  Filter p;
  // A run that fails with `message`; a failed call comes back as an error that starts with
  // "rpc error", and then the one call was made, else none.
  auto failure = [&](const std::string& name, const std::vector<std::string>& args,
                     const std::map<std::string, std::string>& env,
                     const std::string& message) -> RunCase<size_t> {
    // The usage in the expected text belongs to the command without its arguments: {"objects",
    // "filter", "delete", "nope"} gives "objects filter delete". Each case therefore needs at
    // least three words.
    const std::vector<std::string> command(args.begin(), args.begin() + 3);
    // Failure runs vexlo with --help while the table is being built, before any case runs. The
    // last value is the expected number of requests, which the loop below reads as c.extra.
    return {name,
            args,
            p.Failure(command, message),
            {.env = env},
            message.starts_with("rpc error") ? 1u : 0u};
  };
  const RunCase<size_t> kCases[] = {
      failure("a failed call comes back unchanged", {"objects", "filter", "delete", "nope"}, {},
              "rpc error: code = NotFound desc = filter \"nope\" not found"),
      failure("a duplicate name", {"objects", "filter", "create", "big", "size > 1"}, {},
              "rpc error: code = AlreadyExists desc = filter \"big\" already exists"),
      failure("the environment id is looked at before the auth token",
              {"objects", "filter", "list"},
              {{"VEXLO_ENVIRONMENT_ID", ""}, {"VEXLO_AUTH_TOKEN", ""}},
              "environment_id required for command, but not set"),
      failure("then the auth token", {"objects", "filter", "create", "a", "b"},
              {{"VEXLO_AUTH_TOKEN", ""}},
              "auth_token required for command, but not set - Run \"vexlo auth login\" to fix"),
      failure("an argument short", {"objects", "filter", "create", "only-a-name"}, {},
              "accepts 2 arg(s), received 1"),
      failure("an argument too many", {"objects", "filter", "delete", "a", "b"}, {},
              "accepts 1 arg(s), received 2"),
      failure("list takes none", {"objects", "filter", "list", "x"}, {},
              "accepts 0 arg(s), received 1"),
  };
  ExpectRuns(kCases, [&](const RunCase<size_t>& c) {
    // Clearing first makes the count below that of this case alone. It covers every kind of
    // request, so a case refused locally must not have called the platform at all.
    p.fake->ClearRequests();
    RunResult r = p.Run(c.args, {}, c.options);
    EXPECT_EQ(p.fake->Requests().size(), c.extra);
    return r;
  });
  // Neither the duplicate create nor the delete of an unknown name changed anything.
  EXPECT_EQ(p.FilterNames("env-1"), (std::vector<std::string>{"no-docs", "big"}));
}

// A group without a sub-command prints its usage on the error stream and succeeds.
TEST(Filter, GroupsAlonePrintTheirUsage) {
  Filter p;
  // The group is copied because --help is appended to it further down.
  for (std::vector<std::string> group :
       {std::vector<std::string>{"objects"}, std::vector<std::string>{"objects", "filter"}}) {
    RunResult r = p.Run(group);
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.out, "");
    group.push_back("--help");
    // This run bypasses the fixture's env map while the one above used it, so the usage must read
    // the same with and without those settings.
    const std::string help = p.sb.Run(group).out;
    // Help is an introduction, a blank line and the usage. The error stream must hold exactly what
    // follows that first blank line.
    EXPECT_EQ(r.err, help.substr(help.find("\n\n") + 2));
  }
  // The sub-commands and their short texts, as help lists them.
  const struct {
    std::vector<std::string> group;
    std::string intro;
    std::vector<std::pair<std::string, std::string>> commands;
  } kGroups[] = {
      {{"objects"},
       "Tools for interacting with objects",
       {{"filter", "Commands for interacting with object filtering during intake"},
        {"upload", "This program uploads an object for you and associates it with an asset"}}},
      {{"objects", "filter"},
       "Commands for interacting with object filtering during intake",
       {{"create", "Create a new intake filter"},
        {"delete", "Delete a specific intake filter"},
        {"list", "List all intake filters"}}},
  };
  for (const auto& g : kGroups) {
    std::vector<std::string> args = g.group;
    args.push_back("--help");
    const std::string help = p.Run(args).out;
    EXPECT_TRUE(help.starts_with(g.intro + "\n\nUsage:\n")) << help;
    for (const auto& [name, text] : g.commands) {
      // The newlines at both ends force a match on a whole line, and " +" accepts whatever padding
      // aligns the column. The texts go into the pattern unescaped, so one with a dot or a
      // parenthesis would need escaping.
      EXPECT_TRUE(std::regex_search(help, std::regex("\n  " + name + " +" + text + "\n")))
          << name << " in\n"
          << help;
    }
  }
}

}  // namespace
}  // namespace vexlo::tests::e2e
