// The fake's gRPC services: the calls that vexlo makes, over the state of the core.
//
// Every call is recorded, then meets its fault (if any), then must name a known user in
// "authorization". The query text's meaning is the fake's own: empty lists everything of the
// environment, `rule.name == r"NAME"` lists the objects that rule NAME matches, and any other
// text keeps the items whose main text (name, hash, address) contains it.
#include <google/protobuf/util/message_differencer.h>

#include <algorithm>
#include <charconv>
#include <expected>
#include <regex>
#include <set>

#include "base/text/strutils/strutils.h"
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
#include "tolvane/api/v202112/assets.grpc.pb.h"

namespace vexlo::tests::fake_platform {
namespace {

namespace fe = ::dravenlok::corumbel::frontend::api;
namespace pub = ::dravenlok::tolvane::api::v202112;
namespace gi = ::dravenlok::corumbel::intake::grpc::api;
using google::protobuf::Empty;
using google::protobuf::util::MessageDifferencer;
using ::grpc::ServerContext;
using ::grpc::Status;
using ::grpc::StatusCode;

// Answers vexlo's gRPC calls from the State held in Core, with one handler class for each gRPC
// service. A handler gives its request to Begin, which returns the calling user or the status to
// answer with; it then checks the request where needed, locks core.mu and reads or changes the
// state. QueryService filters by environment and text and pages through Paginate. New ids come
// from NewId and times from State::now. Handlers hold nothing but a reference to the Core, so a
// change made through one service shows in the others. MakeServices groups them by listener.
std::string Str(::grpc::string_ref s) { return std::string(s.data(), s.size()); }

using base::text::Lower;

// Records the call, applies its fault and checks the caller. On success: the caller and the
// fault that is left for the handler (a stream cut).
std::expected<model::User, Status> Begin(Core& core, ServerContext* ctx, std::string_view listener,
                                         std::string_view method,
                                         const google::protobuf::Message& request,
                                         std::optional<Fault>* fault_out = nullptr) {
  // The record is filled in before any check, so a call that a fault or a bad token ends further
  // down has still been handed to Enter.
  Request r;
  r.listener = std::string(listener);
  r.method = std::string(method);
  r.authority = Str(ctx->ExperimentalGetAuthority());
  for (const auto& [k, v] : ctx->client_metadata()) r.metadata.emplace_back(Str(k), Str(v));
  // gRPC owns the request and drops it after the call, so the record gets its own copy. New()
  // makes a message of the same concrete type, which lets this one function serve every request
  // type.
  std::shared_ptr<google::protobuf::Message> copy(request.New());
  copy->CopyFrom(request);
  r.message = std::move(copy);
  // Has to be read here: r is moved into Enter below and must not be used after that.
  std::string token = r.Metadata("authorization");

  core.SettleDigests();
  std::optional<Fault> fault = core.Enter(std::move(r));
  if (fault) {
    // Both waits run before core.mu is taken in this function, so a delayed or held call does not
    // keep other calls from the state. A false result from either is answered as a cancelled call.
    if (fault->delivery.delay.count() > 0 && !core.Sleep(fault->delivery.delay, ctx))
      return std::unexpected(Status(StatusCode::CANCELLED, "call cancelled"));
    if (fault->hold_together > 0 &&
        !core.HoldTogether(std::string(method), fault->hold_together, ctx))
      return std::unexpected(Status(StatusCode::CANCELLED, "call cancelled"));
    // A cut or raw-message fault passes through even with an error code, because the handler must
    // send its messages first and uses the code to end the stream.
    if (fault->code != StatusCode::OK && !fault->cut_after_bytes && !fault->raw_messages)
      return std::unexpected(Status(fault->code, fault->message));
  }
  // A fault that returned above hides a missing or unknown token. A fault left for the handler
  // does not: the caller must be known before the handler gets to act on it.
  if (token.empty())
    return std::unexpected(Status(StatusCode::UNAUTHENTICATED, "missing authorization"));
  // Taken here and released on return, so handlers call Begin before they lock core.mu themselves.
  // The user is returned as a copy because the entry in the map is unprotected once the lock is
  // gone.
  std::lock_guard lock(core.mu);
  auto user = core.state.users.find(token);
  if (user == core.state.users.end())
    return std::unexpected(Status(StatusCode::UNAUTHENTICATED, "invalid auth token"));
  // Handlers that pass a pointer act on what is left: StreamObject on cuts and raw messages,
  // QueryYaraRules on a replaced page token.
  if (fault_out != nullptr) *fault_out = std::move(fault);
  return user->second;
}

// The environment ids of a request: its deprecated text list and its successor.
template <class Texts, class Ids>
std::set<std::string> EnvIds(const Texts& texts, const Ids& ids) {
  // The union of both lists, with duplicates collapsed: texts {env-1} and ids {env-1, env-2} give
  // two entries. What an empty set means is up to the caller: QueryService refuses it, while
  // GetEnvironments and StreamObject take it as no restriction.
  std::set<std::string> out(texts.begin(), texts.end());
  for (const auto& id : ids) out.insert(id.id());
  return out;
}

// vexlo sends request fields that the schema marks deprecated (environment ids as text, the
// query `filter`, a rule's text environment, a tag's key) and reads the asset's `id`, so the
// fake keeps serving them next to their successors. These are their only uses, with the
// deprecation warning off for that reason.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
std::set<std::string> EnvIdsOf(const fe::QueryFilter& f) {
  return EnvIds(f.environment_id(), f.environment_ids());
}
std::set<std::string> EnvIdsOf(const fe::AssetQueryFilter& f) {
  return EnvIds(f.environment_id(), f.environment_ids());
}
std::set<std::string> EnvIdsOf(const fe::GetEnvironmentsRequest& r) {
  return EnvIds(r.environment_ids(), r.env_ids());
}
std::set<std::string> EnvIdsOf(const fe::EnvironmentObjectId& r) {
  return EnvIds(r.environment_id(), r.env_ids());
}
std::set<std::string> ObjectEnvIdsOf(const fe::QueryObjectsRequest& r) {
  return EnvIds(r.object_environment_ids(), r.object_env_ids());
}
const fe::QueryFilter& FilterOf(const fe::QueryAssetsRequest& r) { return r.filter(); }
const fe::QueryFilter& FilterOf(const fe::QueryObjectsRequest& r) { return r.filter(); }
std::string RuleEnvironment(const fe::CreateRuleRequest& r) {
  // The text id wins when both are given; env_id counts only if the text is empty. The result is
  // empty when neither is set, which CreateRule refuses.
  return !r.environment_id().empty() ? r.environment_id() : r.env_id().id();
}
std::string RuleEnvironment(const fe::DeleteRuleRequest& r) {
  return !r.environment_id().empty() ? r.environment_id() : r.env_id().id();
}
const std::string& TagKey(const model::Tag& t) { return t.key(); }
// In this answer `id` carries the upload token, not the id of the asset; CreateAsset puts that one
// in public_id.
void SetUploadTokenAsId(pub::Asset* a, const std::string& token) { a->mutable_id()->set_id(token); }
#pragma GCC diagnostic pop

// A case-sensitive substring test that needs only one of the texts to contain the query: "lap"
// finds an asset named "laptop", "Lap" does not.
bool Matches(std::string_view query, std::initializer_list<std::string_view> texts) {
  if (query.empty()) return true;
  for (auto t : texts)
    if (t.find(query) != std::string_view::npos) return true;
  return false;
}

bool Before(const google::protobuf::Timestamp& a, const google::protobuf::Timestamp& b) {
  // Nanos decide only between equal seconds, so 5s+900ns comes before 6s+0ns.
  return a.seconds() != b.seconds() ? a.seconds() < b.seconds() : a.nanos() < b.nanos();
}

// One page of `total` items: the items [begin, end) and the token of the next page.
struct Page {
  size_t begin = 0;
  size_t end = 0;
  std::string next;
};

// A page token is the decimal index of the first item of the page, so it has meaning only for the
// same query over an unchanged list. With 5 items and limit 2, an empty token gives [0,2) and next
// "2", "2" gives [2,4) and next "4", and "4" gives [4,5) and an empty next, which ends the
// listing.
std::expected<Page, Status> Paginate(size_t total, const std::string& token, uint64_t limit,
                                     int default_size) {
  Page p;
  if (!token.empty()) {
    auto [ptr, ec] = std::from_chars(token.data(), token.data() + token.size(), p.begin);
    // The whole token must be a number that fits: "2x" stops before the end of the text, and "-1"
    // or a number too large for size_t sets ec.
    if (ec != std::errc() || ptr != token.data() + token.size())
      return std::unexpected(Status(StatusCode::INVALID_ARGUMENT, "invalid page token"));
  }
  // A start past the end, as when items were deleted between two pages, becomes an empty last
  // page. The clamp also keeps begin from exceeding end.
  p.begin = std::min(p.begin, total);
  // Limit 0 means the default size, raised to at least 1. A page size of 0 would hand out a next
  // token equal to the current one, and a client following it would make no progress.
  size_t n = limit > 0 ? limit : static_cast<size_t>(std::max(default_size, 1));
  p.end = std::min(total, p.begin + n);
  if (p.end < total) p.next = std::to_string(p.end);
  return p;
}

// An object belongs to the environments listed in its first-seen entries, so one without entries
// is found in none.
bool InEnvironments(const model::Object& o, const std::set<std::string>& envs) {
  for (const auto& e : o.environment_first_seen())
    if (envs.contains(e.environment_id().id())) return true;
  return false;
}

// The result points into s.environments: use it under core.mu and before anything is added to that
// vector. Null means no environment has the id.
const model::Environment* FindEnvironment(const State& s, const std::string& id) {
  for (const auto& e : s.environments)
    if (e.id().id() == id) return &e;
  return nullptr;
}

// Needs core.mu.
StoredObject* FindObject(Core& core, const model::ObjectId& id) {
  return core.index.Object(core.state, id);
}

// Appends " not found" to its argument, so callers pass just the name of the thing: "tag" becomes
// "tag not found". Invalid sends its text as given.
Status NotFound(std::string what) { return Status(StatusCode::NOT_FOUND, what + " not found"); }
Status Invalid(std::string what) { return Status(StatusCode::INVALID_ARGUMENT, std::move(what)); }

class UserService final : public fe::User::Service {
 public:
  explicit UserService(Core& core) : core_(core) {}
  Status GetUserData(ServerContext* ctx, const Empty* req, fe::UserData* resp) override {
    auto user = Begin(core_, ctx, kFrontend, kGetUserData, *req);
    if (!user) return user.error();
    std::lock_guard lock(core_.mu);
    *resp->mutable_user() = *user;
    // Environments and organizations are returned in full, not narrowed to those of the calling
    // user.
    for (const auto& e : core_.state.environments)
      *resp->mutable_environments()->add_environments() = e;
    for (const auto& o : core_.state.organizations)
      *resp->mutable_organizations()->add_organizations() = o;
    return Status::OK;
  }

 private:
  Core& core_;
};

// Served on the web-application address only.
class AuthService final : public fe::Auth::Service {
 public:
  explicit AuthService(Core& core) : core_(core) {}
  Status GenerateMaintenanceToken(ServerContext* ctx,
                                  const fe::GenerateMaintenanceTokenRequest* req,
                                  fe::GenerateMaintenanceTokenResponse* resp) override {
    auto user = Begin(core_, ctx, kWebApp, kGenerateMaintenanceToken, *req);
    if (!user) return user.error();
    std::lock_guard lock(core_.mu);
    State& s = core_.state;
    const std::string& env = req->environment_id().id();
    if (FindEnvironment(s, env) == nullptr) return NotFound("environment \"" + env + "\"");
    // The token is made on the first request for an environment and kept in the state, so later
    // requests get the same one. A token that came with a seed is found here and returned
    // unchanged.
    auto it = s.maintenance_tokens.find(env);
    if (it == s.maintenance_tokens.end())
      it =
          s.maintenance_tokens.emplace(env, core_.NewId("maintenance", [](auto&) { return false; }))
              .first;
    resp->set_token(it->second);
    return Status::OK;
  }

 private:
  Core& core_;
};

class OrganizationsService final : public fe::Organizations::Service {
 public:
  explicit OrganizationsService(Core& core) : core_(core) {}
  Status ListOrganizations(ServerContext* ctx, const fe::ListOrganizationsRequest* req,
                           fe::ListOrganizationsResponse* resp) override {
    auto user = Begin(core_, ctx, kFrontend, kListOrganizations, *req);
    if (!user) return user.error();
    std::lock_guard lock(core_.mu);
    for (const auto& o : core_.state.organizations) *resp->add_organizations() = o;
    return Status::OK;
  }

 private:
  Core& core_;
};

class EnvironmentsService final : public fe::Environments::Service {
 public:
  explicit EnvironmentsService(Core& core) : core_(core) {}

  Status CreateEnvironment(ServerContext* ctx, const model::CreateEnvironmentRequest* req,
                           model::Environment* resp) override {
    auto user = Begin(core_, ctx, kFrontend, kCreateEnvironment, *req);
    if (!user) return user.error();
    if (req->environment().name().empty()) return Invalid("environment name is required");
    std::lock_guard lock(core_.mu);
    State& s = core_.state;
    // Starts from the caller's message, so its other fields are kept, while the id, creation time,
    // organization and active flag are overwritten below.
    model::Environment env = req->environment();
    // The lambda tells NewId whether a candidate is taken. It reads the state, so it relies on the
    // lock taken above.
    env.mutable_id()->set_id(core_.NewId(
        "env", [&](const std::string& id) { return FindEnvironment(s, id) != nullptr; }));
    *env.mutable_create_time() = s.now;
    // Without an explicit owner the environment goes to the organization of the calling user, as
    // returned by Begin.
    if (req->has_organization_owner()) {
      *env.mutable_organization_id() = req->organization_owner();
    } else {
      *env.mutable_organization_id() = user->organization_id();
    }
    env.set_is_active(true);
    s.environments.push_back(env);
    *resp = env;
    return Status::OK;
  }

  Status GetEnvironments(ServerContext* ctx, const fe::GetEnvironmentsRequest* req,
                         model::Environments* resp) override {
    auto user = Begin(core_, ctx, kFrontend, kGetEnvironments, *req);
    if (!user) return user.error();
    std::set<std::string> ids = EnvIdsOf(*req);
    std::lock_guard lock(core_.mu);
    // No ids means all environments. An id that matches nothing is left out of the answer without
    // an error.
    for (const auto& e : core_.state.environments)
      if (ids.empty() || ids.contains(e.id().id())) *resp->add_environments() = e;
    return Status::OK;
  }

  Status ListEnvironments(ServerContext* ctx, const fe::ListEnvironmentsRequest* req,
                          fe::ListEnvironmentsResponse* resp) override {
    auto user = Begin(core_, ctx, kFrontend, kListEnvironments, *req);
    if (!user) return user.error();
    std::lock_guard lock(core_.mu);
    const auto& envs = core_.state.environments;
    // A negative page_size is raised to 0 before the cast, because as an unsigned number it would
    // become an enormous limit. 0 then selects the default size.
    auto page = Paginate(envs.size(), req->page_token(),
                         static_cast<uint64_t>(std::max(req->page_size(), 0)),
                         core_.options.default_page_size);
    if (!page) return page.error();
    for (size_t i = page->begin; i < page->end; ++i) *resp->add_environments() = envs[i];
    resp->set_next_page_token(page->next);
    return Status::OK;
  }

 private:
  Core& core_;
};

class QueryService final : public fe::Query::Service {
 public:
  explicit QueryService(Core& core) : core_(core) {}

  Status QueryAssets(ServerContext* ctx, const fe::QueryAssetsRequest* req,
                     fe::QueryAssetsResponse* resp) override {
    auto user = Begin(core_, ctx, kFrontend, kQueryAssets, *req);
    if (!user) return user.error();
    const fe::QueryFilter& f = FilterOf(*req);
    const fe::AssetQueryFilter& af = req->asset_filter();
    // Environments may come from the general filter, the asset filter or both, and the search
    // covers their union.
    std::set<std::string> envs = EnvIdsOf(f);
    envs.merge(EnvIdsOf(af));
    if (envs.empty()) return Invalid("an environment id is required");
    std::lock_guard lock(core_.mu);
    // Pointers into the state avoid copying assets that the page will not show. They hold only
    // under the lock, so the page is copied into resp before the handler returns.
    std::vector<const model::Asset*> hits;
    // All three conditions must hold. The query may match the name or the id, whereas name_substr
    // looks at the name alone.
    for (const auto& a : core_.state.assets)
      if (envs.contains(a.environment_id().id()) &&
          Matches(f.query(), {a.name(), a.identifier().id()}) &&
          (af.name_substr().empty() || a.name().find(af.name_substr()) != std::string::npos))
        hits.push_back(&a);
    bool dec = req->order_direction() == fe::DEC;
    // For descending order the arguments of less are swapped instead of reversing the result. With
    // the stable sort, equal items then keep their state order in both directions, so pages stay
    // repeatable. If neither order below is requested, the hits remain in state order.
    auto order = [&](auto less) {
      std::stable_sort(hits.begin(), hits.end(), [&](const auto* a, const auto* b) {
        return dec ? less(*b, *a) : less(*a, *b);
      });
    };
    if (req->order_by() == fe::QueryAssetsRequest::CREATE_TIME)
      order([](const model::Asset& a, const model::Asset& b) {
        return Before(a.create_time(), b.create_time());
      });
    if (req->order_by() == fe::QueryAssetsRequest::NAME)
      order([](const model::Asset& a, const model::Asset& b) { return a.name() < b.name(); });
    // Paging values of the asset filter win when set. A zero or negative page_limit there falls
    // back to the limit of the general filter.
    std::string token = !af.page_token().empty() ? af.page_token() : f.page_token();
    uint64_t limit = af.page_limit() > 0 ? static_cast<uint64_t>(af.page_limit()) : f.page_limit();
    auto page = Paginate(hits.size(), token, limit, core_.options.default_page_size);
    if (!page) return page.error();
    for (size_t i = page->begin; i < page->end; ++i) *resp->add_assets() = *hits[i];
    resp->set_next_page_token(page->next);
    return Status::OK;
  }

  Status QueryObjects(ServerContext* ctx, const fe::QueryObjectsRequest* req,
                      fe::QueryObjectsResponse* resp) override {
    auto user = Begin(core_, ctx, kFrontend, kQueryObjects, *req);
    if (!user) return user.error();
    const fe::QueryFilter& f = FilterOf(*req);
    std::set<std::string> envs = EnvIdsOf(f);
    envs.merge(ObjectEnvIdsOf(*req));
    if (envs.empty()) return Invalid("an environment id is required");
    // The case of the oneof decides, not whether the text is empty: a request that sets `query` to
    // "" lists everything, even if the deprecated filter holds a query.
    std::string query =
        req->query_filter_case() == fe::QueryObjectsRequest::kQuery ? req->query() : f.query();
    // Anchored at both ends, so only a query that consists of this one comparison selects by rule:
    // rule.name == r"rule_a" captures rule_a. Any other form is taken as plain text to find in the
    // hashes.
    static const std::regex kRuleQuery(R"re(^\s*rule\.name\s*==\s*r"(.*)"\s*$)re");
    // The match holds iterators into `query`, so that string must stay alive and unchanged until
    // the last use of rule[1] in the loop.
    std::smatch rule;
    bool by_rule = std::regex_match(query, rule, kRuleQuery);
    std::lock_guard lock(core_.mu);
    std::vector<const StoredObject*> hits;
    for (const auto& o : core_.state.objects) {
      if (!InEnvironments(o.meta, envs)) continue;
      // A rule name must equal an entry of matched_rules exactly. The list is data stored with the
      // object; no YARA rule is run here.
      bool match = by_rule ? std::find(o.matched_rules.begin(), o.matched_rules.end(),
                                       rule[1].str()) != o.matched_rules.end()
                           : Matches(query, {o.meta.sha256(), o.meta.md5(), o.meta.sha1()});
      if (match) hits.push_back(&o);
    }
    bool dec = req->order_direction() == fe::DEC;
    // Works as in QueryAssets: swapped arguments and a stable sort, so objects of equal size or
    // time keep their state order in either direction.
    auto order = [&](auto less) {
      std::stable_sort(hits.begin(), hits.end(), [&](const auto* a, const auto* b) {
        return dec ? less(b->meta, a->meta) : less(a->meta, b->meta);
      });
    };
    if (req->order_by() == fe::QueryObjectsRequest::RAW_SIZE)
      order([](const model::Object& a, const model::Object& b) { return a.size() < b.size(); });
    if (req->order_by() == fe::QueryObjectsRequest::CREATE_TIME)
      order([](const model::Object& a, const model::Object& b) {
        return Before(a.global_first_seen_time(), b.global_first_seen_time());
      });
    std::string token = !req->page_token().empty() ? req->page_token() : f.page_token();
    uint64_t limit = req->page_limit() > 0 ? req->page_limit() : f.page_limit();
    auto page = Paginate(hits.size(), token, limit, core_.options.default_page_size);
    if (!page) return page.error();
    for (size_t i = page->begin; i < page->end; ++i) *resp->add_objects() = hits[i]->meta;
    resp->set_next_page_token(page->next);
    return Status::OK;
  }

  Status QueryYaraRules(ServerContext* ctx, const fe::QueryYaraRulesRequest* req,
                        fe::QueryYaraRulesResponse* resp) override {
    std::optional<Fault> fault;
    auto user = Begin(core_, ctx, kFrontend, kQueryYaraRules, *req, &fault);
    if (!user) return user.error();
    const fe::QueryFilter& f = req->filter();
    std::set<std::string> envs = EnvIdsOf(f);
    if (envs.empty()) return Invalid("an environment id is required");
    std::lock_guard lock(core_.mu);
    std::vector<const model::Rule*> hits;
    for (const auto& r : core_.state.rules)
      if (envs.contains(r.rule_id().environment_id().id()) &&
          Matches(f.query(), {r.rule_id().name()}))
        hits.push_back(&r);
    auto page =
        Paginate(hits.size(), f.page_token(), f.page_limit(), core_.options.default_page_size);
    if (!page) return page.error();
    for (size_t i = page->begin; i < page->end; ++i) *resp->add_rules() = *hits[i];
    // A fault may replace the token while the rules of the page stay correct. An empty replacement
    // ends the listing early, and a token already used sends the client back to an earlier page.
    resp->set_next_page_token(fault && fault->next_page_token ? *fault->next_page_token
                                                              : page->next);
    return Status::OK;
  }

  Status QueryIPAddresses(ServerContext* ctx, const fe::QueryIPAddressesRequest* req,
                          fe::QueryIPAddressesResponse* resp) override {
    auto user = Begin(core_, ctx, kFrontend, kQueryIPAddresses, *req);
    if (!user) return user.error();
    // The vector is only bound to a reference here, without the lock; List reads its items after
    // locking core.mu.
    return List(req->filter(), core_.state.ip_addresses, resp->mutable_ip_addresses(),
                resp->mutable_next_page_token(),
                [](const model::IpAddress& ip) { return ip.ip(); });
  }

  Status QueryHostnames(ServerContext* ctx, const fe::QueryHostnamesRequest* req,
                        fe::QueryHostnamesResponse* resp) override {
    auto user = Begin(core_, ctx, kFrontend, kQueryHostnames, *req);
    if (!user) return user.error();
    return List(req->filter(), core_.state.hostnames, resp->mutable_hostnames(),
                resp->mutable_next_page_token(),
                [](const model::Hostname& h) { return h.hostname(); });
  }

 private:
  // The common body of QueryIPAddresses and QueryHostnames: `text` picks the one string of an item
  // that the query is matched against. It locks core.mu itself, so callers must not hold it.
  template <class T, class Out, class Text>
  Status List(const fe::QueryFilter& f, const std::vector<InEnvironment<T>>& items, Out* out,
              std::string* next, Text text) {
    std::set<std::string> envs = EnvIdsOf(f);
    if (envs.empty()) return Invalid("an environment id is required");
    std::lock_guard lock(core_.mu);
    std::vector<const T*> hits;
    for (const auto& i : items)
      if (envs.contains(i.environment_id) && Matches(f.query(), {text(i.item)}))
        hits.push_back(&i.item);
    auto page =
        Paginate(hits.size(), f.page_token(), f.page_limit(), core_.options.default_page_size);
    if (!page) return page.error();
    for (size_t i = page->begin; i < page->end; ++i) *out->Add() = *hits[i];
    *next = page->next;
    return Status::OK;
  }

  Core& core_;
};

// The names of the rules declared in a YARA source text.
std::vector<std::string> RuleNames(const std::string& source) {
  // Group 4 is the rule name; a new group placed before it would shift that number. The name may
  // follow private or global and be followed by tags, so "private rule a : t { ... } rule b { ...
  // }" gives a and b. The first group wants the start, a space or a closing brace ahead, which
  // keeps a word such as "myrule" from counting as the keyword.
  static const std::regex kRule(
      R"re((^|[\s}])((private|global)\s+)*rule\s+([A-Za-z_][A-Za-z0-9_]*)\s*(:[^{]*)?\{)re");
  std::vector<std::string> names;
  for (auto it = std::sregex_iterator(source.begin(), source.end(), kRule);
       it != std::sregex_iterator(); ++it)
    names.push_back((*it)[4].str());
  return names;
}

class RulesService final : public fe::Rules::Service {
 public:
  explicit RulesService(Core& core) : core_(core) {}

  Status CreateRule(ServerContext* ctx, const fe::CreateRuleRequest* req,
                    model::Rule* resp) override {
    auto user = Begin(core_, ctx, kFrontend, kCreateRule, *req);
    if (!user) return user.error();
    std::string env = RuleEnvironment(*req);
    if (env.empty()) return Invalid("an environment id is required");
    std::vector<std::string> names = RuleNames(req->rule_definition());
    // The definition must declare exactly one rule, since its name becomes the key under which the
    // rule is stored and versioned.
    if (names.empty()) return Invalid("no YARA rule in the definition");
    if (names.size() > 1) return Invalid("only one YARA rule per request");
    const std::string& name = names[0];
    std::lock_guard lock(core_.mu);
    State& s = core_.state;
    if (FindEnvironment(s, env) == nullptr) return NotFound("environment \"" + env + "\"");
    // Points into the state and is written through further down, so the lookup and the update have
    // to stay under the same lock.
    model::Rule* existing = core_.index.Rule(s, env, name);
    int64_t version = 1;
    // replace_version says what the caller expects to find. For a rule at version 3, 0 answers
    // ALREADY_EXISTS, 2 answers FAILED_PRECONDITION, and 3 stores version 4. For a name not yet
    // present, 0 creates version 1 and any other value answers NOT_FOUND.
    if (existing != nullptr) {
      int64_t current = existing->rule_id().version();
      if (req->replace_version() == 0)
        return Status(StatusCode::ALREADY_EXISTS,
                      "rule \"" + name + "\" already exists at version " + std::to_string(current));
      if (req->replace_version() != current)
        return Status(StatusCode::FAILED_PRECONDITION, "rule \"" + name + "\" is at version " +
                                                           std::to_string(current) + ", not " +
                                                           std::to_string(req->replace_version()));
      version = current + 1;
    } else if (req->replace_version() != 0) {
      return NotFound("rule \"" + name + "\"");
    }
    model::Rule rule;
    rule.mutable_rule_id()->mutable_environment_id()->set_id(env);
    rule.mutable_rule_id()->set_name(name);
    rule.mutable_rule_id()->set_version(version);
    rule.set_status(req->status());
    rule.set_definition(req->rule_definition());
    *rule.mutable_update_time() = s.now;
    // A replacement overwrites the rule in its slot, so it keeps its place in listings and no
    // second entry with the same environment and name appears.
    if (existing != nullptr) {
      *existing = rule;
    } else {
      s.rules.push_back(rule);
    }
    *resp = rule;
    return Status::OK;
  }

  Status DeleteRule(ServerContext* ctx, const fe::DeleteRuleRequest* req, Empty*) override {
    auto user = Begin(core_, ctx, kFrontend, kDeleteRule, *req);
    if (!user) return user.error();
    std::string env = RuleEnvironment(*req);
    std::lock_guard lock(core_.mu);
    auto& rules = core_.state.rules;
    auto it = std::find_if(rules.begin(), rules.end(), [&](const model::Rule& r) {
      return r.rule_id().environment_id().id() == env && r.rule_id().name() == req->rule_name();
    });
    if (it == rules.end()) return NotFound("rule \"" + req->rule_name() + "\"");
    // Version 0 deletes whatever version is there; any other value must equal the current one. The
    // rule's existence is checked first, so an absent rule gives NOT_FOUND whatever version was
    // sent.
    if (req->delete_version() != 0 && req->delete_version() != it->rule_id().version())
      return Status(StatusCode::FAILED_PRECONDITION,
                    "rule \"" + req->rule_name() + "\" is at version " +
                        std::to_string(it->rule_id().version()) + ", not " +
                        std::to_string(req->delete_version()));
    rules.erase(it);
    // Erasing moves the later rules down by one, so a position or pointer remembered from before
    // would lead to the wrong rule. The index has to be cleared while the lock is still held.
    core_.index.Forget();
    return Status::OK;
  }

 private:
  Core& core_;
};

// A tag has no id here: environment, key, value and entity together identify it. The same key with
// another value is therefore a separate tag, and CreateTag accepts it.
bool SameTag(const model::Tag& a, const model::Tag& b) {
  return a.environment_id().id() == b.environment_id().id() && TagKey(a) == TagKey(b) &&
         a.value() == b.value() && MessageDifferencer::Equals(a.entity_id(), b.entity_id());
}

class TagsService final : public fe::Tags::Service {
 public:
  explicit TagsService(Core& core) : core_(core) {}

  Status CreateTag(ServerContext* ctx, const fe::CreateTagRequest* req, model::Tag* resp) override {
    auto user = Begin(core_, ctx, kFrontend, kCreateTag, *req);
    if (!user) return user.error();
    const model::Tag& tag = req->tag();
    if (tag.environment_id().id().empty()) return Invalid("tag.environment_id is required");
    if (tag.value().empty()) return Invalid("tag.value is required");
    if (tag.entity_id().identifier_case() == model::EntityId::IDENTIFIER_NOT_SET)
      return Invalid("tag.entity_id is required");
    std::lock_guard lock(core_.mu);
    auto& tags = core_.state.tags;
    // Tags are kept unique under SameTag, which is why DeleteTag can stop at the first match.
    if (std::any_of(tags.begin(), tags.end(), [&](const auto& t) { return SameTag(t, tag); }))
      return Status(StatusCode::ALREADY_EXISTS, "tag already exists");
    tags.push_back(tag);
    *resp = tag;
    return Status::OK;
  }

  Status DeleteTag(ServerContext* ctx, const fe::DeleteTagRequest* req, Empty*) override {
    auto user = Begin(core_, ctx, kFrontend, kDeleteTag, *req);
    if (!user) return user.error();
    std::lock_guard lock(core_.mu);
    auto& tags = core_.state.tags;
    auto it = std::find_if(tags.begin(), tags.end(),
                           [&](const auto& t) { return SameTag(t, req->original_tag()); });
    if (it == tags.end()) return NotFound("tag");
    tags.erase(it);
    return Status::OK;
  }

  Status QueryTags(ServerContext* ctx, const fe::QueryTagsRequest* req,
                   fe::QueryTagsResponse* resp) override {
    auto user = Begin(core_, ctx, kFrontend, kQueryTags, *req);
    if (!user) return user.error();
    const model::TagFilter& f = req->filter();
    std::set<std::string> envs;
    for (const auto& e : f.environment_id()) envs.insert(e.id());
    std::lock_guard lock(core_.mu);
    // Unlike the QueryService calls, a filter without environments is not refused; it matches no
    // tag, as the set is empty. The entity narrows the result only when it is set, and then must
    // be equal in full.
    for (const auto& t : core_.state.tags)
      if (envs.contains(t.environment_id().id()) &&
          (!f.has_entity_id() || MessageDifferencer::Equals(t.entity_id(), f.entity_id())))
        *resp->add_tags() = t;
    return Status::OK;
  }

 private:
  Core& core_;
};

class ObjectsService final : public fe::Objects::Service {
 public:
  using ObjectStream = ::grpc::ServerReaderWriter<::grpc::ByteBuffer, fe::EnvironmentObjectId>;

  // GetObject writes its messages as bytes, so that a fault can send bytes that do not decode:
  // the library's streaming handler with a byte writer takes the place of the generated one,
  // and reads the one request itself.
  explicit ObjectsService(Core& core) : core_(core) {
    // MarkMethodStreamed takes the position of the method within its service. Looking it up by
    // name keeps it right if methods are added or reordered in the schema.
    const int index = fe::ObjectChunk::descriptor()
                          ->file()
                          ->FindServiceByName("Objects")
                          ->FindMethodByName("GetObject")
                          ->index();
    MarkMethodStreamed(
        index, new ::grpc::internal::BidiStreamingHandler<ObjectsService, fe::EnvironmentObjectId,
                                                          ::grpc::ByteBuffer>(
                   [](ObjectsService* service, ServerContext* ctx, ObjectStream* stream) {
                     fe::EnvironmentObjectId req;
                     // With a bidirectional handler the request arrives as a message on the
                     // stream, so it has to be read before anything else. A failed read means the
                     // client sent none.
                     if (!stream->Read(&req)) return Status(StatusCode::INTERNAL, "no request");
                     return service->StreamObject(ctx, &req, stream);
                   },
                   this));
  }

  Status StreamObject(ServerContext* ctx, const fe::EnvironmentObjectId* req,
                      ObjectStream* writer) {
    std::optional<Fault> fault;
    auto user = Begin(core_, ctx, kFrontend, kGetObject, *req, &fault);
    if (!user) return user.error();
    // Raw messages replace the whole answer: the object is not looked up, and the stream ends with
    // the fault's status. That status may be OK, in which case only the bytes themselves can make
    // the client fail.
    if (fault && fault->raw_messages) {
      for (const std::string& bytes : *fault->raw_messages) {
        ::grpc::Slice slice(bytes);
        if (!writer->Write(::grpc::ByteBuffer(&slice, 1)))
          return Status(StatusCode::CANCELLED, "client went away");
      }
      return Status(fault->code, fault->message);
    }
    std::set<std::string> envs = EnvIdsOf(*req);
    // The stored bytes are shared, not copied, and sent one slice at a time: the lock is held
    // only to find them.
    Content content;
    {
      std::lock_guard lock(core_.mu);
      model::ObjectId id;
      id.set_sha256(req->sha256());
      // An empty hash is not looked up at all and ends in NOT_FOUND.
      const StoredObject* o = req->sha256().empty() ? nullptr : FindObject(core_, id);
      // An object outside the requested environments gets the same answer as one that does not
      // exist. Without environments in the request, any stored object may be read.
      if (o == nullptr || (!envs.empty() && !InEnvironments(o->meta, envs)))
        return NotFound("object " + req->sha256());
      content = o->content;
    }
    // A cut beyond the end is limited to the content size, so the client then gets all bytes but
    // still an error status at the end.
    size_t limit = fault && fault->cut_after_bytes
                       ? std::min(*fault->cut_after_bytes, content.size())
                       : content.size();
    // At least 1, because the loop below advances by this amount and would not end with 0.
    size_t chunk = std::max<size_t>(core_.options.object_chunk_size, 1);
    fe::ObjectChunk c;
    // With 10 bytes and a chunk size of 4 the messages hold 4, 4 and 2 bytes; a cut after 6 leaves
    // 4 and 2. An empty object sends no message, just the final status.
    for (size_t at = 0; at < limit; at += chunk) {
      content.Read(at, std::min(chunk, limit - at), *c.mutable_data());
      ::grpc::ByteBuffer message;
      bool own = false;
      // The stream writes byte buffers, so the chunk is encoded here, with the gRPC traits for its
      // message type, to give the client an ordinary ObjectChunk.
      if (!::grpc::SerializationTraits<fe::ObjectChunk>::Serialize(c, &message, &own).ok())
        return Status(StatusCode::INTERNAL, "chunk not serialized");
      if (!writer->Write(message)) return Status(StatusCode::CANCELLED, "client went away");
    }
    if (fault && fault->cut_after_bytes) {
      // A cut must not end in OK, or the client would take the shortened content for the whole
      // object. A fault that names no error code therefore ends as UNAVAILABLE.
      if (fault->code == StatusCode::OK) return Status(StatusCode::UNAVAILABLE, "stream cut");
      return Status(fault->code, fault->message);
    }
    return Status::OK;
  }

  Status CreateDetonation(ServerContext* ctx, const fe::CreateDetonationRequest* req,
                          model::Detonation* resp) override {
    auto user = Begin(core_, ctx, kFrontend, kCreateDetonation, *req);
    if (!user) return user.error();
    std::lock_guard lock(core_.mu);
    State& s = core_.state;
    const StoredObject* o = FindObject(core_, req->detonation().object_id());
    if (o == nullptr) return NotFound("object");
    model::Detonation d = req->detonation();
    // The hash is taken from the stored object rather than the request, so GetDetonation can find
    // the record by sha256 however the caller identified the object.
    d.set_sha256(o->meta.sha256());
    d.set_sample_id(core_.NewId("detonation", [](auto&) { return false; }));
    s.detonations.push_back(d);
    *resp = d;
    return Status::OK;
  }

  Status GetDetonation(ServerContext* ctx, const fe::GetDetonationRequest* req,
                       model::Detonation* resp) override {
    auto user = Begin(core_, ctx, kFrontend, kGetDetonation, *req);
    if (!user) return user.error();
    std::lock_guard lock(core_.mu);
    State& s = core_.state;
    const StoredObject* o = FindObject(core_, req->object_id());
    if (o == nullptr) return NotFound("object");
    // New detonations are appended, so searching from the back returns the latest one of the
    // object. Hashes are compared in lower case, since a seeded record may spell its hash
    // differently from the object.
    for (auto it = s.detonations.rbegin(); it != s.detonations.rend(); ++it)
      if (Lower(it->sha256()) == Lower(o->meta.sha256())) {
        *resp = *it;
        return Status::OK;
      }
    return NotFound("detonation of object " + o->meta.sha256());
  }

 private:
  Core& core_;
};

class AssetsService final : public pub::Assets::Service {
 public:
  explicit AssetsService(Core& core) : core_(core) {}

  // Builds two messages for one asset: the model::Asset kept in the state, which the queries
  // return, and the pub::Asset sent back. The label of the request becomes the name of the stored
  // asset.
  Status CreateAsset(ServerContext* ctx, const pub::CreateAssetRequest* req,
                     pub::Asset* resp) override {
    auto user = Begin(core_, ctx, kFrontend, kCreateAsset, *req);
    if (!user) return user.error();
    const pub::Asset& in = req->asset();
    const std::string& env = in.environment_id().id();
    if (env.empty()) return Invalid("asset.environment_id is required");
    if (in.label().empty()) return Invalid("asset.label is required");
    std::lock_guard lock(core_.mu);
    State& s = core_.state;
    if (FindEnvironment(s, env) == nullptr) return NotFound("environment \"" + env + "\"");
    // Both predicates read the state and so need the lock taken above. An id is compared with
    // those of all assets, a token is looked up through the index.
    std::string id = core_.NewId("asset", [&](const std::string& id) {
      return std::any_of(s.assets.begin(), s.assets.end(),
                         [&](const auto& a) { return a.identifier().id() == id; });
    });
    std::string token = core_.NewId("upload-token", [&](const std::string& t) {
      return core_.index.AssetByToken(s, t) != nullptr;
    });
    model::Asset stored;
    stored.set_name(in.label());
    stored.mutable_identifier()->set_id(id);
    stored.mutable_token()->set_id(token);
    *stored.mutable_environment_id() = in.environment_id();
    *stored.mutable_create_time() = s.now;
    stored.set_asset_type(model::MANUAL_INTAKE);
    stored.set_status(model::ASSET_STATUS_ACTIVE);
    s.assets.push_back(stored);

    resp->set_name("assets/" + id);
    resp->mutable_public_id()->set_id(id);
    // With asset_answer_without_id set, the deprecated id stays empty and the client has to take
    // the token from upload_token.
    if (!core_.options.asset_answer_without_id) SetUploadTokenAsId(resp, token);
    resp->mutable_upload_token()->set_id(token);
    resp->set_label(in.label());
    *resp->mutable_create_time() = s.now;
    *resp->mutable_environment_id() = in.environment_id();
    return Status::OK;
  }

 private:
  Core& core_;
};

class IntakeService final : public gi::Intake::Service {
 public:
  explicit IntakeService(Core& core) : core_(core) {}

  Status ListFilters(ServerContext* ctx, const model::ListFiltersRequest* req,
                     model::ListFiltersResponse* resp) override {
    auto user = Begin(core_, ctx, kGrpcIntake, kListFilters, *req);
    if (!user) return user.error();
    // Either one environment is named or all are asked for explicitly; an empty id alone is
    // refused. With allow_all_environments set, env_id is ignored below.
    if (!req->allow_all_environments() && req->env_id().id().empty())
      return Invalid("env_id is required");
    std::lock_guard lock(core_.mu);
    for (const auto& f : core_.state.filters)
      if (req->allow_all_environments() || f.env_id().id() == req->env_id().id())
        *resp->add_filters() = f;
    return Status::OK;
  }

  Status CreateFilter(ServerContext* ctx, const model::CreateFilterRequest* req,
                      model::Filter* resp) override {
    auto user = Begin(core_, ctx, kGrpcIntake, kCreateFilter, *req);
    if (!user) return user.error();
    if (req->env_id().id().empty()) return Invalid("env_id is required");
    if (req->name().empty()) return Invalid("name is required");
    if (req->filter().empty()) return Invalid("filter is required");
    std::lock_guard lock(core_.mu);
    auto& filters = core_.state.filters;
    // A filter name is unique within its environment, not across them: f1 may exist in env-1 and
    // env-2 at once. DeleteFilter relies on this pair to identify one filter.
    for (const auto& f : filters)
      if (f.env_id().id() == req->env_id().id() && f.name() == req->name())
        return Status(StatusCode::ALREADY_EXISTS, "filter \"" + req->name() + "\" already exists");
    model::Filter f;
    *f.mutable_env_id() = req->env_id();
    f.set_name(req->name());
    f.set_filter(req->filter());
    filters.push_back(f);
    *resp = f;
    return Status::OK;
  }

  Status DeleteFilter(ServerContext* ctx, const model::DeleteFilterRequest* req, Empty*) override {
    auto user = Begin(core_, ctx, kGrpcIntake, kDeleteFilter, *req);
    if (!user) return user.error();
    std::lock_guard lock(core_.mu);
    auto& filters = core_.state.filters;
    auto it = std::find_if(filters.begin(), filters.end(), [&](const model::Filter& f) {
      return f.env_id().id() == req->env_id().id() && f.name() == req->name();
    });
    if (it == filters.end()) return NotFound("filter \"" + req->name() + "\"");
    filters.erase(it);
    return Status::OK;
  }

 private:
  Core& core_;
};

}  // namespace

// The list a service is put in must agree with the listener constant that its handlers pass to
// Begin, as that name goes into the record of the call. Each service keeps a reference to `core`,
// so the Core has to outlive the returned Services.
Services MakeServices(Core& core) {
  Services s;
  s.frontend.push_back(std::make_unique<UserService>(core));
  s.frontend.push_back(std::make_unique<OrganizationsService>(core));
  s.frontend.push_back(std::make_unique<EnvironmentsService>(core));
  s.frontend.push_back(std::make_unique<QueryService>(core));
  s.frontend.push_back(std::make_unique<RulesService>(core));
  s.frontend.push_back(std::make_unique<TagsService>(core));
  s.frontend.push_back(std::make_unique<ObjectsService>(core));
  s.frontend.push_back(std::make_unique<AssetsService>(core));
  s.webapp.push_back(std::make_unique<AuthService>(core));
  s.grpc_intake.push_back(std::make_unique<IntakeService>(core));
  return s;
}

}  // namespace vexlo::tests::fake_platform
