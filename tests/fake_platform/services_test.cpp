// The fake's gRPC services, as vexlo calls them: recording, authorization, queries, the
// stored state, the object stream and faults.
#include <gtest/gtest.h>

#include "intake/grpcintake/api/intake.grpc.pb.h"
#include "shared-frontend/webapi/auth.grpc.pb.h"
#include "shared-frontend/webapi/environments.grpc.pb.h"
#include "shared-frontend/webapi/objects.grpc.pb.h"
#include "shared-frontend/webapi/organizations.grpc.pb.h"
#include "shared-frontend/webapi/query.grpc.pb.h"
#include "shared-frontend/webapi/rules.grpc.pb.h"
#include "shared-frontend/webapi/tags.grpc.pb.h"
#include "shared-frontend/webapi/user.grpc.pb.h"
#include "tests/fake_platform/core.h"
#include "tests/fake_platform/fake_platform.h"
#include "tests/fake_platform/test_clients.h"
#include "tolvane/api/v202112/assets.grpc.pb.h"

namespace vexlo::tests::fake_platform {
namespace {

namespace fe = ::dravenlok::corumbel::frontend::api;
namespace pub = ::dravenlok::tolvane::api::v202112;
namespace gi = ::dravenlok::corumbel::intake::grpc::api;
using ::grpc::StatusCode;
using testing::AssetAt;
using testing::Ctx;
using testing::Plaintext;

// The requests as vexlo builds them use fields the schema marks deprecated (environment ids
// as text, the query `filter`, a rule's text environment, a tag's key, the asset's `id`), and
// the fake must keep serving them; these helpers are the only uses, with the deprecation
// warning off for that reason.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
fe::QueryFilter* MutableFilter(fe::QueryAssetsRequest& r) { return r.mutable_filter(); }
// An overload per request type, so that tests fill the filter with the same call whether they
// query assets or objects.
fe::QueryFilter* MutableFilter(fe::QueryObjectsRequest& r) { return r.mutable_filter(); }
const fe::QueryFilter& Filter(const fe::QueryAssetsRequest& r) { return r.filter(); }
// The environment field is repeated, so a second call adds an environment instead of replacing the
// first.
void AddTextEnvironment(fe::QueryFilter* f, const std::string& env) { f->add_environment_id(env); }
// Returns a reference into the filter, so the filter must outlive it, and `i` must be below the
// number of environments in the request.
const std::string& TextEnvironment(const fe::QueryFilter& f, int i) { return f.environment_id(i); }
void SetTextEnvironment(fe::CreateRuleRequest& r, const std::string& env) {
  r.set_environment_id(env);
}
void SetTextEnvironment(fe::DeleteRuleRequest& r, const std::string& env) {
  r.set_environment_id(env);
}
void SetKey(model::Tag* t, const std::string& key) { t->set_key(key); }
// The asset's `id` carries the upload token, not an asset id, which is why this returns an
// UploadToken. CreatesEnvironmentsAndAssetsWithCountedIds checks that it holds the same value as
// `upload_token`.
const model::UploadToken& UploadTokenAsId(const pub::Asset& a) { return a.id(); }
#pragma GCC diagnostic pop

// Starts a fresh fake for each test that uses it, so state, recorded requests and faults don't
// pass from one test to the next. The seed is one user, known by the token that Ctx() sends by
// default, plus two environments and four assets. Tests add what else they need through Update and
// read the result back through Snapshot, Requests or the gRPC stubs.
class FakePlatformTest : public ::testing::Test {
 protected:
  // If the start fails, the assertion leaves SetUp before `f` is dereferenced, and GoogleTest then
  // skips the test body, so tests can use fake_ without checking it for null.
  void SetUp() override {
    auto f = FakePlatform::Start({});
    ASSERT_TRUE(f) << f.error().message();
    fake_ = std::move(*f);
    fake_->Update([](State& s) {
      // The map key is the token that callers send as `authorization`. Without this entry the
      // calls made with Ctx() would be refused as UNAUTHENTICATED.
      s.users["tok"] = UserWithIds("user-1", "org-1");
      s.environments.push_back(EnvironmentNamed("env-1", "prod"));
      s.environments.push_back(EnvironmentNamed("env-2", "dev"));
      // Insertion order and time order differ on purpose: env-1 gets a, b, c, but newest first is
      // b, c, a, so a query that skipped sorting would be noticed. asset-d is the newest of all
      // and sits in env-2, so it would come first if the environment filter let it through.
      s.assets.push_back(AssetAt("asset-a", "up-a", "alpha", "env-1", "2024-01-01T00:00:00Z"));
      s.assets.push_back(AssetAt("asset-b", "up-b", "beta", "env-1", "2024-03-01T00:00:00Z"));
      s.assets.push_back(AssetAt("asset-c", "up-c", "gamma", "env-1", "2024-02-01T00:00:00Z"));
      s.assets.push_back(AssetAt("asset-d", "up-d", "delta", "env-2", "2024-04-01T00:00:00Z"));
    });
    frontend_ = Plaintext(fake_->FrontendAddress());
  }

  // Asks for the assets of env-1, newest first. A `limit` of 0 leaves the page unbounded and an
  // empty `token` starts at the first match; to go on, pass the previous response's
  // next_page_token. The status is checked with EXPECT because ASSERT can't be used in a function
  // that returns a value, so after a failed call the test goes on with whatever the response
  // holds.
  fe::QueryAssetsResponse QueryAssets(const std::string& query, uint32_t limit = 0,
                                      const std::string& token = "") {
    fe::QueryAssetsRequest req;
    fe::QueryFilter* f = MutableFilter(req);
    AddTextEnvironment(f, "env-1");
    f->set_query(query);
    f->set_page_limit(limit);
    f->set_page_token(token);
    req.set_order_direction(fe::DEC);
    fe::QueryAssetsResponse resp;
    grpc::Status st = fe::Query::NewStub(frontend_)->QueryAssets(Ctx().get(), req, &resp);
    EXPECT_TRUE(st.ok()) << st.error_message();
    return resp;
  }

  // Declared before the channel: members are destroyed in reverse order, so the fixture lets go of
  // its channel before the fake goes away.
  std::unique_ptr<FakePlatform> fake_;
  std::shared_ptr<grpc::Channel> frontend_;
};

// Keeps the order of the response, so comparing the result with a list checks the sorting as well
// as the selection.
std::vector<std::string> AssetIds(const fe::QueryAssetsResponse& r) {
  std::vector<std::string> ids;
  for (const auto& a : r.assets()) ids.push_back(a.identifier().id());
  return ids;
}

TEST_F(FakePlatformTest, RecordsEveryRequestWithItsMetadataInOrder) {
  fe::UserData user;
  // A grpc::ClientContext can serve one call only, hence a new Ctx() for each call here and below.
  // The temporary lives until the end of the full expression, which is long enough for a blocking
  // call.
  ASSERT_TRUE(fe::User::NewStub(frontend_)->GetUserData(Ctx().get(), {}, &user).ok());
  QueryAssets("alp");
  fe::ListOrganizationsResponse orgs;
  ASSERT_TRUE(
      fe::Organizations::NewStub(frontend_)->ListOrganizations(Ctx().get(), {}, &orgs).ok());

  std::vector<Request> got = fake_->Requests();
  // Must be fatal: the checks below index got[0] to got[2].
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got[0].method, kGetUserData);
  EXPECT_EQ(got[1].method, kQueryAssets);
  EXPECT_EQ(got[2].method, kListOrganizations);
  for (const auto& r : got) {
    // Ctx() adds the user and organization ids next to the token, and they must match the seeded
    // user. The authority is the address the channel was opened with.
    EXPECT_EQ(r.listener, kFrontend);
    EXPECT_EQ(r.authority, fake_->FrontendAddress());
    EXPECT_EQ(r.Metadata("authorization"), "tok");
    EXPECT_EQ(r.Metadata("user-id"), "user-1");
    EXPECT_EQ(r.Metadata("organization-id"), "org-1");
  }
  // The recorded request is kept as a message that can be read back by type. The null check has to
  // stop the test, since `q` is dereferenced right after it.
  const auto* q = got[1].As<fe::QueryAssetsRequest>();
  ASSERT_NE(q, nullptr);
  EXPECT_EQ(Filter(*q).query(), "alp");
  EXPECT_EQ(TextEnvironment(Filter(*q), 0), "env-1");
  // With a method name, Requests returns just the calls to that method: one of the three made
  // above.
  EXPECT_EQ(fake_->Requests(kQueryAssets).size(), 1u);
  EXPECT_EQ(user.user().id().id(), "user-1");
  EXPECT_EQ(user.user().organization_id().id(), "org-1");

  fake_->ClearRequests();
  EXPECT_TRUE(fake_->Requests().empty());
}

// Both cases end in the same status code, so the message is what tells an absent token from an
// unknown one.
TEST_F(FakePlatformTest, RefusesCallsWithoutAKnownToken) {
  struct Case {
    std::string token;
    std::string message;
  } cases[] = {{"", "missing authorization"}, {"other", "invalid auth token"}};
  for (const auto& c : cases) {
    fe::UserData user;
    grpc::Status st = fe::User::NewStub(frontend_)->GetUserData(Ctx(c.token).get(), {}, &user);
    EXPECT_EQ(st.error_code(), StatusCode::UNAUTHENTICATED) << c.token;
    EXPECT_EQ(st.error_message(), c.message);
  }
  EXPECT_EQ(fake_->Requests(kGetUserData).size(), 2u);  // refused calls are recorded too
}

TEST_F(FakePlatformTest, QueryAssetsFiltersOrdersAndPages) {
  // `token` goes into the request and `next` is expected back. The token is an offset written as
  // text: the sorted matches are b, c, a, so a limit of 2 returns b and c with "2", and sending
  // "2" skips those two and returns a. An empty `next` means there are no further pages. The query
  // matches anywhere in the name, as "mm" does in "gamma".
  struct Case {
    std::string query;
    uint32_t limit;
    std::string token;
    std::vector<std::string> ids;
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

TEST_F(FakePlatformTest, QueriesObjectsRulesAddressesAndHostnames) {
  fake_->Update([](State& s) {
    // The contents have different lengths, 2 and 6 bytes, so a size is enough to identify an
    // object below. Both match rule_a but only the larger matches rule_b. The env-2 object has 9
    // bytes and would head the descending list if the environment were ignored.
    StoredObject small = ObjectWithContent("ab", {"env-1"});
    small.matched_rules = {"rule_a"};
    StoredObject big = ObjectWithContent("abcdef", {"env-1"});
    big.matched_rules = {"rule_a", "rule_b"};
    s.objects = {small, big, ObjectWithContent("elsewhere", {"env-2"})};
    model::Rule r;
    r.mutable_rule_id()->mutable_environment_id()->set_id("env-1");
    r.mutable_rule_id()->set_name("rule_a");
    s.rules = {r};
    model::IpAddress ip;
    ip.set_ip("10.0.0.1");
    // The same address is stored for both environments, so the single result expected below shows
    // that the env-2 entry is left out.
    s.ip_addresses = {{"env-1", ip}, {"env-2", ip}};
    model::Hostname h;
    h.set_hostname("example.com");
    s.hostnames = {{"env-1", h}};
  });
  auto query = fe::Query::NewStub(frontend_);

  struct Case {
    std::string query;
    std::vector<int64_t> sizes;
  } object_cases[] = {
      {"", {6, 2}}, {R"(rule.name == r"rule_b")", {6}}, {R"(rule.name == r"none")", {}}};
  // The smaller object was stored first, so {6, 2} for the empty query depends on the descending
  // size order. The rule_b query leaves only {6}, and a rule name that nothing matched gives an
  // empty list with an OK status, not an error.
  for (const auto& c : object_cases) {
    fe::QueryObjectsRequest req;
    AddTextEnvironment(MutableFilter(req), "env-1");
    MutableFilter(req)->set_query(c.query);
    req.set_order_by(fe::QueryObjectsRequest::RAW_SIZE);
    req.set_order_direction(fe::DEC);
    fe::QueryObjectsResponse resp;
    ASSERT_TRUE(query->QueryObjects(Ctx().get(), req, &resp).ok());
    std::vector<int64_t> sizes;
    for (const auto& o : resp.objects()) sizes.push_back(o.size());
    EXPECT_EQ(sizes, c.sizes) << c.query;
  }

  fe::QueryYaraRulesRequest rules_req;
  AddTextEnvironment(rules_req.mutable_filter(), "env-1");
  fe::QueryYaraRulesResponse rules;
  ASSERT_TRUE(query->QueryYaraRules(Ctx().get(), rules_req, &rules).ok());
  ASSERT_EQ(rules.rules_size(), 1);
  EXPECT_EQ(rules.rules(0).rule_id().name(), "rule_a");

  fe::QueryIPAddressesRequest ip_req;
  AddTextEnvironment(ip_req.mutable_filter(), "env-1");
  fe::QueryIPAddressesResponse ips;
  ASSERT_TRUE(query->QueryIPAddresses(Ctx().get(), ip_req, &ips).ok());
  EXPECT_EQ(ips.ip_addresses_size(), 1);

  fe::QueryHostnamesRequest host_req;
  AddTextEnvironment(host_req.mutable_filter(), "env-1");
  fe::QueryHostnamesResponse hosts;
  ASSERT_TRUE(query->QueryHostnames(Ctx().get(), host_req, &hosts).ok());
  ASSERT_EQ(hosts.hostnames_size(), 1);
  EXPECT_EQ(hosts.hostnames(0).hostname(), "example.com");

  // A request that names no environment is refused; it isn't taken to mean all environments, nor
  // answered with an empty list.
  fe::QueryHostnamesResponse none;
  EXPECT_EQ(query->QueryHostnames(Ctx().get(), {}, &none).error_code(),
            StatusCode::INVALID_ARGUMENT);
}

TEST_F(FakePlatformTest, CreatesEnvironmentsAndAssetsWithCountedIds) {
  // The generated numbers run on across kinds: the environment takes 3, the asset 4 and its upload
  // token 5. The expected ids therefore depend on the order of the creating calls, and another one
  // placed between them would shift the later numbers.
  auto envs = fe::Environments::NewStub(frontend_);
  model::CreateEnvironmentRequest create;
  create.mutable_environment()->set_name("staging");
  model::Environment env;
  ASSERT_TRUE(envs->CreateEnvironment(Ctx().get(), create, &env).ok());
  EXPECT_EQ(env.id().id(), "env-3");  // env-1 and env-2 are taken
  EXPECT_EQ(env.organization_id().id(), "org-1");
  // The fake stamps a fixed time under the default options, not the time of the run, which is why
  // an exact comparison works.
  EXPECT_EQ(env.create_time().seconds(), TimeFromText("2024-01-02T03:04:05Z").seconds());

  model::Environments all;
  ASSERT_TRUE(envs->GetEnvironments(Ctx().get(), {}, &all).ok());
  EXPECT_EQ(all.environments_size(), 3);
  // Two of the three environments fit on the page, and the token is the offset "2", as in the
  // asset query.
  fe::ListEnvironmentsRequest list_req;
  list_req.set_page_size(2);
  fe::ListEnvironmentsResponse page;
  ASSERT_TRUE(envs->ListEnvironments(Ctx().get(), list_req, &page).ok());
  EXPECT_EQ(page.environments_size(), 2);
  EXPECT_EQ(page.next_page_token(), "2");

  pub::CreateAssetRequest asset_req;
  asset_req.mutable_asset()->mutable_environment_id()->set_id("env-3");
  asset_req.mutable_asset()->set_label("laptop");
  pub::Asset asset;
  ASSERT_TRUE(pub::Assets::NewStub(frontend_)->CreateAsset(Ctx().get(), asset_req, &asset).ok());
  // The public API answers with a resource name, the id behind an "assets/" prefix, and keeps the
  // caller's text in `label`. In the stored asset that same text is the name, as the snapshot
  // below shows.
  EXPECT_EQ(asset.name(), "assets/asset-4");
  EXPECT_EQ(asset.label(), "laptop");
  EXPECT_EQ(UploadTokenAsId(asset).id(), "upload-token-5");
  EXPECT_EQ(asset.upload_token().id(), "upload-token-5");
  // Four seeded assets plus the new one make five. New assets are appended, so back() is the one
  // just created.
  State s = fake_->Snapshot();
  ASSERT_EQ(s.assets.size(), 5u);
  EXPECT_EQ(s.assets.back().name(), "laptop");
  EXPECT_EQ(s.assets.back().token().id(), "upload-token-5");
}

// A table of calls that must fail, each with its exact code and, where given, its message. The
// stored rule at version 3 is what the two version cases run into.
TEST_F(FakePlatformTest, RefusesWhatThePlatformWouldRefuse) {
  fake_->Update([](State& s) {
    model::Rule r;
    r.mutable_rule_id()->mutable_environment_id()->set_id("env-1");
    r.mutable_rule_id()->set_name("known");
    r.mutable_rule_id()->set_version(3);
    s.rules = {r};
  });
  // Builds a CreateRule request for env-1. A `replace` of 0 asks for a new rule; another value
  // names the version the caller believes it is replacing.
  auto rule = [](std::string text, int64_t replace) {
    fe::CreateRuleRequest r;
    SetTextEnvironment(r, "env-1");
    r.set_rule_definition(std::move(text));
    r.set_replace_version(replace);
    return r;
  };
  // The call is held as a std::function so that requests of different types and services fit in
  // one table. Nothing is sent until the loop at the end of the test runs it.
  struct Case {
    std::string name;
    std::function<grpc::Status()> call;
    StatusCode code;
    std::string message;
  };
  // The lambdas below capture these stubs by reference, so the stubs must be declared before the
  // table and stay in scope until the loop has finished.
  auto rules = fe::Rules::NewStub(frontend_);
  auto tags = fe::Tags::NewStub(frontend_);
  auto objects = fe::Objects::NewStub(frontend_);
  std::vector<Case> cases = {
      {"asset in unknown environment",
       [&] {
         pub::CreateAssetRequest r;
         r.mutable_asset()->mutable_environment_id()->set_id("env-9");
         r.mutable_asset()->set_label("x");
         pub::Asset a;
         return pub::Assets::NewStub(frontend_)->CreateAsset(Ctx().get(), r, &a);
       },
       StatusCode::NOT_FOUND, "environment \"env-9\" not found"},
      {"rule exists",
       [&] {
         model::Rule out;
         // The name isn't a field of the request: the fake reads "known" out of the rule text and
         // finds it stored in the same environment.
         return rules->CreateRule(Ctx().get(), rule("rule known { condition: true }", 0), &out);
       },
       StatusCode::ALREADY_EXISTS, "rule \"known\" already exists at version 3"},
      {"rule replaced at an old version",
       [&] {
         model::Rule out;
         // A replacement must name the current version. The caller says 2 while 3 is stored, so it
         // is turned down instead of overwriting a newer rule.
         return rules->CreateRule(Ctx().get(), rule("rule known { condition: true }", 2), &out);
       },
       StatusCode::FAILED_PRECONDITION, "rule \"known\" is at version 3, not 2"},
      {"two rules",
       [&] {
         model::Rule out;
         return rules->CreateRule(
             Ctx().get(), rule("rule a { condition: true } rule b { condition: true }", 0), &out);
       },
       StatusCode::INVALID_ARGUMENT, "only one YARA rule per request"},
      {"delete unknown rule",
       [&] {
         fe::DeleteRuleRequest r;
         SetTextEnvironment(r, "env-1");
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
         // 64 hex digits have the length of a real SHA-256, so the refusal is about an object that
         // isn't stored, not about a malformed id.
         r.mutable_detonation()->mutable_object_id()->set_sha256(std::string(64, 'a'));
         model::Detonation d;
         return objects->CreateDetonation(Ctx().get(), r, &d);
       },
       StatusCode::NOT_FOUND, "object not found"},
      {"maintenance token on the front-end address",
       [&] {
         // The front-end listener doesn't serve this method; the same call works on the web app
         // address in GivesMaintenanceTokensOnTheWebAppAddress.
         fe::GenerateMaintenanceTokenRequest r;
         fe::GenerateMaintenanceTokenResponse t;
         return fe::Auth::NewStub(frontend_)->GenerateMaintenanceToken(Ctx().get(), r, &t);
       },
       StatusCode::UNIMPLEMENTED, ""},
  };
  for (const auto& c : cases) {
    grpc::Status st = c.call();
    EXPECT_EQ(st.error_code(), c.code) << c.name << ": " << st.error_message();
    // An empty message in the table means that only the status code is compared.
    if (!c.message.empty()) {
      EXPECT_EQ(st.error_message(), c.message) << c.name;
    }
  }
}

// Takes each kind of stored item through its life: create, read back or replace, and delete, with
// the snapshot or a repeated call showing that the change took effect.
TEST_F(FakePlatformTest, KeepsRulesTagsFiltersAndDetonations) {
  auto rules = fe::Rules::NewStub(frontend_);
  fe::CreateRuleRequest create;
  SetTextEnvironment(create, "env-1");
  // The modifier before `rule` and the tag after the colon are there to test the reading of the
  // name, which must still come out as "r1".
  create.set_rule_definition("private rule r1 : tag { condition: true }");
  create.set_status(model::STATUS_ACTIVE);
  model::Rule r;
  ASSERT_TRUE(rules->CreateRule(Ctx().get(), create, &r).ok());
  EXPECT_EQ(r.rule_id().name(), "r1");
  EXPECT_EQ(r.rule_id().version(), 1);
  // The same request is sent again, now naming version 1 as the one to replace. That is the stored
  // version, so the rule moves on to version 2.
  create.set_replace_version(1);
  ASSERT_TRUE(rules->CreateRule(Ctx().get(), create, &r).ok());
  EXPECT_EQ(r.rule_id().version(), 2);
  fe::DeleteRuleRequest del;
  SetTextEnvironment(del, "env-1");
  del.set_rule_name("r1");
  // Deletes at the current version. The empty rule list afterwards also shows that the replacement
  // left no copy of version 1 behind.
  del.set_delete_version(2);
  google::protobuf::Empty empty;
  ASSERT_TRUE(rules->DeleteRule(Ctx().get(), del, &empty).ok());
  EXPECT_TRUE(fake_->Snapshot().rules.empty());

  auto tags = fe::Tags::NewStub(frontend_);
  fe::CreateTagRequest tag;
  SetKey(tag.mutable_tag(), "k");
  tag.mutable_tag()->set_value("v");
  tag.mutable_tag()->mutable_environment_id()->set_id("env-1");
  tag.mutable_tag()->mutable_entity_id()->mutable_asset_id()->set_id("asset-a");
  model::Tag made;
  ASSERT_TRUE(tags->CreateTag(Ctx().get(), tag, &made).ok());
  fe::QueryTagsRequest q;
  // The tag belongs to env-1 only, so finding it with both environments in the filter shows that
  // one matching environment is enough. The entity must match as well.
  q.mutable_filter()->add_environment_id()->set_id("env-1");
  q.mutable_filter()->add_environment_id()->set_id("env-2");
  *q.mutable_filter()->mutable_entity_id() = tag.tag().entity_id();
  fe::QueryTagsResponse found;
  ASSERT_TRUE(tags->QueryTags(Ctx().get(), q, &found).ok());
  ASSERT_EQ(found.tags_size(), 1);
  EXPECT_EQ(found.tags(0).value(), "v");
  // The request has no tag id to go by; the tag to delete is given as a copy of the one that was
  // created.
  fe::DeleteTagRequest dt;
  *dt.mutable_original_tag() = tag.tag();
  ASSERT_TRUE(tags->DeleteTag(Ctx().get(), dt, &empty).ok());
  EXPECT_TRUE(fake_->Snapshot().tags.empty());

  // Filters are served on a listener of their own, so this needs a separate channel, but the same
  // token is accepted there.
  auto intake = gi::Intake::NewStub(Plaintext(fake_->GrpcIntakeAddress()));
  model::CreateFilterRequest cf;
  cf.mutable_env_id()->set_id("env-1");
  cf.set_name("f1");
  cf.set_filter("size > 10");
  model::Filter filter;
  ASSERT_TRUE(intake->CreateFilter(Ctx().get(), cf, &filter).ok());
  // A filter name can be used once per environment. The repeated create is refused, and the
  // listing below still holds a single filter.
  EXPECT_EQ(intake->CreateFilter(Ctx().get(), cf, &filter).error_code(),
            StatusCode::ALREADY_EXISTS);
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
  // Deleting twice isn't treated as success: the second call reports that the filter is gone.
  EXPECT_EQ(intake->DeleteFilter(Ctx().get(), df, &empty).error_code(), StatusCode::NOT_FOUND);
  // The refused second create is recorded too, so index 0 picks the first of two records.
  EXPECT_EQ(fake_->Requests(kCreateFilter)[0].listener, kGrpcIntake);

  StoredObject o = ObjectWithContent("MZ...", {"env-1"});
  fake_->Update([&](State& s) { s.objects.push_back(o); });
  auto objects = fe::Objects::NewStub(frontend_);
  fe::GetDetonationRequest get;
  // The three hashes are interchangeable as a key: the detonation is created by SHA-1, looked up
  // by MD5, and both answers carry the SHA-256 of the stored object.
  get.mutable_object_id()->set_md5(o.meta.md5());
  model::Detonation d;
  // The object is stored by now, so NOT_FOUND here means that it has no detonation yet.
  EXPECT_EQ(objects->GetDetonation(Ctx().get(), get, &d).error_code(), StatusCode::NOT_FOUND);
  fe::CreateDetonationRequest cd;
  cd.mutable_detonation()->mutable_object_id()->set_sha1(o.meta.sha1());
  ASSERT_TRUE(objects->CreateDetonation(Ctx().get(), cd, &d).ok());
  EXPECT_EQ(d.sha256(), o.meta.sha256());
  ASSERT_TRUE(objects->GetDetonation(Ctx().get(), get, &d).ok());
  EXPECT_EQ(d.sha256(), o.meta.sha256());
}

TEST_F(FakePlatformTest, GivesMaintenanceTokensOnTheWebAppAddress) {
  // A token placed in the state is handed out as it is. For env-1, which has none, the fake makes
  // one and keeps it.
  fake_->Update([](State& s) { s.maintenance_tokens["env-2"] = "seeded-token"; });
  auto auth = fe::Auth::NewStub(Plaintext(fake_->WebAppAddress()));
  struct Case {
    std::string env;
    StatusCode code;
    std::string token;
  } cases[] = {{"env-2", StatusCode::OK, "seeded-token"},
               {"env-1", StatusCode::OK, "maintenance-1"},
               {"env-1", StatusCode::OK, "maintenance-1"},  // the same token again
               {"env-9", StatusCode::NOT_FOUND, ""}};
  // The cases depend on their order: the second creates the token for env-1 and the third must get
  // that same one back. For the unknown environment the call fails, the response stays empty, and
  // its token compares equal to "".
  for (const auto& c : cases) {
    fe::GenerateMaintenanceTokenRequest req;
    req.mutable_environment_id()->set_id(c.env);
    fe::GenerateMaintenanceTokenResponse resp;
    grpc::Status st = auth->GenerateMaintenanceToken(Ctx().get(), req, &resp);
    EXPECT_EQ(st.error_code(), c.code) << c.env;
    EXPECT_EQ(resp.token(), c.token);
  }
  auto calls = fake_->Requests(kGenerateMaintenanceToken);
  // The failed call for env-9 counts as well, which makes four.
  ASSERT_EQ(calls.size(), 4u);
  EXPECT_EQ(calls[0].listener, kWebApp);
  EXPECT_EQ(fake_->FrontendAddressForWebApp(), "api." + fake_->WebAppAddress());
}

// Reads an object's stream to its end and returns the bytes received, even when the call then
// fails, so that a test can compare what arrived before a cut. `status` is required; `chunks` may
// be null when the number of messages doesn't matter.
std::string Download(FakePlatform& fake, const std::string& sha256, grpc::Status* status,
                     int* chunks = nullptr) {
  auto objects = fe::Objects::NewStub(Plaintext(fake.FrontendAddress()));
  fe::EnvironmentObjectId req;
  req.set_sha256(sha256);
  // Held in a variable, unlike in the unary calls, because the context must outlive the reader
  // that uses it.
  auto ctx = Ctx();
  auto reader = objects->GetObject(ctx.get(), req);
  std::string got;
  fe::ObjectChunk c;
  int n = 0;
  // Read returns false both at the normal end and after an error. Only Finish, called once the
  // stream is drained, tells the two apart.
  while (reader->Read(&c)) {
    got += c.data();
    ++n;
  }
  *status = reader->Finish();
  if (chunks != nullptr) *chunks = n;
  return got;
}

// Doesn't use the fixture, because the chunk size has to be set before the fake starts and the
// fixture starts it with default options. The user must therefore be seeded here.
TEST(FakePlatformObjects, StreamsContentInChunks) {
  Options o;
  // Ten bytes in chunks of 4 travel as 4 + 4 + 2, hence the three chunks expected below.
  o.object_chunk_size = 4;
  auto fake = FakePlatform::Start(o);
  ASSERT_TRUE(fake);
  StoredObject obj = ObjectWithContent("0123456789", {"env-1"});
  (*fake)->Update([&](State& s) {
    s.users["tok"] = UserWithIds("user-1", "org-1");
    s.objects.push_back(obj);
    s.objects.push_back(ObjectWithContent("", {"env-1"}));
  });
  // An empty object and an unknown one both deliver no chunks and no bytes; only the status tells
  // them apart.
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
    int chunks = -1;
    // Download must run first, since it fills `st` and `chunks` for the two checks that follow.
    EXPECT_EQ(Download(**fake, c.sha256, &st, &chunks), c.content) << c.sha256;
    EXPECT_EQ(st.error_code(), c.code);
    EXPECT_EQ(chunks, c.chunks);
  }
}

TEST_F(FakePlatformTest, InjectsFaultsIntoCalls) {
  // Longer than the 100-byte cut used below, so a shortened download can't be mistaken for a whole
  // one.
  StoredObject obj = ObjectWithContent(std::string(300, 'x'), {"env-1"});
  fake_->Update([&](State& s) { s.objects.push_back(obj); });

  // A status twice, then the call is served again.
  fake_->AddFault(
      kQueryAssets,
      Fault{.code = StatusCode::RESOURCE_EXHAUSTED, .message = "slow down", .times = 2});
  // The first two calls use up the fault's count of 2. The third reaches the stored state again
  // and returns the three assets of env-1.
  for (int i = 0; i < 3; ++i) {
    fe::QueryAssetsRequest req;
    AddTextEnvironment(MutableFilter(req), "env-1");
    fe::QueryAssetsResponse resp;
    grpc::Status st = fe::Query::NewStub(frontend_)->QueryAssets(Ctx().get(), req, &resp);
    if (i < 2) {
      EXPECT_EQ(st.error_code(), StatusCode::RESOURCE_EXHAUSTED);
      EXPECT_EQ(st.error_message(), "slow down");
    } else {
      EXPECT_TRUE(st.ok());
      EXPECT_EQ(resp.assets_size(), 3);
    }
  }

  // A delay longer than the caller waits.
  fake_->AddFault(kListOrganizations, Fault{.delivery = {.delay = std::chrono::seconds(30)}});
  // Built by hand to carry a deadline. At 200 ms it passes long before the 30-second delay ends,
  // so the client gives up by itself and the test stays short.
  grpc::ClientContext ctx;
  ctx.AddMetadata("authorization", "tok");
  ctx.set_deadline(std::chrono::system_clock::now() + std::chrono::milliseconds(200));
  fe::ListOrganizationsResponse orgs;
  EXPECT_EQ(fe::Organizations::NewStub(frontend_)->ListOrganizations(&ctx, {}, &orgs).error_code(),
            StatusCode::DEADLINE_EXCEEDED);

  // A stream cut after some bytes, with and without a status of its own.
  fake_->AddFault(kGetObject, Fault{.cut_after_bytes = 100, .times = 1});
  // Both faults wait on the same method and are used up in the order they were added, one download
  // each: the first stops after 100 bytes, the second before any byte, and the third download is
  // whole.
  fake_->AddFault(
      kGetObject,
      Fault{.code = StatusCode::INTERNAL, .message = "boom", .cut_after_bytes = 0, .times = 1});
  grpc::Status st;
  EXPECT_EQ(Download(*fake_, obj.meta.sha256(), &st), std::string(100, 'x'));
  // A cut without a code of its own ends with UNAVAILABLE and "stream cut"; the second fault sets
  // a code, and INTERNAL is reported instead.
  EXPECT_EQ(st.error_code(), StatusCode::UNAVAILABLE);
  EXPECT_EQ(st.error_message(), "stream cut");
  EXPECT_EQ(Download(*fake_, obj.meta.sha256(), &st), "");
  EXPECT_EQ(st.error_code(), StatusCode::INTERNAL);
  EXPECT_EQ(Download(*fake_, obj.meta.sha256(), &st), obj.content);
  EXPECT_TRUE(st.ok());

  // The fault is cleared before any call can meet it, so the request below must succeed.
  fake_->AddFault(kGetUserData, Fault{.code = StatusCode::UNAVAILABLE});
  fake_->ClearFaults();
  fe::UserData user;
  EXPECT_TRUE(fe::User::NewStub(frontend_)->GetUserData(Ctx().get(), {}, &user).ok());
}

TEST_F(FakePlatformTest, AnswersBareHttp2Status) {
  // The listener now answers with a plain HTTP status and no gRPC status, so the client library
  // has to derive one: it maps 429 to UNAVAILABLE.
  fake_->SetHttp2Answer(kFrontend, {.status = 429});
  fe::UserData user;
  grpc::Status st =
      fe::User::NewStub(Plaintext(fake_->FrontendAddress()))->GetUserData(Ctx().get(), {}, &user);
  EXPECT_EQ(st.error_code(), StatusCode::UNAVAILABLE);
  // Searches for a part of the message, because the text comes from the gRPC library and may hold
  // more than this.
  EXPECT_NE(st.error_message().find("Received http2 header with status: 429"), std::string::npos)
      << st.error_message();
  EXPECT_TRUE(fake_->Requests().empty());  // nothing reached the service

  // A default answer switches the override off, and the listener serves gRPC calls again without a
  // restart.
  fake_->SetHttp2Answer(kFrontend, {});
  EXPECT_TRUE(fe::User::NewStub(Plaintext(fake_->FrontendAddress()))
                  ->GetUserData(Ctx().get(), {}, &user)
                  .ok());
}

}  // namespace
}  // namespace vexlo::tests::fake_platform
