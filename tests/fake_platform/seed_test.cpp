// Seed documents: YAML and JSON, the shipped seeds, and refused documents.
#include "tests/fake_platform/seed.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "tests/fake_platform/core.h"
#include "tests/fake_platform/test_clients.h"

namespace vexlo::tests::fake_platform {
namespace {

// Checks how seed documents become state, from the text given to Seed to the copy of the state
// that Snapshot returns. The tests cover YAML and JSON input, the seed files in
// FAKE_PLATFORM_SEEDS_DIR, object bytes read from a file, and documents that are refused. A fresh
// FakePlatform is started for each document or file that is tried, so nothing carries over between
// them. In the refusal test two documents go to the same fake, which shows that a failed Seed
// leaves the earlier state as it was.
TEST(FakePlatformSeed, ReadsYamlAndJsonDocuments) {
  // Holds each top-level key that a seed knows. In this raw string the \n of "hello\n" stays a
  // backslash and an n, and becomes a newline when the YAML quotes are read, which gives the 6
  // bytes checked below.
  const std::string yaml = R"(
now: "2025-05-06T07:08:09Z"
users:
  - {token: tok-1, id: {id: user-1}, organizationId: {id: org-1}}
organizations: [{identifier: {id: org-1}, name: Acme, hasChildOrganizations: true}]
environments:
  - {id: {id: env-1}, name: prod, createTime: "2024-01-01T00:00:00Z"}
assets: [{identifier: {id: asset-1}, token: {id: up-1}, name: "007", environmentId: {id: env-1}}]
objects:
  - {content: "hello\n", environments: [env-1], matched_rules: [rule_a]}
  - {content_base64: "AAEC/w==", environments: [env-1], id: "42"}
rules: [{ruleId: {environmentId: {id: env-1}, name: rule_a, version: 2}, status: STATUS_ACTIVE}]
tags: [{value: v, environmentId: {id: env-1}, entityId: {assetId: {id: asset-1}}}]
filters: [{envId: {id: env-1}, name: f1, filter: "x"}]
ip_addresses: [{environment: env-1, ip: 10.0.0.1}]
hostnames: [{environment: env-1, hostname: example.com}]
detonations: [{sha256: abc}]
maintenance_tokens: {env-1: mt-1}
)";
  const std::string json = R"({"users": [{"token": "tok-1", "id": {"id": "user-1"}}],
    "environments": [{"id": {"id": "env-1"}, "name": "prod"}],
    "objects": [{"content": "hello\n", "environments": ["env-1"], "size": 99}]})";

  auto fake = FakePlatform::Start({});
  ASSERT_TRUE(fake);
  ASSERT_TRUE((*fake)->Seed(yaml)) << "yaml";
  State s = (*fake)->Snapshot();
  EXPECT_EQ(s.now.seconds(), TimeFromText("2025-05-06T07:08:09Z").seconds());
  EXPECT_EQ(s.users.at("tok-1").organization_id().id(), "org-1");
  ASSERT_EQ(s.organizations.size(), 1u);
  EXPECT_TRUE(s.organizations[0].has_child_organizations());
  EXPECT_EQ(s.environments.at(0).name(), "prod");
  EXPECT_EQ(s.assets.at(0).name(), "007");  // plain scalars stay text
  ASSERT_EQ(s.objects.size(), 2u);
  EXPECT_EQ(s.objects[0].meta.sha256(), HexDigest("sha256", "hello\n"));
  EXPECT_EQ(s.objects[0].meta.size(), 6);
  EXPECT_EQ(s.objects[0].matched_rules, std::vector<std::string>{"rule_a"});
  EXPECT_EQ(s.objects[0].meta.environment_first_seen(0).environment_id().id(), "env-1");
  // The length 4 is needed: built from the literal alone, the string would end at its leading zero
  // byte. "AAEC/w==" decodes to 00 01 02 ff.
  EXPECT_EQ(s.objects[1].content, std::string("\x00\x01\x02\xff", 4));
  EXPECT_EQ(s.objects[1].meta.id(), 42);
  EXPECT_EQ(s.rules.at(0).status(), model::STATUS_ACTIVE);
  EXPECT_EQ(s.tags.at(0).entity_id().asset_id().id(), "asset-1");
  EXPECT_EQ(s.filters.at(0).name(), "f1");
  EXPECT_EQ(s.ip_addresses.at(0).environment_id, "env-1");
  EXPECT_EQ(s.ip_addresses.at(0).item.ip(), "10.0.0.1");
  EXPECT_EQ(s.hostnames.at(0).item.hostname(), "example.com");
  EXPECT_EQ(s.detonations.at(0).sha256(), "abc");
  EXPECT_EQ(s.maintenance_tokens.at("env-1"), "mt-1");

  auto from_json = FakePlatform::Start({});
  ASSERT_TRUE(from_json);
  ASSERT_TRUE((*from_json)->Seed(json)) << "json";
  State j = (*from_json)->Snapshot();
  EXPECT_EQ(j.users.at("tok-1").id().id(), "user-1");
  EXPECT_EQ(j.objects.at(0).meta.size(), 99);  // a field given wins over the computed one
}

TEST(FakePlatformSeed, ShippedSeedsLoad) {
  for (const auto& entry : std::filesystem::directory_iterator(FAKE_PLATFORM_SEEDS_DIR)) {
    std::ifstream in(entry.path());
    std::stringstream text;
    text << in.rdbuf();
    auto fake = FakePlatform::Start({});
    ASSERT_TRUE(fake);
    auto st = (*fake)->Seed(text.str());
    EXPECT_TRUE(st) << entry.path() << ": " << (st ? "" : st.error().message());
    // Calls are refused without a known token, so a shipped seed has to bring at least one user.
    EXPECT_FALSE((*fake)->Snapshot().users.empty()) << entry.path();
  }
}

TEST(FakePlatformSeed, ReadsContentFromAFile) {
  const char* tmp = std::getenv("TMPDIR");
  // The process id in the name keeps test processes that run at the same time from sharing the
  // file.
  std::filesystem::path path =
      std::filesystem::path(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") /
      ("fake_platform_content_" + std::to_string(::getpid()));
  // A zero byte, a 0xff byte and 2 MiB of 'q', 2097154 bytes in all. The first two would show a
  // reader that stops at a zero or treats the content as text.
  const std::string bytes = std::string("\x00\xff", 2) + std::string(2 << 20, 'q');
  // The temporary stream is destroyed at the end of this statement, which flushes and closes the
  // file before Seed reads it.
  std::ofstream(path, std::ios::binary) << bytes;
  auto fake = FakePlatform::Start({});
  ASSERT_TRUE(fake);
  auto st =
      (*fake)->Seed("objects: [{content_file: \"" + path.string() + "\", environments: [env-1]}]");
  // Removed before the first assertion on st, so a failed seed leaves no file behind. The checks
  // below then read the content with the file already gone.
  std::filesystem::remove(path);
  ASSERT_TRUE(st) << st.error().message();
  State s = (*fake)->Snapshot();
  ASSERT_EQ(s.objects.size(), 1u);
  // Compared inside EXPECT_TRUE because EXPECT_EQ would print both 2 MiB strings on a mismatch.
  EXPECT_TRUE(s.objects[0].content == bytes);
  EXPECT_EQ(s.objects[0].meta.sha256(), HexDigest("sha256", bytes));
  EXPECT_EQ(s.objects[0].meta.sha1(), HexDigest("sha1", bytes));
  EXPECT_EQ(s.objects[0].meta.md5(), HexDigest("md5", bytes));
  EXPECT_EQ(s.objects[0].meta.size(), static_cast<int64_t>(bytes.size()));
}

TEST(FakePlatformSeed, RefusesBadDocumentsWhole) {
  // Each document adds an organisation before its fault; none of it may stay.
  struct Case {
    std::string doc;
    // The start of the expected message. Where it ends in ": ", the rest is left open.
    std::string error;
  } cases[] = {
      {"organizations: [{name: o}]\ncolour: blue", "seed: unknown key \"colour\""},
      {"organizations: [{name: o}]\nusers: [{id: {id: u}}]", "users[0]: token missing"},
      {"organizations: [{name: o}]\nenvironments: [{nmae: x}]", "environments[0]: "},
      {"organizations: [{name: o}]\nhostnames: [{hostname: x}]",
       "hostnames[0]: environment missing"},
      {"organizations: [{name: o}]\nusers: {a: b", "seed: "},
      {"[1, 2]", "seed: want a mapping at the top"},
      {"organizations: [{name: o}]\nobjects: [{content_file: /nonexistent/x}]",
       "objects[0]: content_file: cannot read \"/nonexistent/x\""},
  };
  for (const auto& c : cases) {
    auto fake = FakePlatform::Start({});
    ASSERT_TRUE(fake);
    // A valid seed goes in first, so the checks below can tell an unchanged state from one that
    // was emptied.
    ASSERT_TRUE((*fake)->Seed("environments: [{name: kept}]\n"));
    auto st = (*fake)->Seed(c.doc);
    ASSERT_FALSE(st) << c.doc;
    EXPECT_TRUE(st.error().message().starts_with(c.error)) << c.doc << ": " << st.error().message();
    State s = (*fake)->Snapshot();
    EXPECT_EQ(s.environments.size(), 1u);
    EXPECT_TRUE(s.organizations.empty()) << c.doc;
  }
}

}  // namespace
}  // namespace vexlo::tests::fake_platform
