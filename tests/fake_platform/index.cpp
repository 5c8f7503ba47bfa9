/*
 * Resolves ids, upload tokens and rule names to items of the state through three hash maps of
 * positions. A look-up first indexes what was appended since the last one, then finds the key and
 * compares it with the item as it is now. A mismatch drops the whole index and the look-up runs
 * once more. The pointers returned lead into the state's own vectors, so an append there can
 * invalidate them.
 */
#include "tests/fake_platform/index.h"

#include <algorithm>
#include <array>

#include "base/text/strutils/strutils.h"

namespace vexlo::tests::fake_platform {
namespace {

using base::text::Lower;

// The key of an id, or empty for a kind the fake does not look up.
std::string ObjectKey(const model::ObjectId& id) {
  switch (id.identifier_case()) {
    case model::ObjectId::kSha256:
      return "sha256:" + Lower(id.sha256());
    case model::ObjectId::kSha1:
      return "sha1:" + Lower(id.sha1());
    case model::ObjectId::kMd5:
      return "md5:" + Lower(id.md5());
    case model::ObjectId::kSha3256:
      return "sha3_256:" + Lower(id.sha3_256());
    case model::ObjectId::kId:
      return "id:" + std::to_string(id.id());
    default:
      return "";
  }
}

// The zero byte keeps the parts apart: without it "ab" with "c" and "a" with "bc" would share a
// key.
std::string RuleKey(std::string_view env, std::string_view name) {
  std::string key(env);
  key += '\0';
  key += name;
  return key;
}

// Every key the object answers to, as the look-up by each would compare it.
std::array<std::string, 5> Keys(const model::Object& m) {
  // The prefixes must match those in ObjectKey, or look-ups miss. An unset digest still gives a
  // key, its bare prefix.
  return {"sha256:" + Lower(m.sha256()), "sha1:" + Lower(m.sha1()), "md5:" + Lower(m.md5()),
          "sha3_256:" + Lower(m.sha3_256()), "id:" + std::to_string(m.id())};
}

bool HasKey(const StoredObject& o, const std::string& key) {
  const std::array<std::string, 5> keys = Keys(o.meta);
  return std::ranges::find(keys, key) != keys.end();
}

}  // namespace

void StateIndex::AddObject(const StoredObject& o, size_t at) {
  // The first object of a key keeps it, as a scan in order would find it.
  for (std::string& key : Keys(o.meta)) objects_.emplace(std::move(key), at);
}

void StateIndex::Catch(const State& s) {
  // A vector shorter than its count has lost items, so the positions held may be wrong.
  if (s.objects.size() < objects_seen_ || s.assets.size() < assets_seen_ ||
      s.rules.size() < rules_seen_) {
    Forget();
  }
  // With 3 seen and 5 stored, only positions 3 and 4 are added.
  for (; objects_seen_ < s.objects.size(); ++objects_seen_) {
    AddObject(s.objects[objects_seen_], objects_seen_);
  }
  for (; assets_seen_ < s.assets.size(); ++assets_seen_) {
    assets_.emplace(s.assets[assets_seen_].token().id(), assets_seen_);
  }
  for (; rules_seen_ < s.rules.size(); ++rules_seen_) {
    const model::RuleId& id = s.rules[rules_seen_].rule_id();
    rules_.emplace(RuleKey(id.environment_id().id(), id.name()), rules_seen_);
  }
}

StoredObject* StateIndex::Object(State& s, const model::ObjectId& id) {
  const std::string key = ObjectKey(id);
  if (key.empty()) return nullptr;
  for (int pass = 0; pass < 2; ++pass) {
    Catch(s);
    auto it = objects_.find(key);
    // A miss is final and rebuilds nothing, so a digest set in place must be reported through
    // DigestsSet or Forget to be found.
    if (it == objects_.end()) return nullptr;
    if (HasKey(s.objects[it->second], key)) return &s.objects[it->second];
    Forget();  // changed in place: index it anew
  }
  return nullptr;
}

model::Asset* StateIndex::AssetByToken(State& s, std::string_view token) {
  for (int pass = 0; pass < 2; ++pass) {
    Catch(s);
    auto it = assets_.find(std::string(token));
    if (it == assets_.end()) return nullptr;
    if (s.assets[it->second].token().id() == token) return &s.assets[it->second];
    Forget();
  }
  return nullptr;
}

model::Rule* StateIndex::Rule(State& s, std::string_view env, std::string_view name) {
  for (int pass = 0; pass < 2; ++pass) {
    Catch(s);
    auto it = rules_.find(RuleKey(env, name));
    if (it == rules_.end()) return nullptr;
    const model::RuleId& id = s.rules[it->second].rule_id();
    if (id.environment_id().id() == env && id.name() == name) return &s.rules[it->second];
    Forget();
  }
  return nullptr;
}

void StateIndex::DigestsSet(const State& s, size_t at) {
  // An object not yet seen is left to Catch, which will read its new digests.
  if (at < objects_seen_) AddObject(s.objects[at], at);
}

}  // namespace vexlo::tests::fake_platform
