/*
 * Runs the fake platform end to end: each test starts a server on loopback ports, seeds its state,
 * talks to it through real gRPC stubs or an HTTP client, then compares the answers, the state and
 * the recorded requests. The two fixtures start a new fake for each test, so ids, state and
 * records do not carry over from one test to the next. gRPC tests go through a channel to the
 * front-end address; the HTTP intake tests chain three helpers that announce a file, decode the
 * action in the answer and post the form that the action describes. State changes go through
 * Update or Seed and are read back as a copy with Snapshot. Within a test the order of calls
 * matters, because ids come from one counter, faults are used up in turn and requests are kept in
 * order of arrival.
 */
#include "tests/fake_platform/fake_platform.h"

#include <google/protobuf/util/json_util.h>
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include <nlohmann/json.hpp>

#include "intake/grpcintake/api/intake.grpc.pb.h"
#include "intake/httpintake/api/intake.pb.h"
#include "shared-frontend/webapi/auth.grpc.pb.h"
#include "shared-frontend/webapi/environments.grpc.pb.h"
#include "shared-frontend/webapi/objects.grpc.pb.h"
#include "shared-frontend/webapi/organizations.grpc.pb.h"
#include "shared-frontend/webapi/query.grpc.pb.h"
#include "shared-frontend/webapi/rules.grpc.pb.h"
#include "shared-frontend/webapi/tags.grpc.pb.h"
#include "shared-frontend/webapi/user.grpc.pb.h"
#include "tests/fake_platform/core.h"
#include "tests/fake_platform/test_clients.h"
#include "tolvane/api/v202112/assets.grpc.pb.h"

namespace vexlo::tests::fake_platform {
namespace {

namespace fe = ::dravenlok::corumbel::frontend::api;
namespace pub = ::dravenlok::tolvane::api::v202112;
namespace gi = ::dravenlok::corumbel::intake::grpc::api;
namespace http = ::dravenlok::corumbel::intake::http::api;
using ::grpc::StatusCode;
using testing::Ctx;
using testing::Http;
using testing::HttpCall;
using testing::Plaintext;

// `id` is the catalogue identifier, while `token` is the upload token that the HTTP intake
// accepts, so the two must not be swapped. `created` is RFC 3339 text; text that does not parse
// becomes the start of 1970 and would quietly change the asset's place in ordered queries.
model::Asset AssetAt(std::string id, std::string token, std::string name, std::string env,
                     std::string created) {
  model::Asset a;
  a.mutable_identifier()->set_id(std::move(id));
  a.mutable_token()->set_id(std::move(token));
  a.set_name(std::move(name));
  a.mutable_environment_id()->set_id(std::move(env));
  *a.mutable_create_time() = TimeFromText(created);
  return a;
}

// Gives each test a running fake with one known user and four assets, three in env-1 and one in
// env-2. The creation times in env-1 run January, March, February, so newest-first order (b, c, a)
// differs from both insertion order and its reverse. Tests that count assets or expect a certain
// next id rely on this seed.
class FakePlatformTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto f = FakePlatform::Start({});
    // The check has to come before the dereference below: a failed start holds an error and no
    // platform.
    ASSERT_TRUE(f) << f.error().message();
    fake = std::move(*f);
    fake->Update([](State& s) {
      // Front-end calls are refused unless their authorization value is a key of this map, so
      // without this entry the tests on this fixture would get UNAUTHENTICATED.
      s.users["tok"] = UserWithIds("user-1", "org-1");
      s.environments.push_back(EnvironmentNamed("env-1", "prod"));
      s.environments.push_back(EnvironmentNamed("env-2", "dev"));
      s.assets.push_back(AssetAt("asset-a", "up-a", "alpha", "env-1", "2024-01-01T00:00:00Z"));
      s.assets.push_back(AssetAt("asset-b", "up-b", "beta", "env-1", "2024-03-01T00:00:00Z"));
      s.assets.push_back(AssetAt("asset-c", "up-c", "gamma", "env-1", "2024-02-01T00:00:00Z"));
      // The newest asset of all sits in env-2. If a query ignored the environment filter, this one
      // would come first and show up at once.
      s.assets.push_back(AssetAt("asset-d", "up-d", "delta", "env-2", "2024-04-01T00:00:00Z"));
    });
    // The port is chosen at start, so the channel can only be made once the fake runs.
    frontend = Plaintext(fake->FrontendAddress());
  }

  // Asks for env-1 only, newest first. A limit of 0 leaves the page size to the fake's default of
  // 100, and an empty token asks for the first page. A failed call is reported but does not stop
  // the test, since a fatal assertion cannot be used in a function that returns a value; the
  // caller then gets whatever the response holds.
  fe::QueryAssetsResponse QueryAssets(const std::string& query, uint32_t limit = 0,
                                      const std::string& token = "") {
    fe::QueryAssetsRequest req;
    req.mutable_filter()->add_environment_id("env-1");
    req.mutable_filter()->set_query(query);
    req.mutable_filter()->set_page_limit(limit);
    req.mutable_filter()->set_page_token(token);
    req.set_order_direction(fe::DEC);
    fe::QueryAssetsResponse resp;
    // The stub and the context are temporaries that live to the end of this statement, which is
    // enough because the call blocks until it is finished. A new context is made for each call, as
    // gRPC does not allow one to be reused.
    grpc::Status st = fe::Query::NewStub(frontend)->QueryAssets(Ctx().get(), req, &resp);
    EXPECT_TRUE(st.ok()) << st.error_message();
    return resp;
  }

  std::unique_ptr<FakePlatform> fake;
  // Declared after `fake`, so it is destroyed first: the fixture lets go of its channel before the
  // server stops.
  std::shared_ptr<grpc::Channel> frontend;
};

// Keeps the order of the answer, so that comparing the result checks the sorting as well as the
// selection.
std::vector<std::string> AssetIds(const fe::QueryAssetsResponse& r) {
  std::vector<std::string> ids;
  for (const auto& a : r.assets()) ids.push_back(a.identifier().id());
  return ids;
}

// Makes three different calls and expects them back in the same order, each with the listener, the
// authority and the metadata it was sent with.
TEST_F(FakePlatformTest, RecordsEveryRequestWithItsMetadataInOrder) {
  fe::UserData user;
  ASSERT_TRUE(fe::User::NewStub(frontend)->GetUserData(Ctx().get(), {}, &user).ok());
  QueryAssets("alp");
  fe::ListOrganizationsResponse orgs;
  ASSERT_TRUE(fe::Organizations::NewStub(frontend)->ListOrganizations(Ctx().get(), {}, &orgs).ok());

  std::vector<Request> got = fake->Requests();
  // Fatal, because the lines below index into the vector.
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got[0].method, kGetUserData);
  EXPECT_EQ(got[1].method, kQueryAssets);
  EXPECT_EQ(got[2].method, kListOrganizations);
  for (const auto& r : got) {
    EXPECT_EQ(r.listener, kFrontend);
    // The client dialled the address directly, so its :authority is that same host and port.
    EXPECT_EQ(r.authority, fake->FrontendAddress());
    EXPECT_EQ(r.Metadata("authorization"), "tok");
    EXPECT_EQ(r.Metadata("user-id"), "user-1");
    EXPECT_EQ(r.Metadata("organization-id"), "org-1");
  }
  // The cast gives null when the recorded message is of another type, hence the fatal check before
  // it is used.
  const auto* q = got[1].As<fe::QueryAssetsRequest>();
  ASSERT_NE(q, nullptr);
  EXPECT_EQ(q->filter().query(), "alp");
  EXPECT_EQ(q->filter().environment_id(0), "env-1");
  // The overload with a method path returns only the requests of that call, here one of the three.
  EXPECT_EQ(fake->Requests(kQueryAssets).size(), 1u);
  EXPECT_EQ(user.user().id().id(), "user-1");
  EXPECT_EQ(user.user().organization_id().id(), "org-1");

  fake->ClearRequests();
  EXPECT_TRUE(fake->Requests().empty());
}

// An absent token and an unknown one share a status code, so the message is what tells the two
// refusals apart.
TEST_F(FakePlatformTest, RefusesCallsWithoutAKnownToken) {
  struct Case {
    std::string token;
    std::string message;
  } cases[] = {{"", "missing authorization"}, {"other", "invalid auth token"}};
  for (const auto& c : cases) {
    fe::UserData user;
    grpc::Status st = fe::User::NewStub(frontend)->GetUserData(Ctx(c.token).get(), {}, &user);
    EXPECT_EQ(st.error_code(), StatusCode::UNAUTHENTICATED) << c.token;
    EXPECT_EQ(st.error_message(), c.message);
  }
  EXPECT_EQ(fake->Requests(kGetUserData).size(), 2u);  // refused calls are recorded too
}

// The page token is the offset of the next asset in the sorted result. With three matches and a
// limit of 2, the first page holds b and c and answers "2"; sending "2" back starts at the third
// match, gives a, and the empty next token marks the end.
TEST_F(FakePlatformTest, QueryAssetsFiltersOrdersAndPages) {
  struct Case {
    std::string query;
    uint32_t limit;
    std::string token;
    std::vector<std::string> ids;
    // The expected next-page token; empty when no further page follows.
    std::string next;
  } cases[] = {
      {"", 0, "", {"asset-b", "asset-c", "asset-a"}, ""},  // env-1 only, newest first
      {"", 2, "", {"asset-b", "asset-c"}, "2"},
      {"", 2, "2", {"asset-a"}, ""},
      {"mm", 0, "", {"asset-c"}, ""},  // "gamma"
      {"nothing", 0, "", {}, ""},
  };
  for (const auto& c : cases) {
    auto r = QueryAssets(c.query, c.limit, c.token);
    EXPECT_EQ(AssetIds(r), c.ids) << c.query << " " << c.limit << " " << c.token;
    EXPECT_EQ(r.next_page_token(), c.next);
  }
}

// Seeds the same kinds of item in env-1 and env-2 and asks for env-1 only, so that each count also
// checks the environment filter.
TEST_F(FakePlatformTest, QueriesObjectsRulesAddressesAndHostnames) {
  fake->Update([](State& s) {
    StoredObject small = ObjectWithContent("ab", {"env-1"});
    small.matched_rules = {"rule_a"};
    StoredObject big = ObjectWithContent("abcdef", {"env-1"});
    big.matched_rules = {"rule_a", "rule_b"};
    // Replaces the whole list with objects of 2, 6 and 9 bytes. The 9-byte one is in env-2, so it
    // would lead the size-ordered answer if environments were not filtered.
    s.objects = {small, big, ObjectWithContent("elsewhere", {"env-2"})};
    model::Rule r;
    r.mutable_rule_id()->mutable_environment_id()->set_id("env-1");
    r.mutable_rule_id()->set_name("rule_a");
    s.rules = {r};
    model::IpAddress ip;
    ip.set_ip("10.0.0.1");
    // The same address is filed under both environments. A query for env-1 must give it once,
    // which is why the count below is 1 and not 2.
    s.ip_addresses = {{"env-1", ip}, {"env-2", ip}};
    model::Hostname h;
    h.set_hostname("example.com");
    s.hostnames = {{"env-1", h}};
  });
  auto query = fe::Query::NewStub(frontend);

  // The queries are C++ raw strings that themselves hold an r"..." literal of the query language.
  // An empty query keeps both env-1 objects, largest first; rule_b is among the matched rules of
  // the 6-byte object only; a rule that nothing matches gives an empty list, not an error.
  struct Case {
    std::string query;
    std::vector<int64_t> sizes;
  } object_cases[] = {{"", {6, 2}}, {R"(rule.name == r"rule_b")", {6}}, {R"(rule.name == r"none")", {}}};
  for (const auto& c : object_cases) {
    fe::QueryObjectsRequest req;
    req.mutable_filter()->add_environment_id("env-1");
    req.mutable_filter()->set_query(c.query);
    // Ordering by size makes the expected vectors definite: 6 comes before 2 although the smaller
    // object was stored first.
    req.set_order_by(fe::QueryObjectsRequest::RAW_SIZE);
    req.set_order_direction(fe::DEC);
    fe::QueryObjectsResponse resp;
    ASSERT_TRUE(query->QueryObjects(Ctx().get(), req, &resp).ok());
    std::vector<int64_t> sizes;
    for (const auto& o : resp.objects()) sizes.push_back(o.size());
    EXPECT_EQ(sizes, c.sizes) << c.query;
  }

  fe::QueryYaraRulesRequest rules_req;
  rules_req.mutable_filter()->add_environment_id("env-1");
  fe::QueryYaraRulesResponse rules;
  ASSERT_TRUE(query->QueryYaraRules(Ctx().get(), rules_req, &rules).ok());
  ASSERT_EQ(rules.rules_size(), 1);
  EXPECT_EQ(rules.rules(0).rule_id().name(), "rule_a");

  fe::QueryIPAddressesRequest ip_req;
  ip_req.mutable_filter()->add_environment_id("env-1");
  fe::QueryIPAddressesResponse ips;
  ASSERT_TRUE(query->QueryIPAddresses(Ctx().get(), ip_req, &ips).ok());
  EXPECT_EQ(ips.ip_addresses_size(), 1);

  fe::QueryHostnamesRequest host_req;
  host_req.mutable_filter()->add_environment_id("env-1");
  fe::QueryHostnamesResponse hosts;
  ASSERT_TRUE(query->QueryHostnames(Ctx().get(), host_req, &hosts).ok());
  ASSERT_EQ(hosts.hostnames_size(), 1);
  EXPECT_EQ(hosts.hostnames(0).hostname(), "example.com");

  // An empty request names no environment, and the fake refuses it instead of answering for all of
  // them.
  fe::QueryHostnamesResponse none;
  EXPECT_EQ(query->QueryHostnames(Ctx().get(), {}, &none).error_code(), StatusCode::INVALID_ARGUMENT);
}

// Follows the one id counter across kinds. It starts at 1, but env-1 and env-2 exist, so the new
// environment takes 3; the asset then takes 4 and its upload token 5. An extra id made anywhere
// before these calls would shift the numbers.
TEST_F(FakePlatformTest, CreatesEnvironmentsAndAssetsWithCountedIds) {
  auto envs = fe::Environments::NewStub(frontend);
  model::CreateEnvironmentRequest create;
  create.mutable_environment()->set_name("staging");
  model::Environment env;
  ASSERT_TRUE(envs->CreateEnvironment(Ctx().get(), create, &env).ok());
  EXPECT_EQ(env.id().id(), "env-3");  // env-1 and env-2 are taken
  EXPECT_EQ(env.organization_id().id(), "org-1");
  // Nothing here sets `State::now`, so this is the fixed time that the fake starts with, not the
  // clock's.
  EXPECT_EQ(env.create_time().seconds(), TimeFromText("2024-01-02T03:04:05Z").seconds());

  model::Environments all;
  ASSERT_TRUE(envs->GetEnvironments(Ctx().get(), {}, &all).ok());
  EXPECT_EQ(all.environments_size(), 3);
  fe::ListEnvironmentsRequest list_req;
  // Three environments at two to a page leave one over, so the answer carries the offset "2" as
  // its next token.
  list_req.set_page_size(2);
  fe::ListEnvironmentsResponse page;
  ASSERT_TRUE(envs->ListEnvironments(Ctx().get(), list_req, &page).ok());
  EXPECT_EQ(page.environments_size(), 2);
  EXPECT_EQ(page.next_page_token(), "2");

  pub::CreateAssetRequest asset_req;
  asset_req.mutable_asset()->mutable_environment_id()->set_id("env-3");
  asset_req.mutable_asset()->set_label("laptop");
  pub::Asset asset;
  ASSERT_TRUE(pub::Assets::NewStub(frontend)->CreateAsset(Ctx().get(), asset_req, &asset).ok());
  // The public API answers with a resource name, the collection followed by the id, whereas the
  // stored asset's `name` is the label, as checked below.
  EXPECT_EQ(asset.name(), "assets/asset-4");
  EXPECT_EQ(asset.label(), "laptop");
  // In this API the asset's `id` carries the upload token, the same value as `upload_token`. The
  // option `asset_answer_without_id` leaves this one out.
  EXPECT_EQ(asset.id().id(), "upload-token-5");
  EXPECT_EQ(asset.upload_token().id(), "upload-token-5");
  State s = fake->Snapshot();
  // Four assets from the fixture and the one just created.
  ASSERT_EQ(s.assets.size(), 5u);
  EXPECT_EQ(s.assets.back().name(), "laptop");
  EXPECT_EQ(s.assets.back().token().id(), "upload-token-5");
}

// Each case is a closure that makes one call and returns its status, so calls to different
// services and with different request types can share one table and one loop.
TEST_F(FakePlatformTest, RefusesWhatThePlatformWouldRefuse) {
  fake->Update([](State& s) {
    model::Rule r;
    r.mutable_rule_id()->mutable_environment_id()->set_id("env-1");
    r.mutable_rule_id()->set_name("known");
    // The version that the two conflict cases below are measured against.
    r.mutable_rule_id()->set_version(3);
    s.rules = {r};
  });
  // Builds a request for env-1. A `replace` of 0 means that a new rule is wanted; any other value
  // names the version that the caller believes to be current.
  auto rule = [](std::string text, int64_t replace) {
    fe::CreateRuleRequest r;
    r.set_environment_id("env-1");
    r.set_rule_definition(std::move(text));
    r.set_replace_version(replace);
    return r;
  };
  struct Case {
    std::string name;
    // The closures capture the stubs and the channel by reference, so they may only run while this
    // test body is active.
    std::function<grpc::Status()> call;
    StatusCode code;
    std::string message;
  };
  auto rules = fe::Rules::NewStub(frontend);
  auto tags = fe::Tags::NewStub(frontend);
  auto objects = fe::Objects::NewStub(frontend);
  std::vector<Case> cases = {
      {"asset in unknown environment",
       [&] {
         pub::CreateAssetRequest r;
         r.mutable_asset()->mutable_environment_id()->set_id("env-9");
         r.mutable_asset()->set_label("x");
         pub::Asset a;
         return pub::Assets::NewStub(frontend)->CreateAsset(Ctx().get(), r, &a);
       },
       StatusCode::NOT_FOUND, "environment \"env-9\" not found"},
      {"rule exists",
       [&] {
         model::Rule out;
         // The name is taken and no version to replace is given, so the call is refused and the
         // message tells the caller the current version, 3.
         return rules->CreateRule(Ctx().get(), rule("rule known { condition: true }", 0), &out);
       },
       StatusCode::ALREADY_EXISTS, "rule \"known\" already exists at version 3"},
      {"rule replaced at an old version",
       [&] {
         model::Rule out;
         // The caller expects version 2 but the stored rule is at 3. Refusing here keeps a stale
         // client from overwriting a newer rule.
         return rules->CreateRule(Ctx().get(), rule("rule known { condition: true }", 2), &out);
       },
       StatusCode::FAILED_PRECONDITION, "rule \"known\" is at version 3, not 2"},
      {"two rules",
       [&] {
         model::Rule out;
         return rules->CreateRule(Ctx().get(), rule("rule a { condition: true } rule b { condition: true }", 0), &out);
       },
       StatusCode::INVALID_ARGUMENT, "only one YARA rule per request"},
      {"delete unknown rule",
       [&] {
         fe::DeleteRuleRequest r;
         r.set_environment_id("env-1");
         r.set_rule_name("nope");
         google::protobuf::Empty e;
         return rules->DeleteRule(Ctx().get(), r, &e);
       },
       StatusCode::NOT_FOUND, "rule \"nope\" not found"},
      {"delete unknown tag",
       [&] {
         fe::DeleteTagRequest r;
         r.mutable_original_tag()->set_value("v");
         google::protobuf::Empty e;
         return tags->DeleteTag(Ctx().get(), r, &e);
       },
       StatusCode::NOT_FOUND, "tag not found"},
      {"detonate unknown object",
       [&] {
         fe::CreateDetonationRequest r;
         // Has the length of a SHA-256 in hex, but no object is stored, so the lookup fails.
         r.mutable_detonation()->mutable_object_id()->set_sha256(std::string(64, 'a'));
         model::Detonation d;
         return objects->CreateDetonation(Ctx().get(), r, &d);
       },
       StatusCode::NOT_FOUND, "object not found"},
      {"maintenance token on the front-end address",
       [&] {
         fe::GenerateMaintenanceTokenRequest r;
         fe::GenerateMaintenanceTokenResponse t;
         // The Auth service belongs to the web-application address. On the front-end address the
         // same stub finds nothing that serves it.
         return fe::Auth::NewStub(frontend)->GenerateMaintenanceToken(Ctx().get(), r, &t);
       },
       StatusCode::UNIMPLEMENTED, ""},
  };
  for (const auto& c : cases) {
    grpc::Status st = c.call();
    EXPECT_EQ(st.error_code(), c.code) << c.name << ": " << st.error_message();
    // An empty expected message means that the text is not compared, as with the UNIMPLEMENTED
    // case, where only the code matters.
    if (!c.message.empty()) {
      EXPECT_EQ(st.error_message(), c.message) << c.name;
    }
  }
}

// Takes each kind of stored item through its life: create, read back or replace, delete. Most
// steps depend on the one before, so a failed step makes the later ones meaningless and is fatal.
TEST_F(FakePlatformTest, KeepsRulesTagsFiltersAndDetonations) {
  auto rules = fe::Rules::NewStub(frontend);
  fe::CreateRuleRequest create;
  create.set_environment_id("env-1");
  // The modifier before the keyword and the tag after the name check that the fake picks out "r1"
  // alone as the rule's name.
  create.set_rule_definition("private rule r1 : tag { condition: true }");
  create.set_status(model::STATUS_ACTIVE);
  model::Rule r;
  ASSERT_TRUE(rules->CreateRule(Ctx().get(), create, &r).ok());
  EXPECT_EQ(r.rule_id().name(), "r1");
  EXPECT_EQ(r.rule_id().version(), 1);
  // The rule now exists at version 1, so the same request has to name that version. The
  // replacement becomes version 2 and takes the place of the old one instead of standing beside
  // it.
  create.set_replace_version(1);
  ASSERT_TRUE(rules->CreateRule(Ctx().get(), create, &r).ok());
  EXPECT_EQ(r.rule_id().version(), 2);
  fe::DeleteRuleRequest del;
  del.set_environment_id("env-1");
  del.set_rule_name("r1");
  // Names the current version, 2, after the replacement above.
  del.set_delete_version(2);
  google::protobuf::Empty empty;
  ASSERT_TRUE(rules->DeleteRule(Ctx().get(), del, &empty).ok());
  EXPECT_TRUE(fake->Snapshot().rules.empty());

  auto tags = fe::Tags::NewStub(frontend);
  fe::CreateTagRequest tag;
  tag.mutable_tag()->set_key("k");
  tag.mutable_tag()->set_value("v");
  tag.mutable_tag()->mutable_environment_id()->set_id("env-1");
  tag.mutable_tag()->mutable_entity_id()->mutable_asset_id()->set_id("asset-a");
  model::Tag made;
  ASSERT_TRUE(tags->CreateTag(Ctx().get(), tag, &made).ok());
  fe::QueryTagsRequest q;
  // The filter lists two environments though the tag is only in env-1: one match among them is
  // enough.
  q.mutable_filter()->add_environment_id()->set_id("env-1");
  q.mutable_filter()->add_environment_id()->set_id("env-2");
  *q.mutable_filter()->mutable_entity_id() = tag.tag().entity_id();
  fe::QueryTagsResponse found;
  ASSERT_TRUE(tags->QueryTags(Ctx().get(), q, &found).ok());
  ASSERT_EQ(found.tags_size(), 1);
  EXPECT_EQ(found.tags(0).value(), "v");
  // A tag is deleted by giving the original tag itself rather than an id.
  fe::DeleteTagRequest dt;
  *dt.mutable_original_tag() = tag.tag();
  ASSERT_TRUE(tags->DeleteTag(Ctx().get(), dt, &empty).ok());
  EXPECT_TRUE(fake->Snapshot().tags.empty());

  // The filters live on the gRPC intake listener, which has a port of its own, so the fixture's
  // front-end channel cannot be used.
  auto intake = gi::Intake::NewStub(Plaintext(fake->GrpcIntakeAddress()));
  model::CreateFilterRequest cf;
  cf.mutable_env_id()->set_id("env-1");
  cf.set_name("f1");
  cf.set_filter("size > 10");
  model::Filter filter;
  ASSERT_TRUE(intake->CreateFilter(Ctx().get(), cf, &filter).ok());
  // A second create with the same environment and name is refused; it does not overwrite the
  // filter.
  EXPECT_EQ(intake->CreateFilter(Ctx().get(), cf, &filter).error_code(), StatusCode::ALREADY_EXISTS);
  model::ListFiltersRequest lf;
  lf.mutable_env_id()->set_id("env-1");
  model::ListFiltersResponse listed;
  ASSERT_TRUE(intake->ListFilters(Ctx().get(), lf, &listed).ok());
  ASSERT_EQ(listed.filters_size(), 1);
  EXPECT_EQ(listed.filters(0).filter(), "size > 10");
  model::DeleteFilterRequest df;
  df.mutable_env_id()->set_id("env-1");
  df.set_name("f1");
  ASSERT_TRUE(intake->DeleteFilter(Ctx().get(), df, &empty).ok());
  // Deleting is not idempotent: the second attempt reports that the filter is gone.
  EXPECT_EQ(intake->DeleteFilter(Ctx().get(), df, &empty).error_code(), StatusCode::NOT_FOUND);
  EXPECT_EQ(fake->Requests(kCreateFilter)[0].listener, kGrpcIntake);

  StoredObject o = ObjectWithContent("MZ...", {"env-1"});
  fake->Update([&](State& s) { s.objects.push_back(o); });
  auto objects = fe::Objects::NewStub(frontend);
  fe::GetDetonationRequest get;
  // The object is asked for by MD5 here and by SHA-1 when the detonation is made. Both must lead
  // to the same object, which the SHA-256 in each answer confirms.
  get.mutable_object_id()->set_md5(o.meta.md5());
  model::Detonation d;
  // The object exists, but no detonation has been made for it yet, and that alone gives NOT_FOUND.
  EXPECT_EQ(objects->GetDetonation(Ctx().get(), get, &d).error_code(), StatusCode::NOT_FOUND);
  fe::CreateDetonationRequest cd;
  cd.mutable_detonation()->mutable_object_id()->set_sha1(o.meta.sha1());
  ASSERT_TRUE(objects->CreateDetonation(Ctx().get(), cd, &d).ok());
  EXPECT_EQ(d.sha256(), o.meta.sha256());
  ASSERT_TRUE(objects->GetDetonation(Ctx().get(), get, &d).ok());
  EXPECT_EQ(d.sha256(), o.meta.sha256());
}

// A seeded token wins, an environment without one gets a made-up token that then stays the same,
// and an unknown environment is refused. The order of the cases matters: the seeded answer uses no
// number from the counter, so the first made-up token is number 1.
TEST_F(FakePlatformTest, GivesMaintenanceTokensOnTheWebAppAddress) {
  fake->Update([](State& s) { s.maintenance_tokens["env-2"] = "seeded-token"; });
  auto auth = fe::Auth::NewStub(Plaintext(fake->WebAppAddress()));
  struct Case {
    std::string env;
    StatusCode code;
    std::string token;
  } cases[] = {{"env-2", StatusCode::OK, "seeded-token"},
               {"env-1", StatusCode::OK, "maintenance-1"},
               {"env-1", StatusCode::OK, "maintenance-1"},  // the same token again
               {"env-9", StatusCode::NOT_FOUND, ""}};
  for (const auto& c : cases) {
    fe::GenerateMaintenanceTokenRequest req;
    req.mutable_environment_id()->set_id(c.env);
    fe::GenerateMaintenanceTokenResponse resp;
    grpc::Status st = auth->GenerateMaintenanceToken(Ctx().get(), req, &resp);
    EXPECT_EQ(st.error_code(), c.code) << c.env;
    // Also checked for the refused case, where the response stays empty.
    EXPECT_EQ(resp.token(), c.token);
  }
  auto calls = fake->Requests(kGenerateMaintenanceToken);
  // Four calls, with the refused one among them.
  ASSERT_EQ(calls.size(), 4u);
  EXPECT_EQ(calls[0].listener, kWebApp);
  // A client derives the web-application address by dropping "api." from the front-end address, so
  // the address made for that purpose is the real one with the prefix put in front.
  EXPECT_EQ(fake->FrontendAddressForWebApp(), "api." + fake->WebAppAddress());
}

// Reads a whole object and reports how the stream ended. The bytes received before a failure are
// still returned, so that a test can check both what arrived and the final status. `chunks`, when
// given, gets the number of messages read.
std::string Download(FakePlatform& fake, const std::string& sha256, grpc::Status* status,
                     int* chunks = nullptr) {
  auto objects = fe::Objects::NewStub(Plaintext(fake.FrontendAddress()));
  fe::EnvironmentObjectId req;
  req.set_sha256(sha256);
  // Held in a variable because the context must outlive the reader, unlike the one-statement unary
  // calls elsewhere.
  auto ctx = Ctx();
  auto reader = objects->GetObject(ctx.get(), req);
  std::string got;
  fe::ObjectChunk c;
  int n = 0;
  // Read gives false both at a normal end and on an error; only the status from Finish below tells
  // which it was.
  while (reader->Read(&c)) {
    got += c.data();
    ++n;
  }
  *status = reader->Finish();
  if (chunks != nullptr) *chunks = n;
  return got;
}

// Starts a fake of its own because the chunk size is set in the options at start. With 4 bytes to
// a message, the 10-byte content goes out as 4, 4 and 2, which makes three messages.
TEST(FakePlatformObjects, StreamsContentInChunks) {
  Options o;
  o.object_chunk_size = 4;
  auto fake = FakePlatform::Start(o);
  ASSERT_TRUE(fake);
  StoredObject obj = ObjectWithContent("0123456789", {"env-1"});
  (*fake)->Update([&](State& s) {
    s.users["tok"] = UserWithIds("user-1", "org-1");
    s.objects.push_back(obj);
    // An empty object is found and ends with OK after no message at all. Its answer differs from
    // that for an unknown digest only in the status.
    s.objects.push_back(ObjectWithContent("", {"env-1"}));
  });
  struct Case {
    std::string sha256;
    StatusCode code;
    std::string content;
    int chunks;
  } cases[] = {
      {obj.meta.sha256(), StatusCode::OK, "0123456789", 3},
      {HexDigest("sha256", ""), StatusCode::OK, "", 0},
      {std::string(64, 'f'), StatusCode::NOT_FOUND, "", 0},
  };
  for (const auto& c : cases) {
    grpc::Status st;
    // A value that no case expects, so a count that was never written cannot pass for a right one.
    int chunks = -1;
    EXPECT_EQ(Download(**fake, c.sha256, &st, &chunks), c.content) << c.sha256;
    EXPECT_EQ(st.error_code(), c.code);
    EXPECT_EQ(chunks, c.chunks);
  }
}

TEST_F(FakePlatformTest, InjectsFaultsIntoCalls) {
  // Longer than the 100 bytes after which the first stream is cut, so the cut falls inside the
  // content.
  StoredObject obj = ObjectWithContent(std::string(300, 'x'), {"env-1"});
  fake->Update([&](State& s) { s.objects.push_back(obj); });

  // A status twice, then the call is served again.
  fake->AddFault(kQueryAssets, Fault{.code = StatusCode::RESOURCE_EXHAUSTED,
                                     .message = "slow down", .times = 2});
  // The first two calls use up the two times of the status above. The third is served and finds
  // the three assets of env-1.
  for (int i = 0; i < 3; ++i) {
    fe::QueryAssetsRequest req;
    req.mutable_filter()->add_environment_id("env-1");
    fe::QueryAssetsResponse resp;
    grpc::Status st = fe::Query::NewStub(frontend)->QueryAssets(Ctx().get(), req, &resp);
    if (i < 2) {
      EXPECT_EQ(st.error_code(), StatusCode::RESOURCE_EXHAUSTED);
      EXPECT_EQ(st.error_message(), "slow down");
    } else {
      EXPECT_TRUE(st.ok());
      EXPECT_EQ(resp.assets_size(), 3);
    }
  }

  // A delay longer than the caller waits.
  fake->AddFault(kListOrganizations, Fault{.delay = std::chrono::seconds(30)});
  grpc::ClientContext ctx;
  ctx.AddMetadata("authorization", "tok");
  ctx.set_deadline(std::chrono::system_clock::now() + std::chrono::milliseconds(200));
  fe::ListOrganizationsResponse orgs;
  EXPECT_EQ(fe::Organizations::NewStub(frontend)->ListOrganizations(&ctx, {}, &orgs).error_code(),
            StatusCode::DEADLINE_EXCEEDED);

  // A stream cut after some bytes, with and without a status of its own.
  fake->AddFault(kGetObject, Fault{.cut_after_bytes = 100, .times = 1});
  // Queued behind the cut above under the same key. Faults of one key apply in the order added, so
  // the first download meets the 100-byte cut, the second meets this one, and the third finds both
  // used up.
  fake->AddFault(kGetObject, Fault{.code = StatusCode::INTERNAL, .message = "boom",
                                   .cut_after_bytes = 0, .times = 1});
  grpc::Status st;
  EXPECT_EQ(Download(*fake, obj.meta.sha256(), &st), std::string(100, 'x'));
  // The first cut names no status of its own, so the stream ends with the default, UNAVAILABLE and
  // "stream cut".
  EXPECT_EQ(st.error_code(), StatusCode::UNAVAILABLE);
  EXPECT_EQ(st.error_message(), "stream cut");
  // A cut after 0 bytes sends no content: the caller sees only the status.
  EXPECT_EQ(Download(*fake, obj.meta.sha256(), &st), "");
  EXPECT_EQ(st.error_code(), StatusCode::INTERNAL);
  EXPECT_EQ(Download(*fake, obj.meta.sha256(), &st), obj.content);
  EXPECT_TRUE(st.ok());

  // Without `times` a status applies to every request, so the call below can succeed only because
  // the faults were cleared.
  fake->AddFault(kGetUserData, Fault{.code = StatusCode::UNAVAILABLE});
  fake->ClearFaults();
  fe::UserData user;
  EXPECT_TRUE(fe::User::NewStub(frontend)->GetUserData(Ctx().get(), {}, &user).ok());
}

TEST_F(FakePlatformTest, AnswersBareHttp2Status) {
  fake->SetBareHttp2Status(kFrontend, 429);
  fe::UserData user;
  grpc::Status st = fe::User::NewStub(Plaintext(fake->FrontendAddress()))
                        ->GetUserData(Ctx().get(), {}, &user);
  EXPECT_EQ(st.error_code(), StatusCode::UNAVAILABLE);
  EXPECT_NE(st.error_message().find("Received http2 header with status: 429"), std::string::npos)
      << st.error_message();
  EXPECT_TRUE(fake->Requests().empty());  // nothing reached the service

  fake->SetBareHttp2Status(kFrontend, 0);
  EXPECT_TRUE(fe::User::NewStub(Plaintext(fake->FrontendAddress()))
                  ->GetUserData(Ctx().get(), {}, &user)
                  .ok());
}

// Loads one document of each syntax, each into a new fake because seeding adds to what is there.
// The YAML one covers the kinds of item a seed may hold; the JSON one checks that the same keys
// work and that a given field is kept.
TEST(FakePlatformSeed, ReadsYamlAndJsonDocuments) {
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
  // The content has 6 bytes but the document says 99. The mismatch shows which of the two values
  // the stored record takes.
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
  // The escape is resolved by the YAML reader, so the content is six bytes ending in a newline,
  // and the digest is computed from those.
  EXPECT_EQ(s.objects[0].meta.sha256(), HexDigest("sha256", "hello\n"));
  EXPECT_EQ(s.objects[0].meta.size(), 6);
  EXPECT_EQ(s.objects[0].matched_rules, std::vector<std::string>{"rule_a"});
  // The short `environments` list of a seed turns into the first-seen records by which an object
  // belongs to its environments.
  EXPECT_EQ(s.objects[0].meta.environment_first_seen(0).environment_id().id(), "env-1");
  // The length is given because the first byte is NUL; without it the expected string would be
  // empty.
  EXPECT_EQ(s.objects[1].content, std::string("\x00\x01\x02\xff", 4));
  // The id is text in the document and a number in the record.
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
  // Every entry of the seeds directory is loaded, so a seed added there is covered without a
  // change here.
  for (const auto& entry : std::filesystem::directory_iterator(FAKE_PLATFORM_SEEDS_DIR)) {
    std::ifstream in(entry.path());
    std::stringstream text;
    text << in.rdbuf();
    // A new fake for each file, so that one seed cannot lean on what another has loaded.
    auto fake = FakePlatform::Start({});
    ASSERT_TRUE(fake);
    auto st = (*fake)->Seed(text.str());
    // The error may only be read when seeding failed, hence the condition inside the message.
    EXPECT_TRUE(st) << entry.path() << ": " << (st ? "" : st.error().message());
    // A seed without users would leave a front-end on which every call is refused.
    EXPECT_FALSE((*fake)->Snapshot().users.empty()) << entry.path();
  }
}

TEST(FakePlatformSeed, RefusesBadDocumentsWhole) {
  // Each document adds an organisation before its fault; none of it may stay.
  struct Case {
    std::string doc;
    // Only the start of the message. After some of these prefixes comes more detailed text that
    // the test does not pin down.
    std::string error;
  } cases[] = {
      {"organizations: [{name: o}]\ncolour: blue", "seed: unknown key \"colour\""},
      {"organizations: [{name: o}]\nusers: [{id: {id: u}}]", "users[0]: token missing"},
      {"organizations: [{name: o}]\nenvironments: [{nmae: x}]", "environments[0]: "},
      {"organizations: [{name: o}]\nhostnames: [{hostname: x}]", "hostnames[0]: environment missing"},
      {"organizations: [{name: o}]\nusers: {a: b", "seed: "},
      {"[1, 2]", "seed: want a mapping at the top"},
  };
  for (const auto& c : cases) {
    auto fake = FakePlatform::Start({});
    ASSERT_TRUE(fake);
    // Something seeded beforehand, to show that a refused document also leaves the earlier state
    // as it was.
    ASSERT_TRUE((*fake)->Seed("environments: [{name: kept}]\n"));
    auto st = (*fake)->Seed(c.doc);
    ASSERT_FALSE(st) << c.doc;
    EXPECT_TRUE(st.error().message().starts_with(c.error)) << c.doc << ": " << st.error().message();
    State s = (*fake)->Snapshot();
    EXPECT_EQ(s.environments.size(), 1u);
    // Each mapping lists its organisation ahead of the bad part, so an empty list means that the
    // document was not applied up to its error.
    EXPECT_TRUE(s.organizations.empty()) << c.doc;
  }
}

// The HTTP intake, driven as vexlo drives it.
class HttpIntakeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto f = FakePlatform::Start({});
    ASSERT_TRUE(f);
    fake = std::move(*f);
    fake->Update([](State& s) {
      // No user is seeded: the intake knows the client by the asset's upload token in the request,
      // not by an authorization value.
      s.environments.push_back(EnvironmentNamed("env-1", "prod"));
      s.assets.push_back(AssetAt("asset-a", "up-a", "alpha", "env-1", "2024-01-01T00:00:00Z"));
    });
  }

  static std::string UploadRequest(const std::string& asset, const std::string& content,
                                   const std::string& path = "a.bin") {
    // The JSON is put together as plain text, so `asset` and `path` must not hold characters that
    // JSON would need escaped. The size is written as a string, the way proto3 JSON writes 64-bit
    // integers. Digest and size are taken from `content`; the content itself is not sent in this
    // step.
    return R"({"asset":{"id":")" + asset + R"("},"files":[{"expectedAttributes":{"identifiers":[{"sha256":")" +
           HexDigest("sha256", content) + R"("}],"size":")" + std::to_string(content.size()) +
           R"("},"filePath":")" + path + R"(","password":"pw"}]})";
  }

  testing::HttpResult Announce(const std::string& body, const std::string& type = "application/json") {
    return Http({.url = fake->HttpIntakeUrl() + "/v2021.05/upload", .method = "POST",
                 .body = body, .headers = {"Content-Type: " + type}});
  }

  // The single file action of a 200 answer.
  static http::FileAction Action(const testing::HttpResult& r) {
    http::ObjectIntakeResponse resp;
    EXPECT_TRUE(google::protobuf::util::JsonStringToMessage(r.body, &resp).ok()) << r.body;
    EXPECT_EQ(resp.file_actions_size(), 1);
    // The check above does not stop the test, so this avoids indexing into an empty list; the
    // caller gets a default action, and its own checks then fail.
    return resp.file_actions_size() == 1 ? resp.file_actions(0) : http::FileAction{};
  }

  // The form as vexlo writes it: the fields, then the file part.
  static testing::HttpResult Upload(const http::FileAction& a, const std::string& content,
                                    std::vector<std::string> drop = {}) {
    // The boundary must not appear in the content, which holds for the short texts used here.
    const std::string b = std::string(60, 'b');
    std::string form;
    for (const auto& [k, v] : a.fields()) {
      // `drop` names form fields and headers alike; whatever is listed is left out, so that a test
      // can send an incomplete upload.
      if (std::find(drop.begin(), drop.end(), k) != drop.end()) continue;
      form += "--" + b + "\r\nContent-Disposition: form-data; name=\"" + k + "\"\r\n\r\n" + v + "\r\n";
    }
    // The form carries two backslashes in the file name, the quoted form of one, so a correct
    // reader gets dir\a.bin. The file part comes after the fields, and the final boundary ends in
    // two more dashes to close the form.
    form += "--" + b + "\r\nContent-Disposition: form-data; name=\"" + a.file_field() +
            "\"; filename=\"dir\\\\a.bin\"\r\nContent-Type: application/octet-stream\r\n\r\n" +
            content + "\r\n--" + b + "--\r\n";
    std::vector<std::string> headers = {"Content-Type: multipart/form-data; boundary=" + b};
    for (const auto& [k, v] : a.headers())
      if (std::find(drop.begin(), drop.end(), k) == drop.end()) headers.push_back(k + ": " + v);
    // Sent chunked, so the form's length is not announced beforehand in a Content-Length header.
    return Http({.url = a.upload_url(), .method = "POST", .body = form, .headers = headers,
                 .chunked = true});
  }

  std::unique_ptr<FakePlatform> fake;
};

// Follows one file through the whole exchange: the announcement answered with an upload action,
// the form accepted with 204, the object stored and the pending entry gone. It then repeats both
// steps to show that the URL is spent and the content known.
TEST_F(HttpIntakeTest, TakesAnAnnouncedUploadThroughTheSignedUrl) {
  const std::string content = "some file content";
  auto announced = Announce(UploadRequest("up-a", content));
  ASSERT_EQ(announced.status, 200) << announced.body;
  http::FileAction a = Action(announced);
  EXPECT_EQ(a.action(), http::FileAction::UPLOAD);
  EXPECT_EQ(a.method(), http::FileAction::POST);
  EXPECT_EQ(a.file_path(), "a.bin");
  EXPECT_TRUE(a.upload_url().starts_with(fake->HttpIntakeUrl() + "/signed-upload/"));
  // Looks at the raw text because the protobuf parser would also accept a number for the enum or
  // another spelling of the field name; the answer must use the names themselves.
  EXPECT_EQ(nlohmann::json::parse(announced.body)["fileActions"][0]["action"], "UPLOAD");

  auto uploaded = Upload(a, content);
  EXPECT_EQ(uploaded.status, 204) << uploaded.body;
  State s = fake->Snapshot();
  ASSERT_EQ(s.objects.size(), 1u);
  EXPECT_EQ(s.objects[0].content, content);
  EXPECT_EQ(s.objects[0].meta.environment_first_seen(0).environment_id().id(), "env-1");
  ASSERT_EQ(s.uploads.size(), 1u);
  // A single backslash: the escaping done in the form has been undone.
  EXPECT_EQ(s.uploads[0].form_file_name, "dir\\a.bin");
  EXPECT_EQ(s.uploads[0].announced.password, "pw");
  // The request names no format, and the announced upload is then recorded as RAW.
  EXPECT_EQ(s.uploads[0].announced.format, "RAW");
  std::vector<std::string> parts = s.uploads[0].part_names;
  ASSERT_EQ(parts.size(), 3u);
  EXPECT_EQ(parts.back(), "file");  // the fields come in any order, the content last
  // The fields are sent in a map's order, which is not defined, so all parts but the last are
  // sorted before the comparison. The last must stay in place, since its position was just
  // checked.
  std::sort(parts.begin(), parts.end() - 1);
  EXPECT_EQ(parts, (std::vector<std::string>{"key", "policy", "file"}));
  EXPECT_TRUE(s.pending_uploads.empty());

  // Used once only.
  EXPECT_EQ(Upload(a, content).status, 403);
  // Known now.
  EXPECT_EQ(Action(Announce(UploadRequest("up-a", content))).action(),
            http::FileAction::NO_ACTION_ALREADY_EXISTS);

  auto steps = fake->Requests();
  // The announcement, the accepted upload, the refused second upload and the second announcement.
  ASSERT_EQ(steps.size(), 4u);
  EXPECT_EQ(steps[0].method, kUploadStep);
  EXPECT_EQ(steps[0].listener, kHttpIntake);
  EXPECT_EQ(steps[0].Metadata("content-type"), "application/json");
  ASSERT_NE(steps[0].As<http::ObjectIntakeRequest>(), nullptr);
  EXPECT_EQ(steps[0].As<http::ObjectIntakeRequest>()->asset().id(), "up-a");
  EXPECT_EQ(steps[1].method, kSignedUploadStep);
  // The uploaded content goes to the stored objects, so the record of this step keeps no second
  // copy.
  EXPECT_TRUE(steps[1].body.empty());
}

TEST_F(HttpIntakeTest, RefusesBadUploads) {
  const std::string content = "abc";
  fake->Update([&](State& s) {
    model::Filter f;
    f.mutable_env_id()->set_id("env-1");
    // The filter's expression names the digest of the text "excluded", so it affects that one
    // content and none of the other cases.
    f.set_filter("sha256 == \"" + HexDigest("sha256", "excluded") + "\"");
    s.filters.push_back(f);
  });
  // The filter is applied when the file is announced, so the client learns from the action that it
  // need not send the content.
  EXPECT_EQ(Action(Announce(UploadRequest("up-a", "excluded"))).action(),
            http::FileAction::NO_ACTION_EXCLUDED_BY_FILTER);

  struct AnnounceCase {
    std::string body;
    std::string type;
    int status;
    std::string message;
  } announce_cases[] = {
      {UploadRequest("up-x", content), "application/json", 400, "unknown asset \"up-x\""},
      {R"({"asset":{"id":"up-a"}})", "application/json", 400, "the request announces no file"},
      {"", "application/json", 400, "invalid upload request: "},
      {UploadRequest("up-a", content), "text/plain", 415, "Content-Type must be application/json"},
  };
  for (const auto& c : announce_cases) {
    auto r = Announce(c.body, c.type);
    EXPECT_EQ(r.status, c.status) << c.body;
    // Refusals of the upload request are JSON with a "message", unlike those of the signed URL,
    // whose body is compared as plain text further down.
    auto message = nlohmann::json::parse(r.body)["message"].get<std::string>();
    EXPECT_TRUE(message.starts_with(c.message)) << message;
  }

  struct UploadCase {
    std::string name;
    // "abd" has the same length as the announced "abc", so it is the digest and not the size that
    // gives it away.
    std::string content;
    std::vector<std::string> drop;
    std::string error;
  } upload_cases[] = {
      {"other content", "abd", {}, "content does not match the announced sha256 and size"},
      {"missing field", content, {"policy"}, "form field \"policy\" missing or changed"},
      {"missing header", content, {"x-fake-upload-id"}, "missing or changed header x-fake-upload-id"},
  };
  for (const auto& c : upload_cases) {
    // Every case needs an announcement and a URL of its own. The same content can be announced
    // again because no earlier case got it stored.
    http::FileAction a = Action(Announce(UploadRequest("up-a", content)));
    auto r = Upload(a, c.content, c.drop);
    EXPECT_EQ(r.status, 400) << c.name;
    EXPECT_EQ(r.body, c.error) << c.name;
  }
  // Neither the excluded file nor any of the refused uploads may leave an object behind.
  EXPECT_TRUE(fake->Snapshot().objects.empty());
}

TEST_F(HttpIntakeTest, InjectsFaultsIntoHttpSteps) {
  const std::string body = UploadRequest("up-a", "abc");
  struct Case {
    std::string name;
    Fault fault;
    CURLcode code;
    long status;
    std::string header;
  } cases[] = {
      {"429", Fault{.http_status = 429, .http_body = "{\"message\":\"later\"}"}, CURLE_OK, 429, ""},
      {"500", Fault{.http_status = 500}, CURLE_OK, 500, ""},
      {"503", Fault{.http_status = 503}, CURLE_OK, 503, ""},
      {"302", Fault{.http_status = 302, .http_headers = {{"Location", "/elsewhere"}}}, CURLE_OK,
       302, "Location: /elsewhere"},
      {"dropped connection", Fault{.drop_connection = true}, CURLE_GOT_NOTHING, 0, ""},
      {"slow body", Fault{.slow_body_interval = std::chrono::milliseconds(1), .slow_body_piece = 7},
       CURLE_OK, 200, ""},
  };
  for (const auto& c : cases) {
    // A copy, because AddFault takes its argument by value and the table entry is const.
    fake->AddFault(kUploadStep, Fault(c.fault));
    auto r = Announce(body);
    EXPECT_EQ(r.code, c.code) << c.name;
    EXPECT_EQ(r.status, c.status) << c.name;
    if (!c.header.empty()) {
      EXPECT_TRUE(r.HasHeader(c.header)) << c.name;
    }
    if (c.name == "429") {
      EXPECT_EQ(r.body, "{\"message\":\"later\"}");
    }
    if (c.name == "slow body") {
      EXPECT_EQ(Action(r).action(), http::FileAction::UPLOAD);
    }
    // These faults have no limit on their use, so one left in place would still be in force for
    // the next case.
    fake->ClearFaults();
  }

  // Faults that outlast the caller's patience.
  struct Slow {
    std::string name;
    Fault fault;
  } slow[] = {{"delay", Fault{.delay = std::chrono::seconds(30)}},
              {"stalled body", Fault{.stall_body = true}}};
  for (const auto& c : slow) {
    fake->AddFault(kUploadStep, Fault(c.fault));
    auto r = Http({.url = fake->HttpIntakeUrl() + "/v2021.05/upload", .method = "POST",
                   .body = body, .headers = {"Content-Type: application/json"},
                   .timeout_ms = 300});
    EXPECT_EQ(r.code, CURLE_OPERATION_TIMEDOUT) << c.name;
    fake->ClearFaults();
  }
  EXPECT_EQ(fake->Requests(kUploadStep).size(), 8u);  // faulted requests are recorded too
}

// The configured path ends in a slash and the upload path begins with one. The fake must join them
// with a single slash, and must not accept the upload path without the prefix.
TEST(FakePlatformHttpIntakePath, TakesUploadRequestsUnderItsPath) {
  Options o;
  o.http_intake_path = "/intake/";
  auto fake = FakePlatform::Start(o);
  ASSERT_TRUE(fake);
  EXPECT_TRUE((*fake)->HttpIntakeUrl().ends_with("/intake/"));
  struct Case {
    std::string path;
    std::string_view step;
  } cases[] = {{"/intake/v2021.05/upload", kUploadStep}, {"/v2021.05/upload", kOtherHttpStep}};
  std::string url = (*fake)->HttpIntakeUrl();
  // Cuts the path off the end of the URL, leaving scheme, host and port, so that each case can put
  // its own path after it.
  std::string origin = url.substr(0, url.size() - std::string("/intake/").size());
  for (const auto& c : cases) {
    (*fake)->ClearRequests();
    // The answer is ignored: an empty request need not succeed, and the test looks only at which
    // step the path was recorded as.
    Http({.url = origin + c.path, .method = "POST", .body = "{}",
          .headers = {"Content-Type: application/json"}});
    auto got = (*fake)->Requests(c.step);
    ASSERT_EQ(got.size(), 1u) << c.path;
    EXPECT_EQ(got[0].target, c.path);
  }
}

// The connectivity check of a client looks for status 200 and a Via header. Both addresses that
// carry gRPC must also give that answer to an ordinary HTTP request on the same port.
TEST(FakePlatformWeb, ServesTheWebPageWithAViaHeader) {
  auto fake = FakePlatform::Start({});
  ASSERT_TRUE(fake);
  for (const auto& [addr, listener] :
       {std::pair{(*fake)->WebAppAddress(), kWebApp}, std::pair{(*fake)->FrontendAddress(), kFrontend}}) {
    auto r = Http({.url = "http://" + addr + "/generate-auth-token/"});
    EXPECT_EQ(r.status, 200);
    EXPECT_TRUE(r.HasHeader("Via: 1.1 google"));
    auto rec = (*fake)->Requests(kWebPageStep);
    ASSERT_FALSE(rec.empty());
    // Records pile up over the two rounds of the loop, so the newest one is the one that belongs
    // to this round.
    EXPECT_EQ(rec.back().listener, listener);
    EXPECT_EQ(rec.back().target, "/generate-auth-token/");
  }
  // The HTTP intake has no web page, so its root is not found, yet the Via header is there on this
  // answer too.
  auto other = Http({.url = (*fake)->HttpIntakeUrl() + "/"});
  EXPECT_EQ(other.status, 404);
  EXPECT_TRUE(other.HasHeader("Via: 1.1 google"));
}

TEST(FakePlatformTls, ServesTlsAndPlaintextOnTheSamePorts) {
  Options o;
  o.tls = true;
  // Goes into the certificate's subject and issuer in place of the default organisation.
  o.tls_organization = "Google Trust Services (test)";
  auto fake = FakePlatform::Start(o);
  ASSERT_TRUE(fake) << fake.error().message();
  (*fake)->Update([](State& s) { s.users["tok"] = UserWithIds("user-1", "org-1"); });
  ASSERT_TRUE(std::filesystem::exists((*fake)->CertificatePath()));
  EXPECT_TRUE((*fake)->HttpIntakeUrl().starts_with("https://127.0.0.1:"));

  // Both channels use the same address and port; the listener has to tell TLS from plaintext for
  // each connection.
  for (const auto& channel : {testing::Tls((*fake)->FrontendAddress(), (*fake)->CertificatePem()),
                              Plaintext((*fake)->FrontendAddress())}) {
    fe::UserData user;
    grpc::Status st = fe::User::NewStub(channel)->GetUserData(Ctx().get(), {}, &user);
    EXPECT_TRUE(st.ok()) << st.error_message();
  }
  // The certificate is self-signed, so the client has to be given that same certificate as its
  // authority for the check to pass.
  auto verified = Http({.url = "https://" + (*fake)->WebAppAddress() + "/",
                        .ca_file = (*fake)->CertificatePath().string()});
  EXPECT_EQ(verified.code, CURLE_OK);
  EXPECT_EQ(verified.status, 200);
  auto localhost = Http({.url = "https://localhost:" + std::to_string(std::stoi(
                                    (*fake)->WebAppAddress().substr(10))) + "/",
                         .ca_file = (*fake)->CertificatePath().string()});
  EXPECT_EQ(localhost.status, 200) << curl_easy_strerror(localhost.code);
  // Without the certificate as an authority the handshake must fail, which shows that the success
  // above came from real verification.
  auto untrusted = Http({.url = "https://" + (*fake)->WebAppAddress() + "/"});
  EXPECT_EQ(untrusted.code, CURLE_PEER_FAILED_VERIFICATION);

  auto calls = (*fake)->Requests(kGetUserData);
  ASSERT_EQ(calls.size(), 2u);

  // Large bodies both ways through TLS.
  StoredObject big = ObjectWithContent(std::string(5 << 20, 'z'), {"env-1"});
  (*fake)->Update([&](State& s) { s.objects.push_back(big); });
  // The object has 5 MiB, more than gRPC's default limit of 4 MiB for a received message, so it
  // can only arrive as a stream of smaller ones: 80 at the default chunk size of 64 KiB.
  auto objects = fe::Objects::NewStub(testing::Tls((*fake)->FrontendAddress(), (*fake)->CertificatePem()));
  fe::EnvironmentObjectId req;
  req.set_sha256(big.meta.sha256());
  auto ctx = Ctx();
  auto reader = objects->GetObject(ctx.get(), req);
  std::string got;
  for (fe::ObjectChunk c; reader->Read(&c);) got += c.data();
  EXPECT_TRUE(reader->Finish().ok());
  // Compared inside EXPECT_TRUE so that a failure prints the size received and not megabytes of
  // text.
  EXPECT_TRUE(got == big.content) << got.size();
  // 3 MiB go to a path that is not served. The answer is 404, but the record must still hold the
  // whole body, so the fake has to read it to the end.
  std::string body(3 << 20, 'u');
  auto posted = Http({.url = (*fake)->HttpIntakeUrl() + "/elsewhere", .method = "POST", .body = body,
                      .chunked = true, .ca_file = (*fake)->CertificatePath().string()});
  EXPECT_EQ(posted.code, CURLE_OK);
  EXPECT_EQ(posted.status, 404);
  auto other = (*fake)->Requests(kOtherHttpStep);
  ASSERT_EQ(other.size(), 1u);
  EXPECT_TRUE(other[0].tls);
  EXPECT_EQ(other[0].body.size(), body.size());

  // Taken while the fake still runs. With no `cert_dir` given, the directory was made by the fake,
  // which must remove it again when it stops.
  std::filesystem::path dir = (*fake)->CertificatePath().parent_path();
  (*fake)->Stop();
  EXPECT_FALSE(std::filesystem::exists(dir));
}

}  // namespace
}  // namespace vexlo::tests::fake_platform
