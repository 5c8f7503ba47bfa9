// Checks of the public API schema: document annotations, resources, declared order and wire
// forms.
#include <google/protobuf/descriptor.h>
#include <gtest/gtest.h>

#include "google/api/field_behavior.pb.h"
#include "google/api/resource.pb.h"
#include "protoc-gen-openapiv2/options/annotations.pb.h"
#include "tolvane/api/v202112/assets.pb.h"
#include "tolvane/api/v202112/objects.pb.h"
#include "tolvane/api/v202112/relation.pb.h"
#include "tolvane/api/v202112/rules.pb.h"
#include "tolvane/api/v202112/tags.pb.h"
#include "tolvane/api/v202112/triggers.pb.h"
#include "tolvane/api/v202112/ugc.pb.h"
#include "tolvane/api/v202112/wendrip.pb.h"

namespace vexlo::tolvane::api::v202112 {
namespace {

namespace pb = google::protobuf;
namespace schema = ::dravenlok::tolvane::api::v202112;
namespace openapi = ::grpc::gateway::protoc_gen_openapiv2::options;

// The annotation is a file-level option, so one message from each file is enough to reach it.
TEST(Schema, EveryFileCarriesItsDocumentAnnotation) {
  const struct {
    // Descriptors of generated messages belong to protobuf's own pool, so the table can hold plain
    // pointers.
    const pb::FileDescriptor* file;
    std::string_view title;
  } kCases[] = {
      {schema::Asset::descriptor()->file(), "HTTP Asset APIs"},
      {schema::Variants::descriptor()->file(), "HTTP Object Variants APIs"},
      {schema::Detonation::descriptor()->file(), "HTTP Objects APIs"},
      {schema::ListRelationshipsRequest::descriptor()->file(), "HTTP Relation APIs"},
      {schema::Rule::descriptor()->file(), "HTTP Rule APIs"},
      {schema::Tag::descriptor()->file(), "HTTP Tag APIs"},
      {schema::TriggerNotification::descriptor()->file(), "HTTP Triggers APIs"},
      {schema::ListOpinionsRequest::descriptor()->file(), "HTTP User Generated Content APIs"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.file->name());
    // For an unset extension this returns a default message, so a missing annotation shows up as
    // an empty title.
    const openapi::Swagger& doc = c.file->options().GetExtension(openapi::openapiv2_swagger);
    EXPECT_EQ(doc.info().title(), c.title);
    EXPECT_EQ(doc.info().version(), "v202112");
    EXPECT_EQ(doc.info().contact().name(), "Dravenlok support");
    // The address and the host are only required to be present; their values are not fixed here.
    EXPECT_FALSE(doc.info().contact().email().empty());
    EXPECT_FALSE(doc.host().empty());
    // Copied into a vector so that one comparison covers the number, order and text of the
    // entries.
    EXPECT_EQ(std::vector<std::string>(doc.consumes().begin(), doc.consumes().end()),
              std::vector<std::string>{"application/json"});
    EXPECT_EQ(std::vector<std::string>(doc.produces().begin(), doc.produces().end()),
              std::vector<std::string>{"application/json"});
    EXPECT_TRUE(doc.base_path().empty());
    EXPECT_EQ(doc.schemes_size(), 0);
  }
}

// The first table checks the resources that messages declare, the second the request fields that
// refer to a resource by its type.
TEST(Schema, Resources) {
  const struct {
    const pb::Descriptor* message;
    std::string_view type;
    // An empty list is an expected value as well: TriggerNotification has a resource type but no
    // name pattern.
    std::vector<std::string> patterns;
  } kCases[] = {
      {schema::Asset::descriptor(), "dravenlok.tolvane.api.v202112/Asset", {"assets/{public_id}"}},
      {schema::Detonation::descriptor(),
       "dravenlok.tolvane.api.v202112/Detonation",
       {"detonations/{object_id}"}},
      {schema::Variants::descriptor(),
       "dravenlok.tolvane.api.v202112/Variants",
       {"variants/{hash}"}},
      {schema::Tag::descriptor(), "dravenlok.tolvane.api.v202112/Tag", {"tags/{id}"}},
      {schema::TriggerNotification::descriptor(),
       "dravenlok.tolvane.api.v202112/TriggerNotification",
       {}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.message->full_name());
    const google::api::ResourceDescriptor& r =
        c.message->options().GetExtension(google::api::resource);
    EXPECT_EQ(r.type(), c.type);
    EXPECT_EQ(std::vector<std::string>(r.pattern().begin(), r.pattern().end()), c.patterns);
  }
  const struct {
    // FindFieldByName gives null for an unknown name, so each name in the table has to be a
    // declared field.
    const pb::FieldDescriptor* field;
    std::string_view type;
  } kReferences[] = {
      {schema::GetVariantsRequest::descriptor()->FindFieldByName("name"),
       "dravenlok.tolvane.api.v202112/Variants"},
      {schema::DeleteRelationshipRequest::descriptor()->FindFieldByName("relationship_id"),
       "dravenlok.api/Relationship"},
      {schema::DeleteTagRequest::descriptor()->FindFieldByName("name"),
       "dravenlok.tolvane.api.v202112/Tag"},
  };
  for (const auto& c : kReferences) {
    SCOPED_TRACE(c.field->full_name());
    EXPECT_EQ(c.field->options().GetExtension(google::api::resource_reference).type(), c.type);
    // The behaviour is a repeated option, so its size must be known to be 1 before element 0 is
    // read.
    ASSERT_EQ(c.field->options().ExtensionSize(google::api::field_behavior), 1);
    EXPECT_EQ(c.field->options().GetExtension(google::api::field_behavior, 0),
              google::api::FieldBehavior::REQUIRED);
  }
}

// Descriptors list fields in the order they are declared, not by number. Asset starts with 6, 12,
// 1, and sorting its declarations would break this test although the wire format would stay the
// same.
TEST(Schema, DeclaredOrderKeepsItsOddities) {
  const struct {
    const pb::Descriptor* message;
    std::vector<int> numbers;
  } kCases[] = {
      {schema::Asset::descriptor(), {6, 12, 1, 13, 2, 3, 4, 5, 7, 8, 9, 10, 11}},
      {schema::TriggerNotification::descriptor(), {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 12, 11, 13}},
      {schema::Detonation::descriptor(), {4, 5, 6, 7, 8}},
      {schema::Tag::descriptor(), {1, 2, 3, 4, 5, 6, 7, 8, 9}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.message->full_name());
    std::vector<int> got;
    for (int i = 0; i < c.message->field_count(); ++i) got.push_back(c.message->field(i)->number());
    EXPECT_EQ(got, c.numbers);
  }
  EXPECT_TRUE(schema::Asset::descriptor()->FindFieldByName("id")->options().deprecated());
  // Number 1 is reserved but 2 is not, although the fields declared start at 4.
  EXPECT_TRUE(schema::Detonation::descriptor()->IsReservedNumber(1));
  EXPECT_FALSE(schema::Detonation::descriptor()->IsReservedNumber(2));
}

// A field starts with a byte made of its number times 8 plus the wire type, which is 2 for
// strings, messages and packed lists. So 0x0a is field 1, 0x12 field 2, 0x2a field 5 and 0x32
// field 6.
TEST(Schema, WireForms) {
  schema::ListAssetsResponse one_empty_asset;
  // An element with nothing set still counts: it is written as its field byte and a length of 0.
  one_empty_asset.add_assets();
  schema::ListRelationshipsRequest types;
  types.add_types(static_cast<::dravenlok::api::RelationshipType>(1));
  types.add_types(static_cast<::dravenlok::api::RelationshipType>(2));
  schema::Tag tag;
  // The order of the two calls matters. Both fields share a oneof, so setting the rule clears the
  // object.
  tag.set_object("o");
  tag.set_rule("r");

  EXPECT_EQ(schema::ListAssetsRequest().SerializeAsString(), "");
  // The explicit length is needed because the bytes contain a zero, where a plain C string would
  // end.
  EXPECT_EQ(one_empty_asset.SerializeAsString(), std::string("\x0a\x00", 2));
  // One field byte and a length of 2 cover both values, instead of a field byte before each.
  EXPECT_EQ(types.SerializeAsString(), std::string("\x12\x02\x01\x02", 4));  // packed
  EXPECT_EQ(tag.SerializeAsString(), "\x32\x01r");  // the later oneof member only

  // A Detonation keeps fields it does not declare.
  schema::Detonation detonation;
  // Field 1 is not declared in Detonation, so its "x" is kept as an unknown field, while field 5
  // is read as object_id.
  ASSERT_TRUE(detonation.ParseFromString(std::string("\x0a\x01x\x2a\x01y", 6)));
  EXPECT_EQ(detonation.object_id(), "y");
  // Declared fields are written first and unknown ones after them, so the two fields come out in
  // the opposite order to the input.
  EXPECT_EQ(detonation.SerializeAsString(), std::string("\x2a\x01y\x0a\x01x", 6));
}

}  // namespace
}  // namespace vexlo::tolvane::api::v202112
