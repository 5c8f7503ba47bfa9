/*
 * Checks the constant binding data from two sides: against a table written out by hand, and
 * against layouts built from the registered descriptors while the test runs. Both comparisons go
 * index by index, so the order of the bindings is part of what they fix, and the later test that
 * picks bindings by number leans on that order. Programs are also turned into patterns through
 * PatternOf, which shows that the stored data passes the pattern checks and matches a real path. A
 * last test covers the enum tables of the same package.
 */
#include "tolvane/api/v202112/http_bindings.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>

#include "api/startup_tables/enum_layouts.h"
#include "tolvane/api/v202112/binding_layouts.h"

namespace vexlo::tolvane::api::v202112 {
namespace {

using Set = std::set<std::string>;

// The service is the short name; the test puts the package prefix in front before it compares.
struct Want {
  std::string_view service;
  std::string_view rpc;
  std::string_view http_method;
  std::string_view path;
  std::string_view body;
  // Three states matter here: nullopt when no request field is left for the query string, an empty
  // set when fields are left and none is barred, and a filled set naming the barred ones.
  std::optional<Set> query_exclusions;
};

// Row i is compared with binding i, so a new RPC needs its row at the matching place. CreateTag
// has nullopt because its body field leaves nothing for the query, while CreateAsset still has
// other fields and bars only "asset".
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

// Folds the flag and the span into one optional, so that "takes no query fields" and "bars no
// fields" stay different values when compared.
std::optional<Set> Exclusions(const HttpBinding& b) {
  if (!b.has_query_exclusions) return std::nullopt;
  return Set(b.query_exclusions.begin(), b.query_exclusions.end());
}

TEST(HttpBindings, AllBindingsInStartUpOrder) {
  std::span<const HttpBinding> got = HttpBindings();
  // Has to stop the test on a mismatch, since the loop uses the index of one list to read the
  // other.
  ASSERT_EQ(got.size(), std::size(kWant));
  for (size_t i = 0; i < got.size(); ++i) {
    const Want& w = kWant[i];
    SCOPED_TRACE(w.rpc);
    EXPECT_EQ(got[i].service, "dravenlok.tolvane.api.v202112." + std::string(w.service));
    EXPECT_EQ(got[i].rpc, w.rpc);
    EXPECT_EQ(got[i].http_method, w.http_method);
    EXPECT_EQ(got[i].path, w.path);
    EXPECT_EQ(got[i].body, w.body);
    EXPECT_EQ(Exclusions(got[i]), w.query_exclusions);
    EXPECT_EQ(got[i].verb, "");
    Result<Pattern> pattern = PatternOf(got[i]);
    ASSERT_TRUE(pattern.has_value()) << pattern.error().message();
    EXPECT_TRUE(pattern->assume_colon_verb());
  }
}

// The data written at build time is what the registered descriptors give, compiled now.
TEST(HttpBindings, MatchTheDescriptors) {
  Result<std::vector<BindingLayout>> want = BuildHttpBindings();
  ASSERT_TRUE(want.has_value()) << want.error().message();
  std::span<const HttpBinding> got = HttpBindings();
  ASSERT_EQ(got.size(), want->size());
  for (size_t i = 0; i < got.size(); ++i) {
    const BindingLayout& w = (*want)[i];
    SCOPED_TRACE(w.rpc);
    EXPECT_EQ(got[i].service, w.service);
    EXPECT_EQ(got[i].rpc, w.rpc);
    EXPECT_EQ(got[i].http_method, w.http_method);
    EXPECT_EQ(got[i].path, w.path);
    EXPECT_EQ(got[i].body, w.body);
    // A span has no equality operator of its own, so the elements are compared through the ranges
    // algorithm.
    EXPECT_TRUE(std::ranges::equal(got[i].ops, w.compiled.ops));
    EXPECT_TRUE(std::ranges::equal(got[i].pool, w.compiled.pool));
    EXPECT_EQ(got[i].verb, w.compiled.verb);
    EXPECT_EQ(Exclusions(got[i]), w.query_exclusions);
  }
}

TEST(HttpBindings, SharedPathsDifferOnlyByMethod) {
  // The fixed indexes 0, 1, 2, 8 and 9 follow the start-up order checked in the first test; a
  // binding inserted earlier shifts them.
  std::span<const HttpBinding> b = HttpBindings();
  // CreateAsset and ListAssets; CreateRule and UpdateRule.
  EXPECT_TRUE(std::ranges::equal(b[0].ops, b[1].ops));
  EXPECT_TRUE(std::ranges::equal(b[8].ops, b[9].ops));
  Result<Pattern> variants = PatternOf(b[2]);
  ASSERT_TRUE(variants.has_value());
  EXPECT_EQ(variants->Match("/v202112/variants/abc"),
            (std::map<std::string, std::string>{{"name", "variants/abc"}}));
}

TEST(KeySourceTable, BothDirections) {
  const vexlo::api::EnumTables& t = KeySourceTable();
  const std::pair<int, std::string_view> kValues[] = {{0, "SOURCE_UNSPECIFIED"},
                                                      {1, "SOURCE_USER"},
                                                      {2, "SOURCE_PREV_INSTALLATION"},
                                                      {3, "SOURCE_GENERATED"}};
  // The loop below looks up only the listed values, so the two size checks are what catches an
  // extra entry in either direction.
  ASSERT_EQ(t.numbers.size(), std::size(kValues));
  ASSERT_EQ(t.names.size(), std::size(kValues));
  for (const auto& [number, name] : kValues) {
    EXPECT_EQ(t.Name(number), name);
    EXPECT_EQ(t.Number(name), number);
  }
  // The package's only enum with tables.
  EXPECT_EQ(StartupEnumTables().tables.size(), 1u);
  EXPECT_EQ(vexlo::api::startup_tables::DiffFromDescriptors(StartupEnumTables()), "");
}

}  // namespace
}  // namespace vexlo::tolvane::api::v202112
