#include "tolvane/api/v202112/http_bindings.h"

#include <gtest/gtest.h>

namespace vexlo::tolvane::api::v202112 {
namespace {

using Set = std::set<std::string>;

struct Want {
  std::string_view service;
  std::string_view rpc;
  std::string_view http_method;
  std::string_view path;
  std::string_view body;
  std::optional<Set> query_exclusions;
};

const Want kWant[] = {
    {"Assets", "CreateAsset", "POST", "/v202112/assets", "asset", Set{"asset"}},
    {"Assets", "ListAssets", "GET", "/v202112/assets", "", Set{}},
    {"VariantDiscovery", "GetVariants", "GET", "/v202112/{name=variants/*}", "", std::nullopt},
    {"Object", "CreateDetonation", "POST", "/v202112/detonations/{object_id=*}", "", std::nullopt},
    {"Object", "GetDetonation", "GET", "/v202112/detonations/{object_id=*}", "", std::nullopt},
    {"Relation", "ListRelationships", "GET", "/v202112/relationships", "", Set{}},
    {"Relation", "CreateRelationship", "POST", "/v202112/relationship", "*", std::nullopt},
    {"Relation", "DeleteRelationship", "DELETE", "/v202112/{relationship_id=relationship/*}", "",
     std::nullopt},
    {"Rules", "CreateRule", "POST", "/v202112/rule", "*", std::nullopt},
    {"Rules", "UpdateRule", "PATCH", "/v202112/rule", "*", std::nullopt},
    {"Tags", "CreateTag", "POST", "/v202112/tag", "tag", std::nullopt},
    {"Tags", "DeleteTag", "DELETE", "/v202112/{name=tags/*}", "", std::nullopt},
    {"Triggers", "ListTriggerNotifications", "GET", "/v202112/triggers", "", Set{}},
    {"UserGeneratedContent", "ListOpinions", "GET", "/v202112/opinions/{object_id=*}", "",
     Set{"object_id"}},
    {"UserGeneratedContent", "CreateOpinion", "POST", "/v202112/opinion", "", Set{}},
    {"UserGeneratedContent", "ListComments", "GET", "/v202112/comments/{object_id=*}", "",
     Set{"object_id"}},
    {"UserGeneratedContent", "CreateComment", "POST", "/v202112/comment", "", Set{}},
};

TEST(HttpBindings, AllBindingsCompiledAtStartUpInOrder) {
  const std::vector<HttpBinding>& got = HttpBindings();
  ASSERT_EQ(got.size(), std::size(kWant));
  for (size_t i = 0; i < got.size(); ++i) {
    const Want& w = kWant[i];
    SCOPED_TRACE(w.rpc);
    EXPECT_EQ(got[i].service, "dravenlok.tolvane.api.v202112." + std::string(w.service));
    EXPECT_EQ(got[i].rpc, w.rpc);
    EXPECT_EQ(got[i].http_method, w.http_method);
    EXPECT_EQ(got[i].path, w.path);
    EXPECT_EQ(got[i].body, w.body);
    EXPECT_EQ(got[i].query_exclusions, w.query_exclusions);
    EXPECT_EQ(got[i].pattern.verb(), "");
    EXPECT_TRUE(got[i].pattern.assume_colon_verb());
  }
}

TEST(HttpBindings, SharedPathsDifferOnlyByMethod) {
  const std::vector<HttpBinding>& b = HttpBindings();
  // CreateAsset and ListAssets; CreateRule and UpdateRule.
  EXPECT_EQ(b[0].pattern.ops(), b[1].pattern.ops());
  EXPECT_EQ(b[8].pattern.ops(), b[9].pattern.ops());
  EXPECT_EQ(b[2].pattern.Match("/v202112/variants/abc"),
            (std::map<std::string, std::string>{{"name", "variants/abc"}}));
}

TEST(KeySourceTable, BothDirections) {
  const KeySourceTables& t = KeySourceTable();
  const std::pair<int, std::string_view> kValues[] = {
      {0, "SOURCE_UNSPECIFIED"}, {1, "SOURCE_USER"}, {2, "SOURCE_PREV_INSTALLATION"},
      {3, "SOURCE_GENERATED"}};
  ASSERT_EQ(t.number_to_name.size(), std::size(kValues));
  ASSERT_EQ(t.name_to_number.size(), std::size(kValues));
  for (const auto& [number, name] : kValues) {
    EXPECT_EQ(t.number_to_name.at(number), name);
    EXPECT_EQ(t.name_to_number.find(name)->second, number);
  }
}

}  // namespace
}  // namespace vexlo::tolvane::api::v202112
