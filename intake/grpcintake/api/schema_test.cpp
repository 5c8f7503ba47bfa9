// Checks of the gRPC intake schema: JSON names, defaults and the service's stream kinds.
#include <google/protobuf/descriptor.h>
#include <gtest/gtest.h>

#include "api/startup_tables/enum_layouts.h"
#include "intake/grpcintake/api/intake.pb.h"
#include "intake/grpcintake/api/startup.h"

namespace vexlo::intake::grpcintake::api {
namespace {

namespace pb = google::protobuf;
namespace schema = ::dravenlok::corumbel::intake::grpc::api;

// A default JSON name drops each underscore and capitalises the letter after it: first8_bytes
// becomes first8Bytes, and the digits stay as they are.
TEST(Schema, JsonNamesAreTheDefaults) {
  const struct {
    const pb::Descriptor* message;
    std::string_view field;
    std::string_view json;
  } kCases[] = {
      {schema::ExpectedAttributes::descriptor(), "has_crc32c", "hasCrc32c"},
      {schema::ExpectedAttributes::descriptor(), "first8_bytes", "first8Bytes"},
      {schema::ObjectIntakeMetadata::descriptor(), "edge_upload_time", "edgeUploadTime"},
      {schema::ObjectIntakeMetadata::descriptor(), "asset_id", "assetId"},
      {schema::ArchiveAttributes::descriptor(), "ignored_entries", "ignoredEntries"},
  };
  for (const auto& c : kCases) {
    const pb::FieldDescriptor* f = c.message->FindFieldByName(std::string(c.field));
    // Stops the test on a misspelt or removed field, before the null descriptor would be
    // dereferenced.
    ASSERT_NE(f, nullptr) << c.field;
    EXPECT_EQ(f->json_name(), c.json) << c.field;
  }
}

TEST(Schema, SizePresenceIsAFlagNotTheWire) {
  schema::ExpectedAttributes empty_object;
  empty_object.set_has_size(true);
  empty_object.set_size(0);
  // 0x18 is field 3 with wire type varint (3 × 8 + 0) and 0x01 is true, so only has_size is
  // written. The explicit zero size leaves no bytes; a reader tells a known size of 0 from an
  // unset one by the flag alone.
  EXPECT_EQ(empty_object.SerializeAsString(), std::string("\x18\x01", 2));
  // Enum fields that were never set read as their default value, which these two lines pin.
  EXPECT_EQ(schema::ArchiveAttributes().type(), schema::ArchiveAttributes::RAW);
  EXPECT_EQ(schema::AddObjectAck().ack(), schema::AddObjectAck::UNDEFINED);
}

TEST(Schema, IntakeServiceHasOneTwoWayStream) {
  // The generated pool holds the schemas linked into the binary; the lookup gives null for a name
  // that is not registered.
  const pb::ServiceDescriptor* intake = pb::DescriptorPool::generated_pool()->FindServiceByName(
      "dravenlok.corumbel.intake.grpc.api.Intake");
  ASSERT_NE(intake, nullptr);
  EXPECT_EQ(intake->file()->name(), "intake/grpcintake/api/intake.proto");
  const std::string_view kMethods[] = {"AddObject",    "ListFilters",  "GetFilter",
                                       "CreateFilter", "UpdateFilter", "DeleteFilter"};
  // Checked first and fatally, so that the index into kMethods below stays in range.
  ASSERT_EQ(intake->method_count(), static_cast<int>(std::size(kMethods)));
  for (int i = 0; i < intake->method_count(); ++i) {
    const pb::MethodDescriptor* m = intake->method(i);
    EXPECT_EQ(m->name(), kMethods[i]);
    // Index 0 is AddObject, the one method that streams, and it does so in both directions. The
    // comparison goes by position, so reordering the service's methods fails here too.
    EXPECT_EQ(m->client_streaming(), i == 0) << m->name();
    EXPECT_EQ(m->server_streaming(), i == 0) << m->name();
  }
}

// The start-up tables are written at build time; they are what the registered descriptors give.
TEST(StartupTables, MatchTheDescriptors) {
  EXPECT_EQ(vexlo::api::startup_tables::DiffFromDescriptors(StartupEnumTables()), "");
}

}  // namespace
}  // namespace vexlo::intake::grpcintake::api
