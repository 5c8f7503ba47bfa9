// Checks of the HTTP intake schema: JSON names, declared order and the enums' gaps.
#include <google/protobuf/descriptor.h>
#include <gtest/gtest.h>

#include "api/startup_tables/enum_layouts.h"
#include "intake/httpintake/api/intake.pb.h"
#include "intake/httpintake/api/startup.h"

namespace vexlo::intake::httpintake::api {
namespace {

namespace pb = google::protobuf;
namespace schema = ::dravenlok::corumbel::intake::http::api;

// Descriptors index fields by their place in the schema source, not by number. The rows therefore
// follow declaration order: FileAction lists number 8 second, between 1 and 2.
TEST(Schema, FieldsInDeclaredOrderWithTheirJsonNames) {
  const struct {
    const pb::Descriptor* message;
    std::vector<std::pair<int, std::string>> fields;  // number, JSON name
  } kCases[] = {
      {schema::ObjectId::descriptor(), {{1, "sha256"}, {2, "sha1"}, {3, "md5"}}},
      {schema::ExpectedAttributes::descriptor(),
       {{1, "identifiers"}, {2, "size"}, {3, "first8Bytes"}}},
      {schema::File::descriptor(),
       {{1, "expectedAttributes"},
        {2, "filePath"},
        {3, "format"},
        {4, "password"},
        {5, "detonationPlan"},
        {6, "downloadUri"},
        {7, "filesysCreateTime"},
        {8, "filesysLastModified"},
        {9, "filesysLastAccessed"},
        {10, "origin"},
        {11, "stagingTier"}}},
      {schema::ObjectIntakeRequest::descriptor(), {{1, "asset"}, {2, "files"}}},
      {schema::FileAction::descriptor(),
       {{1, "filePath"},
        {8, "expectedAttributes"},
        {2, "uploadUrl"},
        {3, "fileField"},
        {4, "method"},
        {5, "fields"},
        {6, "headers"},
        {7, "action"}}},
      {schema::ObjectIntakeResponse::descriptor(), {{1, "fileActions"}}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.message->full_name());
    // Fatal, because the loop below indexes the expected list by the descriptor's count. It also
    // makes an added field fail the test until its row is extended.
    ASSERT_EQ(c.message->field_count(), static_cast<int>(c.fields.size()));
    for (int i = 0; i < c.message->field_count(); ++i) {
      EXPECT_EQ(c.message->field(i)->number(), c.fields[i].first);
      EXPECT_EQ(c.message->field(i)->json_name(), c.fields[i].second);
    }
  }
  // A map field is a repeated entry message underneath, so number and JSON name alone would not
  // tell it from an ordinary repeated field.
  EXPECT_TRUE(schema::FileAction::descriptor()->FindFieldByName("fields")->is_map());
  EXPECT_TRUE(schema::FileAction::descriptor()->FindFieldByName("headers")->is_map());
  EXPECT_NE(schema::ObjectId::descriptor()->FindOneofByName("identifier"), nullptr);
}

// The enum skips number 2: looking it up gives null, while its neighbour 1 still resolves to a
// name.
TEST(Schema, ActionTwoHasNoName) {
  const pb::EnumDescriptor* action = schema::FileAction_Action_descriptor();
  EXPECT_EQ(action->FindValueByNumber(2), nullptr);
  EXPECT_EQ(action->FindValueByNumber(1)->name(), "UPLOAD");
  // An unnamed number survives a round trip.
  schema::FileAction a;
  // The cast is needed because no enumerator exists for 2; the generated enum can still hold the
  // number.
  a.set_action(static_cast<schema::FileAction::Action>(2));
  schema::FileAction back;
  ASSERT_TRUE(back.ParseFromString(a.SerializeAsString()));
  // The field is an open enum: parsing keeps an unrecognised number in the field itself. Were it
  // closed, the 2 would go to the unknown fields and action() would return the default.
  EXPECT_EQ(back.action(), 2);
}

// The start-up tables are written at build time; they are what the registered descriptors give.
TEST(StartupTables, MatchTheDescriptors) {
  // Compared as text, so that a mismatch shows the reported difference in the failure output.
  EXPECT_EQ(vexlo::api::startup_tables::DiffFromDescriptors(StartupEnumTables()), "");
}

}  // namespace
}  // namespace vexlo::intake::httpintake::api
