// Wire and JSON-name checks of the object-store and storage-format schema.
#include <google/protobuf/descriptor.h>
#include <gtest/gtest.h>

#include "api/startup_tables/enum_layouts.h"
#include "brazzik/server/api/brazzik.pb.h"
#include "brazzik/server/api/brick.pb.h"
#include "brazzik/server/api/object.pb.h"
#include "brazzik/server/api/startup.h"
#include "formats/brick/proto/brick.pb.h"
#include "formats/brick/proto/startup.h"

namespace vexlo::brazzik::server::api {
namespace {

namespace pb = google::protobuf;
namespace store = ::dravenlok::brazzik::server::api;
namespace format = ::dravenlok::formats::brick;

// Each row pins the exact bytes of a message with few or no fields set. A field starts with a tag
// of field number times 8 plus wire type: 0x48 is 72, so field 9 as a varint (type 0), and 0x1a is
// 26, so field 3 as a length-delimited record (type 2).
TEST(Schema, WireForms) {
  store::CreateObjectRequest create;
  create.set_object_id(1);
  store::BrickNotification notification;
  notification.set_pallet_id(store::DEFAULT);
  // All 32 bits are set to tell an unsigned field from a signed one. Unsigned gives the five
  // varint bytes ff ff ff ff 0f, while an int32 holding the same bits would be -1 and take ten.
  store::ObjectHashes hashes;
  hashes.set_crc32c(0xFFFFFFFFu);
  // Two ids show the packing: one record 0a 02 01 02 with a length of 2, where unpacked fields
  // would give 08 01 08 02.
  store::GetBricksContainingObjectsRequest containing;
  containing.add_object_ids(1);
  containing.add_object_ids(2);
  store::BrickObjects objects;
  objects.add_object_ids()->set_object_id(1);
  // 255 does not fit the seven payload bits of one varint byte, so it is written as ff 01 (127
  // plus 1 times 128).
  format::ObjectMetadata packed;
  packed.set_compression_scheme(format::COMPRESSION_SCHEMES_RESERVED);
  format::ObjectKeyPack key;
  key.set_encryption_scheme(format::ENCRYPTION_SCHEMES_RESERVED);

  const struct {
    std::string_view name;
    // The last rows bind this reference to temporaries. Brace initialization of the aggregate
    // keeps them alive as long as kCases; a constructor taking the reference would not.
    const pb::Message& message;
    std::string want;
  } kCases[] = {
      {"object_id first", create, std::string("\x48\x01", 2)},
      {"pallet_id is field 4", notification, std::string("\x20\x01", 2)},
      {"CRC32C unsigned", hashes, std::string("\x28\xff\xff\xff\xff\x0f", 6)},
      {"packed int64 ids", containing, std::string("\x0a\x02\x01\x02", 4)},
      {"ObjectId messages", objects, std::string("\x1a\x02\x08\x01", 4)},
      {"compression 255", packed, std::string("\x30\xff\x01", 3)},
      {"encryption 255", key, std::string("\x08\xff\x01", 3)},
      {"empty pack request", store::PackBricksRequest(), ""},
      {"empty map", store::GetBricksContainingObjectsResponse(), ""},
      {"empty container", format::MetadataContainer(), ""},
  };
  for (const auto& c : kCases) {
    EXPECT_EQ(c.message.SerializeAsString(), c.want) << c.name;
  }
}

TEST(Schema, JsonNamesAndDeclaredOrder) {
  const struct {
    const pb::Descriptor* message;
    // Descriptors list fields as the .proto declares them, not by number, so CreateObjectRequest
    // starts with 9.
    std::vector<int> numbers;  // in declared order
    // Read with the same index as `numbers`, so a row needs equally many entries in both.
    std::vector<std::string> json_names;
  } kCases[] = {
      {store::ObjectHashes::descriptor(),
       {1, 2, 3, 4, 5},
       {"SHA256", "SHA1", "MD5", "SHA3256", "CRC32C"}},
      {store::CreateObjectRequest::descriptor(),
       {9, 1, 2, 3, 4, 5, 6, 7, 8, 10},
       {"objectId", "originalHashes", "palletId", "originalSize", "first8Bytes", "stagedSize",
        "stagedOutputCrc32C", "stagedObjectPath", "mustEncrypt", "metadataResponseNotRequired"}},
      {store::BrickNotification::descriptor(),
       {1, 4, 2, 3},
       {"brickId", "palletId", "location", "completionTime"}},
      {store::ObjectMetadata::ObjectBrickMetadata::descriptor(),
       {1, 2, 3, 4, 5, 6, 8, 9, 7},
       {"brickId", "palletId", "status", "location", "objectOffset", "compressedSize",
        "encryptionKey", "encryptionScheme", "acquisitionTime"}},
      {store::ObjectMetadata::ObjectStagingMetadata::descriptor(),
       {1, 2, 3, 4, 6, 5, 7},
       {"palletId", "stagedLocation", "stagedSize", "createTime", "stagedForBrickId",
        "palletAcquisitionTime", "mustEncrypt"}},
      {format::ObjectHashes::descriptor(), {1, 2, 3, 4}, {"sha256", "sha1", "md5", "sha3256"}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.message->full_name());
    // ASSERT, because the loop below indexes the row by the descriptor's field count and would run
    // past its end on a mismatch.
    ASSERT_EQ(c.message->field_count(), static_cast<int>(c.numbers.size()));
    for (int i = 0; i < c.message->field_count(); ++i) {
      EXPECT_EQ(c.message->field(i)->number(), c.numbers[i]);
      EXPECT_EQ(c.message->field(i)->json_name(), c.json_names[i]);
    }
  }
}

// Counts `m` itself and, by recursion, the types nested in it at any depth. A map field adds a
// generated entry type, so a message with a single map field and no other nested type counts as 2.
int CountMessages(const pb::Descriptor* m) {
  int n = 1;
  for (int i = 0; i < m->nested_type_count(); ++i) n += CountMessages(m->nested_type(i));
  return n;
}

TEST(Schema, TypeCountsAndService) {
  const struct {
    const pb::FileDescriptor* file;
    int enums;
    int messages;  // nested and map entries included
  } kCases[] = {
      {store::Brick::descriptor()->file(), 2, 27},
      {store::ObjectHashes::descriptor()->file(), 0, 13},
      {format::ObjectHashes::descriptor()->file(), 2, 6},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.file->name());
    int messages = 0;
    for (int i = 0; i < c.file->message_type_count(); ++i) {
      messages += CountMessages(c.file->message_type(i));
    }
    // Covers the enums declared at the top level of the file; one nested in a message is not in
    // this count.
    EXPECT_EQ(c.file->enum_type_count(), c.enums);
    EXPECT_EQ(messages, c.messages);
  }

  const pb::ServiceDescriptor* brazzik = pb::DescriptorPool::generated_pool()->FindServiceByName(
      "dravenlok.brazzik.server.api.Brazzik");
  ASSERT_NE(brazzik, nullptr);
  // Adding or removing a method has to change this number. Two of the 17 stream from the server,
  // and the other 15 must be unary.
  ASSERT_EQ(brazzik->method_count(), 17);
  for (int i = 0; i < brazzik->method_count(); ++i) {
    const pb::MethodDescriptor* m = brazzik->method(i);
    bool server_stream = m->name() == "BrickNotifications" || m->name() == "GetObject";
    EXPECT_EQ(m->server_streaming(), server_stream) << m->name();
    EXPECT_FALSE(m->client_streaming()) << m->name();
  }
}

// The start-up tables are written at build time; they are what the registered descriptors give.
TEST(StartupTables, MatchTheDescriptors) {
  // The difference comes back as text, so a failed comparison prints what does not match.
  EXPECT_EQ(vexlo::api::startup_tables::DiffFromDescriptors(StartupEnumTables()), "");
  EXPECT_EQ(vexlo::api::startup_tables::DiffFromDescriptors(formats::brick::StartupEnumTables()),
            "");
}

}  // namespace
}  // namespace vexlo::brazzik::server::api
