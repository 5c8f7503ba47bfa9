// The `tags` commands against the fake platform: the entity the flags name, the tag sent, what
// is printed, and how failures end the process: create and delete print the error line alone,
// list adds the usage.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "api/tag.pb.h"
#include "shared-frontend/webapi/environments.pb.h"
#include "shared-frontend/webapi/tags.pb.h"
#include "tests/e2e/harness.h"
#include "tests/fake_platform/fake_platform.h"

// The tag's key is deprecated in the schema; the tests read it.
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"

namespace vexlo::tests::e2e {
namespace {

namespace fp = ::vexlo::tests::fake_platform;
namespace fe = ::dravenlok::corumbel::frontend::api;
namespace model = ::dravenlok::api;

// Three environments, tags on asset a-1 in two of them, and one on another asset.
constexpr std::string_view kSeed = R"(
users:
  - {token: tok-1, id: {id: user-1}, organizationId: {id: org-1}}
environments:
  - {id: {id: env-1}, name: prod}
  - {id: {id: env-2}, name: test}
  - {id: {id: env-3}, name: empty}
tags:
  - {key: owner, value: alice, environmentId: {id: env-1}, entityId: {assetId: {id: a-1}}}
  - {key: owner, value: bob, environmentId: {id: env-2}, entityId: {assetId: {id: a-1}}}
  - {key: owner, value: carol, environmentId: {id: env-1}, entityId: {assetId: {id: a-2}}}
  - {value: prod-rule, environmentId: {id: env-2},
     entityId: {ruleId: {environmentId: {id: env-9}, name: r1, version: 3}}}
)";

constexpr std::string_view kLoginAdvice = " - Run \"vexlo auth login\" to fix";

std::vector<std::string> Concat(std::vector<std::string> a, const std::vector<std::string>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// Each entity flag names its member of the entity id; the tag carries the configured
// environment, the key and the value, and never a name.
TEST(TagsCreate, EntityFromFlags) {
  // A run with the entity flags `flags`, named by the entity id's text form, which the tag
  // printed holds.
  auto created = [](const std::vector<std::string>& flags, const std::string& entity) -> RunCase<> {
    return {entity,
            Concat({"tags", "create", "--key", "k", "--value", "v", "--name", "n"}, flags),
            {0,
             "Successfully created tag " +
                 (R"(key: "k" value: "v" environment_id { id: "env-1" } entity_id { )" + entity +
                  " }") +
                 "\n",
             ""}};
  };
  const RunCase<> kCases[] = {
      created({"--asset.id", "a-9"}, R"(asset_id { id: "a-9" })"),
      created({"--rule.name", "r1", "--rule.version", "7"},
              R"(rule_id { environment_id { id: "env-1" } name: "r1" version: 7 })"),
      created({"--rule.name", "r1", "--rule.environment_id", "env-2"},
              R"(rule_id { environment_id { id: "env-2" } name: "r1" })"),
      created({"--object.id", "42"}, R"(object_id { id: 42 })"),
      created({"--object.sha256", "AB"}, R"(object_id { sha256: "AB" })"),
      created({"--object.sha1", "not hex"}, R"(object_id { sha1: "not hex" })"),
      created({"--object.md5", "m"}, R"(object_id { md5: "m" })"),
      created({"--object.sha3_256", "s3"}, R"(object_id { sha3_256: "s3" })"),
      // Rule details without a rule name, and object id 0, count as not given.
      created({"--asset.id", "a-9", "--rule.version", "3", "--rule.environment_id", "env-2",
               "--object.id", "0"},
              R"(asset_id { id: "a-9" })"),
  };
  ExpectRuns(kCases, [](const RunCase<>& c) {
    Fixture p({.seeds = {kSeed}});
    RunResult r = p.Run(c.args);
    [&] {
      auto calls = p.fake->Requests(fp::kCreateTag);
      ASSERT_EQ(calls.size(), 1u);
      EXPECT_EQ(calls[0].Metadata("authorization"), "tok-1");
      const auto* req = calls[0].As<fe::CreateTagRequest>();
      ASSERT_NE(req, nullptr);
      EXPECT_EQ(req->tag().name(), "");
      EXPECT_EQ(req->tag().key(), "k");
      EXPECT_EQ(req->tag().environment_id().id(), "env-1");
      EXPECT_TRUE(req->tag().has_entity_id());
      EXPECT_EQ(p.fake->Snapshot().tags.size(), 5u);
    }();
    return r;
  });
}

// Failures of create and delete are printed on the error stream and the process succeeds.
// A failure of create or delete ends the process with status 1 and its error line alone, no
// usage.
TEST(TagsCreateDelete, FailuresExitWithoutUsage) {
  // The words after the command's.
  const RunCase<> kFailures[] = {
      {"two entities",
       {"--value", "v", "--asset.id", "a-1", "--object.sha256", "ab"},
       FailureWithoutUsage(
           "Please specify only one identifier of an asset, rule or object to tag")},
      {"no entity",
       {"--value", "v"},
       FailureWithoutUsage("Must specify one asset, rule or object to tag")},
      {"rule version alone",
       {"--value", "v", "--rule.version", "3"},
       FailureWithoutUsage("Must specify one asset, rule or object to tag")},
      {"object id zero",
       {"--value", "v", "--object.id", "0"},
       FailureWithoutUsage("Must specify one asset, rule or object to tag")},
      {"empty value before the entity",
       {"--key", "k"},
       FailureWithoutUsage("value cannot be empty")},
      {"no environment, even with the rule's",
       {"--value", "v", "--rule.name", "r", "--rule.environment_id", "env-2"},
       FailureWithoutUsage("environment_id required for command, but not set"),
       {.env = {{"VEXLO_ENVIRONMENT_ID", ""}}}},
      {"no token",
       {"--value", "v", "--asset.id", "a-1"},
       FailureWithoutUsage("auth_token required for command, but not set" +
                           std::string(kLoginAdvice)),
       {.env = {{"VEXLO_AUTH_TOKEN", ""}}}},
  };
  std::vector<RunCase<>> cases;
  for (const char* command : {"create", "delete"}) {
    for (const RunCase<>& c : kFailures) {
      cases.push_back({std::string(command) + ": " + c.name, Concat({"tags", command}, c.args),
                       c.want, c.options});
    }
  }
  // The platform is never asked.
  ExpectRuns(cases, [](const RunCase<>& c) {
    Fixture p({.seeds = {kSeed}});
    RunResult r = p.Run(c.args, {}, c.options);
    EXPECT_TRUE(p.fake->Requests().empty());
    return r;
  });
}

// A flag error is the framework's: its "Error:" line is followed by the usage.
TEST(TagsCreateDelete, FlagErrorsPrintTheUsage) {
  const std::pair<std::vector<std::string>, std::string> kFlagErrors[] = {
      {{"--bogus"}, "unknown flag: --bogus"},
      {{"--value", "v", "--rule.version", "x"},
       "invalid argument \"x\" for \"--rule.version\" flag: not an integer"},
      {{"--value"}, "flag needs an argument: --value"},
  };
  Fixture p({.seeds = {kSeed}});
  std::vector<RunCase<>> cases;
  for (const char* command : {"create", "delete"}) {
    for (const auto& [args, message] : kFlagErrors) {
      cases.push_back({std::string(command) + ": " + args[0], Concat({"tags", command}, args),
                       p.Failure({"tags", command}, message)});
    }
  }
  ExpectRuns(cases, [&](const RunCase<>& c) { return p.Run(c.args); });
  EXPECT_TRUE(p.fake->Requests().empty());
}

TEST(TagsCreate, PlatformRefuses) {
  Fixture p({.seeds = {kSeed}});
  RunResult r =
      p.Run({"tags", "create", "--key", "owner", "--value", "alice", "--asset.id", "a-1"});
  const std::string message = "rpc error: code = AlreadyExists desc = tag already exists";
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.out, "Error running vexlo: " + message + "\n");
  EXPECT_EQ(r.err, "Error: " + message + "\n");
}

// delete prints the tag it asked for; the platform's answer is empty.
TEST(TagsDelete, PrintsTheTagAskedFor) {
  Fixture p({.seeds = {kSeed}});
  RunResult r =
      p.Run({"tags", "delete", "--key", "owner", "--value", "alice", "--asset.id", "a-1"});
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.out,
            "Successfully deleted tag key: \"owner\" value: \"alice\" environment_id { id: "
            "\"env-1\" } entity_id { asset_id { id: \"a-1\" } }\n");
  EXPECT_EQ(r.err, "");
  auto calls = p.fake->Requests(fp::kDeleteTag);
  ASSERT_EQ(calls.size(), 1u);
  const auto* req = calls[0].As<fe::DeleteTagRequest>();
  ASSERT_NE(req, nullptr);
  EXPECT_EQ(req->name(), "");
  EXPECT_EQ(req->original_tag().value(), "alice");
  EXPECT_EQ(p.fake->Snapshot().tags.size(), 3u);

  // Again: the tag is gone now.
  r = p.Run({"tags", "delete", "--key", "owner", "--value", "alice", "--asset.id", "a-1"});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.out, "Error running vexlo: rpc error: code = NotFound desc = tag not found\n");
  EXPECT_EQ(r.err, "Error: rpc error: code = NotFound desc = tag not found\n");
}

// list asks for the entity's tags in every environment of the first page and prints the
// environment and value of each, in the answer's order.
TEST(TagsList, TagsOfTheEntity) {
  const RunCase<> kCases[] = {
      {"asset",
       {"tags", "list", "ignored", "--asset.id", "a-1"},
       {0,
        "Found 2 tags for entity\nEnvironment: env-1, Value: alice\nEnvironment: env-2, Value: "
        "bob\n",
        ""}},
      {"rule with its environment and no configured one",
       {"tags", "list", "ignored", "--rule.name", "r1", "--rule.version", "3",
        "--rule.environment_id", "env-9"},
       {0, "Found 1 tags for entity\nEnvironment: env-2, Value: prod-rule\n", ""},
       {.env = {{"VEXLO_ENVIRONMENT_ID", ""}}}},
      {"no tags",
       {"tags", "list", "ignored", "--object.md5", "00"},
       {0, "Found 0 tags for entity\n", ""}},
  };
  ExpectRuns(kCases, [](const RunCase<>& c) {
    Fixture p({.seeds = {kSeed}});
    RunResult r = p.Run(c.args, {}, c.options);
    [&] {
      auto envs = p.fake->Requests(fp::kListEnvironments);
      ASSERT_EQ(envs.size(), 1u);
      EXPECT_EQ(envs[0].message->ByteSizeLong(), 0u);
      auto queries = p.fake->Requests(fp::kQueryTags);
      ASSERT_EQ(queries.size(), 1u);
      const auto* req = queries[0].As<fe::QueryTagsRequest>();
      ASSERT_NE(req, nullptr);
      std::vector<std::string> ids;
      for (const auto& e : req->filter().environment_id()) ids.push_back(e.id());
      EXPECT_EQ(ids, (std::vector<std::string>{"env-1", "env-2", "env-3"}));
    }();
    return r;
  });
}

// Only the first page of environments is used.
TEST(TagsList, FirstPageOfEnvironmentsOnly) {
  Fixture p({.seeds = {kSeed}});
  p.fake->Update([](fp::State& s) {
    s.environments.clear();
    for (int i = 0; i < 101; ++i)
      s.environments.push_back(fp::EnvironmentNamed("e" + std::to_string(i), "n"));
    model::Tag last;
    last.set_value("beyond");
    last.mutable_environment_id()->set_id("e100");
    last.mutable_entity_id()->mutable_asset_id()->set_id("a-1");
    s.tags.push_back(last);
  });
  RunResult r = p.Run({"tags", "list", "--asset.id", "a-1"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out, "Found 0 tags for entity\n");
  auto queries = p.fake->Requests(fp::kQueryTags);
  ASSERT_EQ(queries.size(), 1u);
  EXPECT_EQ(queries[0].As<fe::QueryTagsRequest>()->filter().environment_id_size(), 100);
}

TEST(TagsList, Failures) {
  const Fixture probe;
  auto failure = [&](const std::string& message) {
    return probe.Failure({"tags", "list"}, message);
  };
  const RunCase<> kCases[] = {
      {"no entity", {"tags", "list"}, failure("Must specify one asset, rule or object to tag")},
      {"two entities",
       {"tags", "list", "--asset.id", "a", "--object.id", "5"},
       failure("Please specify only one identifier of an asset, rule or object to tag")},
      {"rule without any environment",
       {"tags", "list", "--rule.name", "r1"},
       failure("environment_id required for command, but not set"),
       {.env = {{"VEXLO_ENVIRONMENT_ID", ""}}}},
      {"no token",
       {"tags", "list", "--asset.id", "a-1"},
       failure("auth_token required for command, but not set" + std::string(kLoginAdvice)),
       {.env = {{"VEXLO_AUTH_TOKEN", ""}}}},
      {"unknown token",
       {"tags", "list", "--asset.id", "a-1"},
       failure("rpc error: code = Unauthenticated desc = invalid auth token"),
       {.env = {{"VEXLO_AUTH_TOKEN", "nobody"}}}},
  };
  ExpectRuns(kCases, [](const RunCase<>& c) {
    return Fixture({.seeds = {kSeed}}).Run(c.args, {}, c.options);
  });
}

TEST(TagsList, QueryRefused) {
  Fixture p({.seeds = {kSeed}});
  p.fake->AddFault(fp::kQueryTags,
                   fp::Fault{.code = grpc::StatusCode::INTERNAL, .message = "boom", .times = 1});
  RunResult r = p.Run({"tags", "list", "--asset.id", "a-1"});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.out, "Error running vexlo: rpc error: code = Internal desc = boom\n");
}

}  // namespace
}  // namespace vexlo::tests::e2e
