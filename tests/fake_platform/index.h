// Where the fake finds an object by a hash, an asset by its upload token and a rule by its
// environment and name, so that a call costs the same however much is stored.
//
// The index holds positions in the state's vectors. What the fake appends is indexed at the
// next look-up, and a hit is checked against the item it names; a change from outside the
// calls (a test's Update, a seed) calls Forget, and the next look-up indexes everything anew.
// Every call takes the fake's lock, so the index is used under it.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <unordered_map>

#include "tests/fake_platform/fake_platform.h"

namespace vexlo::tests::fake_platform {

class StateIndex {
 public:
  // The first stored object of that id (hashes compared without regard to case), or null.
  StoredObject* Object(State& s, const model::ObjectId& id);
  // The first asset whose upload token is `token`, or null.
  model::Asset* AssetByToken(State& s, std::string_view token);
  // The rule named `name` in the environment `env`, or null.
  model::Rule* Rule(State& s, std::string_view env, std::string_view name);

  // The object at `at` got digests it did not have.
  void DigestsSet(const State& s, size_t at);
  // The state changed in ways the index cannot follow.
  void Forget() { *this = StateIndex(); }

 private:
  using Positions = std::unordered_map<std::string, size_t>;
  void Catch(const State& s);
  void AddObject(const StoredObject& o, size_t at);

  Positions objects_;  // "<kind>:<lower-case hash>" or "id:<id>"
  Positions assets_;   // by upload token
  Positions rules_;    // "<environment id>\0<name>"
  size_t objects_seen_ = 0, assets_seen_ = 0, rules_seen_ = 0;
};

}  // namespace vexlo::tests::fake_platform
