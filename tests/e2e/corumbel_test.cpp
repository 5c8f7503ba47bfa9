// The `corumbel` administration commands against the fake platform: organisations,
// environments, new environments and assets, and the rule-match report.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "shared-frontend/webapi/environments.pb.h"
#include "shared-frontend/webapi/organizations.pb.h"
#include "shared-frontend/webapi/query.pb.h"
#include "tests/e2e/harness.h"
#include "tests/fake_platform/fake_platform.h"
#include "tolvane/api/v202112/assets.pb.h"

// The requests carry the deprecated environment-id lists and query filter; the tests read them.
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"

namespace vexlo::tests::e2e {
namespace {

namespace fp = ::vexlo::tests::fake_platform;
namespace fe = ::dravenlok::corumbel::frontend::api;
namespace model = ::dravenlok::api;
namespace pub = ::dravenlok::tolvane::api::v202112;

constexpr std::string_view kSeed = R"(
now: "2024-01-02T03:04:05Z"
users:
  - {token: tok-1, id: {id: user-1}, organizationId: {id: org-1}}
organizations:
  - {identifier: {id: org-1}, name: Acme, type: ORGANIZATION_TYPE_CUSTOMER,
     domains: [{domain: acme.com}, {domain: acme.org}], hasChildOrganizations: true,
     newUserType: ADMIN, defaultPublicEnvironmentId: {id: env-pub},
     defaultPrivateEnvironmentId: {id: env-priv}}
  - {identifier: {id: org-2}, name: Acme Labs, parentId: {id: org-1}}
environments:
  - {id: {id: env-b}, name: b, createTime: "2024-03-03T14:05:59Z", defaultAssetId: {id: asset-1}}
  - {id: {id: env-1}, name: a}
rules:
  - {ruleId: {environmentId: {id: env-1}, name: rule_b, version: 4}, status: STATUS_ACTIVE}
  - {ruleId: {environmentId: {id: env-1}, name: rule_a, version: 2}, status: STATUS_INACTIVE}
  - {ruleId: {environmentId: {id: env-1}, name: rule_b, version: 7}, status: STATUS_INACTIVE}
  - {ruleId: {environmentId: {id: env-1}, name: unused, version: 1}, status: STATUS_ACTIVE}
  - {ruleId: {environmentId: {id: env-2}, name: elsewhere, version: 1}}
objects:
  - {content: "hello\n", environments: [env-1], matched_rules: [rule_a, rule_b]}
  - {content: "other\n", environments: [env-1], matched_rules: [rule_b]}
)";

// sha256 of "hello\n" and of "other\n".
constexpr std::string_view kHello =
    "5891b5b522d5df086d0ff0b110fbd9d21bb4fc7163af34d08286a2e846f6be03";
constexpr std::string_view kOther =
    "7e4fa2eb8c7ac089739d5defc4489fad68a100d92082ca35c6b40a4524821f87";

TEST(Corumbel, GetOrgs) {
  Fixture p({.seeds = {kSeed}});
  RunResult r = p.Run({"corumbel", "getorgs", "ignored"});
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(
      r.out,
      "  ID      NAME        TYPE                            PARENT ID   DOMAINS             "
      "HAS CHILD ORGS   NEW USER TYPE           DEFAULT PUBLIC ENV   DEFAULT PRIVATE ENV  \n"
      " ------- ----------- ------------------------------- ----------- ------------------- "
      "---------------- ----------------------- -------------------- --------------------- \n"
      "  org-1   Acme        ORGANIZATION_TYPE_CUSTOMER                  acme.com,acme.org   "
      "Yes              ADMIN                   env-pub              env-priv             \n"
      "  org-2   Acme Labs   ORGANIZATION_TYPE_UNSPECIFIED   org-1                           "
      "No               USER_TYPE_UNSPECIFIED                                             \n");
  EXPECT_EQ(r.err, "");
  auto calls = p.fake->Requests(fp::kListOrganizations);
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].message->ByteSizeLong(), 0u);
  EXPECT_EQ(calls[0].Metadata("authorization"), "tok-1");
}

// Enum numbers that the client has no name for show as numbers; four rows add the count.
TEST(Corumbel, GetOrgsUnknownEnumsAndRowCount) {
  Fixture p({.seeds = {kSeed}});
  p.fake->Update([](fp::State& s) {
    s.organizations.resize(4);
    s.organizations[2].set_name("c");
    s.organizations[2].set_type(static_cast<model::OrganizationType>(9));
    s.organizations[2].set_new_user_type(static_cast<model::UserType>(12));
    s.organizations[3].set_name("d");
  });
  RunResult r = p.Run({"corumbel", "getorgs"});
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(
      r.out,
      "  ID (4)    NAME        TYPE                            PARENT ID   DOMAINS             "
      "HAS CHILD ORGS   NEW USER TYPE           DEFAULT PUBLIC ENV   DEFAULT PRIVATE ENV  \n"
      " --------- ----------- ------------------------------- ----------- ------------------- "
      "---------------- ----------------------- -------------------- --------------------- \n"
      "  org-1     Acme        ORGANIZATION_TYPE_CUSTOMER                  acme.com,acme.org   "
      "Yes              ADMIN                   env-pub              env-priv             \n"
      "  org-2     Acme Labs   ORGANIZATION_TYPE_UNSPECIFIED   org-1                           "
      "No               USER_TYPE_UNSPECIFIED                                             \n"
      "            c           9                                                               "
      "No               12                                                                \n"
      "            d           ORGANIZATION_TYPE_UNSPECIFIED                                   "
      "No               USER_TYPE_UNSPECIFIED                                             \n");
}

TEST(Corumbel, GetEnvs) {
  Fixture p({.seeds = {kSeed}});
  RunResult r = p.Run({"corumbel", "getenvs"});
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.out,
            "  ENVIRONMENT NAME   ENVIRONMENT ID   DEFAULT ASSET ID   CREATE TIME            \n"
            " ------------------ ---------------- ------------------ ----------------------- \n"
            "  a                  env-1                               01 Jan 70 00:00 +0000  \n"
            "  b                  env-b            asset-1            03 Mar 24 14:05 +0000  \n");
  EXPECT_EQ(r.err, "");
  auto calls = p.fake->Requests(fp::kGetEnvironments);
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].message->ByteSizeLong(), 0u);
}

TEST(Corumbel, GetEnvsNone) {
  Fixture p({.seeds = {kSeed}});
  p.fake->Update([](fp::State& s) { s.environments.clear(); });
  RunResult r = p.Run({"corumbel", "getenvs"});
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "");
}

TEST(Corumbel, MkEnv) {
  Fixture p({.seeds = {kSeed}});
  RunResult r = p.Run({"corumbel", "mkenv", "staging"});
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.out,
            "Created environment: id { id: \"env-2\" } name: \"staging\" create_time { seconds: "
            "1704164645 } organization_id { id: \"org-1\" } is_active: true\n");
  EXPECT_EQ(r.err, "");
  auto calls = p.fake->Requests(fp::kCreateEnvironment);
  ASSERT_EQ(calls.size(), 1u);
  model::CreateEnvironmentRequest want;
  want.mutable_environment()->set_name("staging");
  EXPECT_EQ(calls[0].As<model::CreateEnvironmentRequest>()->SerializeAsString(),
            want.SerializeAsString());
}

TEST(Corumbel, MkAsset) {
  Fixture p({.seeds = {kSeed}});
  RunResult r = p.Run({"corumbel", "mkasset", "build box"});
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.out, "Created asset: \"build box\"\nAsset ID: \"assets/asset-1\"\n");
  EXPECT_EQ(r.err, "");
  auto calls = p.fake->Requests(fp::kCreateAsset);
  ASSERT_EQ(calls.size(), 1u);
  pub::CreateAssetRequest want;
  want.mutable_asset()->mutable_environment_id()->set_id("env-1");
  want.mutable_asset()->set_label("build box");
  EXPECT_EQ(calls[0].As<pub::CreateAssetRequest>()->SerializeAsString(), want.SerializeAsString());
}

TEST(Corumbel, GetMatches) {
  Fixture p({.seeds = {kSeed}});
  RunResult r = p.Run({"corumbel", "getmatches"});
  EXPECT_EQ(r.exit_code, 0);
  auto pad = [](size_t n) { return std::string(n, ' '); };
  const std::string hello(kHello), other(kOther);
  // Rows in the order the names first come; rule_b keeps its first version and status.
  EXPECT_EQ(r.out,
            "  RULE NAME   CURRENT VERSION   IS ACTIVE   NUM MATCHES   SHA256" + pad(58) + "  \n" +
                " ----------- ----------------- ----------- ------------- " + std::string(66, '-') +
                " \n" + "  rule_b                    4   Yes                   4   " + hello +
                "  \n" + pad(58) + other + "  \n" + pad(58) + hello + "  \n" + pad(58) + other +
                "  \n" + "  rule_a                    2   No                    1   " + hello +
                "  \n" + "  unused                    1   Yes                   0   " + pad(64) +
                "  \n");
  EXPECT_EQ(r.err, "");

  auto rules = p.fake->Requests(fp::kQueryYaraRules);
  ASSERT_EQ(rules.size(), 1u);
  const fe::QueryFilter& rf = rules[0].As<fe::QueryYaraRulesRequest>()->filter();
  EXPECT_EQ(std::vector<std::string>(rf.environment_id().begin(), rf.environment_id().end()),
            std::vector<std::string>{"env-1"});
  EXPECT_EQ(rf.query(), "");
  EXPECT_EQ(rf.environment_ids_size(), 0);

  auto files = p.fake->Requests(fp::kQueryObjects);
  const char* kNames[] = {"rule_b", "rule_a", "rule_b", "unused"};
  ASSERT_EQ(files.size(), 4u);
  for (size_t i = 0; i < files.size(); ++i) {
    SCOPED_TRACE(i);
    const auto* req = files[i].As<fe::QueryObjectsRequest>();
    const fe::QueryFilter& f = req->filter();
    EXPECT_EQ(std::vector<std::string>(f.environment_id().begin(), f.environment_id().end()),
              std::vector<std::string>{"env-1"});
    EXPECT_EQ(f.query(), std::string("rule.name == r\"") + kNames[i] + "\"");
    EXPECT_EQ(f.page_limit(), 1000u);
    EXPECT_EQ(f.page_token(), "");
    EXPECT_EQ(req->query_source(), model::INTERNAL);
    EXPECT_EQ(req->query_filter_case(), fe::QueryObjectsRequest::QUERY_FILTER_NOT_SET);
    EXPECT_EQ(req->page_limit(), 0u);
    EXPECT_EQ(req->order_by(), fe::QueryObjectsRequest::CREATE_TIME);
  }
}

// A rule whose matches span three pages of 1000 gets them all in one cell.
TEST(Corumbel, GetMatchesFollowsPages) {
  Fixture p({.seeds = {kSeed}});
  p.fake->Update([](fp::State& s) {
    s.rules.resize(1);
    s.objects.clear();
    for (int i = 0; i < 2500; ++i) {
      s.objects.push_back(fp::ObjectWithContent("file " + std::to_string(i), {"env-1"}));
      s.objects.back().matched_rules = {"rule_b"};
    }
  });
  RunResult r = p.Run({"corumbel", "getmatches"});
  EXPECT_EQ(r.exit_code, 0);
  // The first row's line: the count, shortened, and the first of the 2500 digests.
  const size_t row = r.out.find('\n', r.out.find('\n') + 1) + 1;
  EXPECT_EQ(r.out.substr(row, 58), "  rule_b                    4   Yes                2.5K   ");
  EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 2 + 2500);
  auto files = p.fake->Requests(fp::kQueryObjects);
  ASSERT_EQ(files.size(), 3u);
  EXPECT_EQ(files[0].As<fe::QueryObjectsRequest>()->filter().page_token(), "");
  EXPECT_EQ(files[1].As<fe::QueryObjectsRequest>()->filter().page_token(), "1000");
  EXPECT_EQ(files[2].As<fe::QueryObjectsRequest>()->filter().page_token(), "2000");
}

TEST(Corumbel, Failures) {
  const std::string kNoToken =
      "auth_token required for command, but not set - Run \"vexlo auth login\" to fix";
  const std::string kNoEnv = "environment_id required for command, but not set";
  const std::string kDown = "rpc error: code = Unavailable desc = down";
  const Fixture probe;
  // A run of `command` that fails with `message`, with the platform's call `fault_method`
  // failing (empty: none, and no call is made).
  auto failure = [&](const std::string& name, const std::vector<std::string>& args,
                     const std::map<std::string, std::string>& env, std::string_view fault_method,
                     const std::string& message) -> RunCase<std::string_view> {
    std::vector<std::string> words = {"corumbel"};
    words.insert(words.end(), args.begin(), args.end());
    return {name, words, probe.Failure({"corumbel", args[0]}, message), {.env = env}, fault_method};
  };
  const RunCase<std::string_view> kCases[] = {
      failure("getorgs without a token", {"getorgs"}, {{"VEXLO_AUTH_TOKEN", ""}}, {}, kNoToken),
      failure("getorgs, server error", {"getorgs"}, {}, fp::kListOrganizations, kDown),
      failure("getenvs without a token", {"getenvs"}, {{"VEXLO_AUTH_TOKEN", ""}}, {}, kNoToken),
      failure("getenvs, server error", {"getenvs"}, {}, fp::kGetEnvironments, kDown),
      failure("mkenv without a token", {"mkenv", "x"}, {{"VEXLO_AUTH_TOKEN", ""}}, {},
              "settings.AuthContext(ctx): " + kNoToken),
      failure("mkenv with an empty name", {"mkenv", ""}, {}, {},
              "failed to make environment: environment must be set"),
      failure("mkenv, server error", {"mkenv", "x"}, {}, fp::kCreateEnvironment,
              "failed to make environment: client.CreateEnvironment(environment { name: \"x\" }) "
              "error: " +
                  kDown),
      failure("mkenv without a name", {"mkenv"}, {}, {}, "accepts 1 arg(s), received 0"),
      failure("mkasset without an environment, before the token", {"mkasset", "x"},
              {{"VEXLO_ENVIRONMENT_ID", ""}, {"VEXLO_AUTH_TOKEN", ""}}, {}, kNoEnv),
      failure("mkasset without a token", {"mkasset", "x"}, {{"VEXLO_AUTH_TOKEN", ""}}, {},
              kNoToken),
      failure("mkasset with an empty name", {"mkasset", ""}, {}, {}, "asset must be set"),
      failure("mkasset, server error", {"mkasset", "a \"b\""}, {}, fp::kCreateAsset,
              "client.CreateAsset(name:\"a \\\"b\\\"\"  environment_id:\"env-1\") error: " + kDown),
      failure("mkasset with two names", {"mkasset", "a", "b"}, {}, {},
              "accepts 1 arg(s), received 2"),
      failure("getmatches without an environment", {"getmatches"},
              {{"VEXLO_ENVIRONMENT_ID", ""}, {"VEXLO_AUTH_TOKEN", ""}}, {}, kNoEnv),
      failure("getmatches without a token", {"getmatches"}, {{"VEXLO_AUTH_TOKEN", ""}}, {},
              kNoToken),
      failure("getmatches, rules fail", {"getmatches"}, {}, fp::kQueryYaraRules, kDown),
      failure("getmatches, files fail: nothing printed", {"getmatches"}, {}, fp::kQueryObjects,
              kDown),
  };
  ExpectRuns(kCases, [](const RunCase<std::string_view>& c) {
    Fixture p({.seeds = {kSeed}});
    if (!c.extra.empty()) {
      p.fake->AddFault(c.extra,
                       fp::Fault{.code = grpc::StatusCode::UNAVAILABLE, .message = "down"});
    }
    RunResult r = p.Run(c.args, {}, c.options);
    if (c.extra.empty()) {
      EXPECT_TRUE(p.fake->Requests().empty());
    }
    return r;
  });
}

// A server's status message reaches the terminal with its control characters escaped, on both
// streams: it can neither retitle nor clear the terminal, nor start lines of its own.
TEST(Corumbel, StatusMessageCannotDriveTheTerminal) {
  const Fixture probe;
  // The status message the platform answers with, and how it is shown.
  auto shown = [&](const std::string& name, const std::string& message,
                   const std::string& text) -> RunCase<std::string> {
    return {name,
            {"corumbel", "getorgs"},
            probe.Failure({"corumbel", "getorgs"}, "rpc error: code = Internal desc = " + text),
            {},
            message};
  };
  const RunCase<std::string> kCases[] = {
      shown("a title and a clear", "\x1b]0;owned title\a\x1b[2Jdenied",
            R"(\x1b]0;owned title\a\x1b[2Jdenied)"),
      shown("lines of its own", "denied\r\nError running vexlo: <nil>\n",
            R"(denied\r\nError running vexlo: <nil>\n)"),
      shown("C1 controls, DEL and bytes that are not UTF-8; tab and text kept",
            "\xc2\x9b"
            "2J\x7f\xff\tr\xc3\xa9seau \"x\" back\\slash",
            "\\u009b2J\\x7f\\xff\tr\xc3\xa9seau \"x\" back\\slash"),
  };
  ExpectRuns(kCases, [](const RunCase<std::string>& c) {
    Fixture p({.seeds = {kSeed}});
    p.fake->AddFault(fp::kListOrganizations,
                     fp::Fault{.code = grpc::StatusCode::INTERNAL, .message = c.extra});
    return p.Run(c.args);
  });
}

}  // namespace
}  // namespace vexlo::tests::e2e
