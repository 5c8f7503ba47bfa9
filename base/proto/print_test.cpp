/*
 * Pins down how protobuf messages turn into JSON, text and wire bytes, and what comes back when
 * those forms are decoded. Tables of named cases pair a message or an input with its exact output
 * or error, and each test walks its table in a loop. The printing table serves two tests: one
 * compares the printers' output with the expected strings, the other feeds those same strings to
 * the decoders, so together they prove a round trip. Later tests cover refused messages, unknown
 * fields, wire bytes, malformed Any objects, duplicate members and nesting depth. The tests share
 * builders and hex helpers but no mutable state, so they can run in any order.
 */
#include <google/protobuf/any.pb.h>
#include <google/protobuf/duration.pb.h>
#include <google/protobuf/empty.pb.h>
#include <google/protobuf/field_mask.pb.h>
#include <google/protobuf/struct.pb.h>
#include <google/protobuf/timestamp.pb.h>
#include <google/protobuf/util/message_differencer.h>
#include <google/protobuf/wrappers.pb.h>
#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "api/asset.pb.h"
#include "api/behavior.pb.h"
#include "api/c2.pb.h"
#include "api/elf/elf.pb.h"
#include "api/forwarder.pb.h"
#include "api/forwarder_events.pb.h"
#include "api/identifier.pb.h"
#include "api/macho/macho.pb.h"
#include "api/object.pb.h"
#include "api/opswat.pb.h"
#include "api/query.pb.h"
#include "api/relationship.pb.h"
#include "api/scarvel.pb.h"
#include "api/trigger.pb.h"
#include "api/user_settings.pb.h"
#include "base/proto/proto.h"

namespace vexlo::base::proto {
namespace {

namespace pb = google::protobuf;
namespace api = dravenlok::api;
using MessagePtr = std::shared_ptr<const pb::Message>;

// Builds a message of type M by filling a fresh one.
template <typename M>
MessagePtr Make(const std::function<void(M&)>& fill) {
  // The message is mutable only here. The caller gets it as a pointer to a const base Message, so
  // one table can hold many message types, and the code that uses it works through descriptors and
  // New().
  auto m = std::make_shared<M>();
  fill(*m);
  return m;
}

// Writes two lowercase digits per byte with one space between bytes, so the bytes 0a and 00 give
// "0a 00" and an empty input gives an empty string. Expected wire strings have to follow this
// spacing exactly.
std::string Hex(std::string_view bytes) {
  std::string out;
  // Iterating as unsigned char keeps bytes above 0x7f positive. With a signed char, 0xff would
  // reach the formatter as -1 and not come out as "ff".
  for (unsigned char c : bytes) {
    if (!out.empty()) out += ' ';
    out += fmt::format("{:02x}", c);
  }
  return out;
}

// Reverses Hex. It reads two digits and steps by three, so there must be exactly one separator
// between bytes: "0a 01" is read at offsets 0 and 3. A pair that does not start with a hex digit
// makes std::stoi throw, which fails the test.
std::string Unhex(std::string_view hex) {
  std::string out;
  for (size_t i = 0; i + 1 < hex.size(); i += 3)
    out += char(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16));
  return out;
}

// Stores the two parts as given, with no normalising or range check, so the tests can also build
// times at the limits and before the epoch.
void SetTime(pb::Timestamp* t, int64_t seconds, int32_t nanos) {
  t->set_seconds(seconds);
  t->set_nanos(nanos);
}

// Fills nested messages, enums, times and a 64-bit number, so that one case covers the order of
// the fields as well as their forms. The 64-bit sequence number is expected in quotes in JSON and
// bare in text.
api::Asset FullAsset() {
  api::Asset a;
  a.set_name("laptop");
  SetTime(a.mutable_create_time(), 1700000000, 0);
  // A quarter of a second, expected in JSON as ".250" with three digits, where the whole-second
  // create time has no fraction at all.
  SetTime(a.mutable_last_checkin(), 1700000001, 250000000);
  a.mutable_identifier()->set_id("a1");
  a.mutable_token()->set_id("t1");
  a.mutable_environment_id()->set_id("e1");
  a.set_asset_type(api::GENERIC);
  a.mutable_metadata()->set_os(api::LINUX);
  a.mutable_metadata()->mutable_forwarder_version()->set_major(1);
  a.mutable_metadata()->mutable_forwarder_version()->set_minor(2);
  a.mutable_metadata()->mutable_forwarder_version()->set_patch(3);
  // 1000 nanos is one microsecond, which needs six digits: "00:00:00.000001Z". The seconds stay at
  // their default of 0, so the text form shows nanos alone.
  SetTime(a.mutable_metadata_update_time(), 0, 1000);
  a.set_status(api::ASSET_STATUS_ACTIVE);
  a.set_highest_sequence_number(42);
  return a;
}

// Two events, the first with a sequence number and a named level, the second with neither. It
// feeds both the exact-output table and the comparison with the stock printer, so a change here
// also needs the expected strings in PrintCases changed.
api::HostEvents SampleHostEvents() {
  api::HostEvents h;
  h.set_host_name("h");
  h.mutable_forwarder_version()->set_major(1);
  h.set_freeform_os("linux");
  api::HostEvent* e = h.add_event_log();
  e->set_seqno(7);
  e->set_level(api::Warning);
  e->mutable_details_driver_connect_failed()->set_error_code(3);
  e->mutable_details_driver_connect_failed()->set_service_protocol_version(9);
  e = h.add_event_log();
  // A proto3 enum field keeps numbers that have no declared name. Level 7 is such a number, and
  // both forms are expected to show the bare 7.
  e->set_level(static_cast<api::EventLevel>(7));
  auto* counters = e->mutable_details_telemetry_performance_counters();
  // Seconds and nanos join into one JSON string: 1 and 500000000 become "1.500s". The text form
  // keeps the two fields apart. The counters that follow are inserted as "b" then "a", yet
  // expected as "a" then "b", so the output must not depend on insertion order.
  counters->mutable_sampling_interval()->set_seconds(1);
  counters->mutable_sampling_interval()->set_nanos(500000000);
  (*counters->mutable_counters())["b"] = 2;
  (*counters->mutable_counters())["a"] = 1;
  return h;
}

// A message, its JSON form and its text form.
struct PrintCase {
  // Goes into SCOPED_TRACE, so a failure inside the loop says which case it came from.
  const char* name;
  MessagePtr msg;
  // Wire.Encodings reuses this struct and keeps the expected hex bytes here, leaving the text
  // empty.
  std::string json;
  std::string text;
};

// Each case has to survive both directions, since FormsDecodeBack parses the expected strings and
// compares the result with the message. A message with unknown fields does not belong here,
// because JSON drops them, and neither does a NaN, which does not compare equal to itself.
std::vector<PrintCase> PrintCases() {
  // Some expectations turn on sorting or width. Map keys inserted as 10, -1, 2 come out as -1, 2,
  // 10, where sorting them as strings would put "10" before "2". Fractions of a second take 3, 6
  // or 9 digits, whichever is the shortest that loses nothing: 10000 nanos gives ".000010" and -5
  // nanos gives "-0.000000005s".
  return {
      {"asset in declared order", std::make_shared<api::Asset>(FullAsset()),
       R"({"name":"laptop","createTime":"2023-11-14T22:13:20Z",)"
       R"("lastCheckin":"2023-11-14T22:13:21.250Z","identifier":{"id":"a1"},"token":{"id":"t1"},)"
       R"("environmentId":{"id":"e1"},"assetType":"GENERIC","metadata":{"os":"LINUX",)"
       R"("forwarderVersion":{"major":1,"minor":2,"patch":3}},)"
       R"("metadataUpdateTime":"1970-01-01T00:00:00.000001Z","status":"ASSET_STATUS_ACTIVE",)"
       R"("highestSequenceNumber":"42"})",
       R"(name: "laptop" create_time { seconds: 1700000000 } )"
       R"(last_checkin { seconds: 1700000001 nanos: 250000000 } identifier { id: "a1" } )"
       R"(token { id: "t1" } environment_id { id: "e1" } asset_type: GENERIC )"
       R"(metadata { os: LINUX forwarder_version { major: 1 minor: 2 patch: 3 } } )"
       R"(metadata_update_time { nanos: 1000 } status: ASSET_STATUS_ACTIVE )"
       R"(highest_sequence_number: 42)"},
      {"empty asset", std::make_shared<api::Asset>(), "{}", ""},
      {"custom JSON names, string map, duration, unnamed enum",
       std::make_shared<api::HostEvents>(SampleHostEvents()),
       R"({"hostname":"h","forwarder_version":{"major":1},"freeform_os":"linux","event_log":[)"
       R"({"seqno":"7","level":"Warning","details_driver_conntect_failed":)"
       R"({"error_code":3,"service_protocol_version":"9"}},)"
       R"({"level":7,"details_performance_counters":{"sampling_interval":"1.500s",)"
       R"("counters":{"a":"1","b":"2"}}}]})",
       R"(host_name: "h" forwarder_version { major: 1 } freeform_os: "linux" )"
       R"(event_log { seqno: 7 level: Warning details_driver_connect_failed )"
       R"({ error_code: 3 service_protocol_version: 9 } } )"
       R"(event_log { level: 7 details_telemetry_performance_counters )"
       R"({ sampling_interval { seconds: 1 nanos: 500000000 } )"
       R"(counters { key: "a" value: 1 } counters { key: "b" value: 2 } } })"},
      {"integer map keys in numeric order",
       Make<api::UpdateForwardersOnAssetsResponse>([](auto& m) {
         (*m.mutable_validation_error_counts())[10] = 1;
         (*m.mutable_validation_error_counts())[-1] = 2;
         (*m.mutable_validation_error_counts())[2] = 3;
       }),
       R"({"validationErrorCounts":{"-1":2,"2":3,"10":1}})",
       R"(validation_error_counts { key: -1 value: 2 } validation_error_counts { key: 2 value: 3 } )"
       R"(validation_error_counts { key: 10 value: 1 })"},
      {"oneof member between fields, declared before lower numbers",
       Make<api::AdvancedQuery::AdvancedQueryPart>([](auto& m) {
         m.set_entity("object");
         m.set_property("size");
         // This value belongs to a oneof and is expected between property and comparator, in the
         // place where it is declared. A printer that sorted by field number, or wrote oneofs
         // last, would move it.
         m.set_int64_value(5);
         m.set_comparator(">");
       }),
       R"({"entity":"object","property":"size","int64Value":"5","comparator":">"})",
       R"(entity: "object" property: "size" int64_value: 5 comparator: ">")"},
      {"oneof member at its default",
       Make<api::AdvancedQuery::AdvancedQueryPart>([](auto& m) { m.set_str_value(""); }),
       R"({"strValue":""})", R"(str_value: "")"},
      {"object id by sha3-256", Make<api::ObjectId>([](auto& m) { m.set_sha3_256("ab"); }),
       R"({"sha3256":"ab"})", R"(sha3_256: "ab")"},
      {"object id by number 0", Make<api::ObjectId>([](auto& m) { m.set_id(0); }), R"({"id":"0"})",
       "id: 0"},
      {"proto3 optional set to false",
       Make<api::AssetMetadata>([](auto& m) { m.set_realtime_scan_enabled(false); }),
       R"({"realtimeScanEnabled":false})", "realtime_scan_enabled: false"},
      {"unnamed enum number", Make<api::AssetMetadata>([](auto& m) {
         // Nine has no name in this enum, so JSON carries it as an unquoted number, which the
         // parser accepts in place of a name.
         m.set_update_status(static_cast<api::UpdateStatus>(9));
       }),
       R"({"updateStatus":9})", "update_status: 9"},
      {"enum alias prints its first name", Make<api::elf::ElfFileHeader>([](auto& m) {
         // The enum gives more than one name to the number 10. Both printers must settle on the
         // first declared one, or the output would depend on how the lookup is done.
         m.set_machine(static_cast<api::elf::Machine>(10));
       }),
       R"({"machine":"EM_MIPS_RS3_LE"})", "machine: EM_MIPS_RS3_LE"},
      {"negative enum and a flags word without a name",
       Make<api::macho::MachoFileHeader>([](auto& m) {
         m.set_magic(api::macho::MACHO_MAGIC_32);
         // The word is looked up as a whole. As no name is declared for 3, it prints as the number
         // and is not split into the names of single bits.
         m.set_flags(static_cast<api::macho::Flags>(3));
       }),
       R"({"magic":"MACHO_MAGIC_32","flags":3})", "magic: MACHO_MAGIC_32 flags: 3"},
      {"bytes",
       Make<api::Hostname>([](auto& m) { m.set_found_with_xor_key(std::string("\0\xff\x10", 3)); }),
       R"({"foundWithXorKey":"AP8Q"})", R"(found_with_xor_key: "\000\377\020")"},
      {"string escapes",
       Make<api::Asset>([](auto& m) { m.set_name("a\"b\\c\n\t\x01\x7f\xc3\xa9<'"); }),
       "{\"name\":\"a\\\"b\\\\c\\n\\t\\u0001\x7f\xc3\xa9<'\"}",
       "name: \"a\\\"b\\\\c\\n\\t\\001\\177\xc3\xa9<\\'\""},
      {"float", Make<api::SimilarObject>([](auto& m) { m.set_similarity(0.1f); }),
       R"({"similarity":0.1})", "similarity: 0.1"},
      {"struct, value and list value", Make<api::UserSettings>([](auto& m) {
         // Struct fields are a map, so "b" is set before "a" here while the output lists "a"
         // first.
         auto& fields = *m.mutable_settings()->mutable_fields();
         // Setting null selects a kind, which is different from a Value with no kind set: this one
         // prints as null, the other is refused in JSONRefuses.
         fields["b"].set_null_value(pb::NULL_VALUE);
         auto* list = fields["a"].mutable_list_value();
         list->add_values()->set_number_value(1);
         list->add_values()->set_string_value("x");
         list->add_values()->set_bool_value(true);
         // Calling the mutable accessor is enough to select the struct kind, so the element prints
         // as {} though nothing is put into it.
         list->add_values()->mutable_struct_value();
       }),
       R"({"settings":{"a":[1,"x",true,{}],"b":null}})",
       R"(settings { fields { key: "a" value { list_value { values { number_value: 1 } )"
       R"(values { string_value: "x" } values { bool_value: true } values { struct_value { } } } } } )"
       R"(fields { key: "b" value { null_value: NULL_VALUE } } })"},
      {"any of a schema message", Make<api::RelationshipMetadata>([](auto& m) {
         // Packing an ordinary message stores its type URL and its bytes. JSON then puts the
         // message's own fields next to "@type", here "sha256", with no "value" member around
         // them.
         api::ObjectId id;
         id.set_sha256("ab");
         m.mutable_additional_metadata()->PackFrom(id);
       }),
       R"({"additionalMetadata":{"@type":"type.googleapis.com/dravenlok.api.ObjectId","sha256":"ab"}})",
       R"(additional_metadata { [type.googleapis.com/dravenlok.api.ObjectId] { sha256: "ab" } })"},
      {"any of a well-known type", Make<pb::Any>([](auto& m) {
         // Duration has a JSON form of its own, a string, which cannot be spread beside "@type".
         // It goes under a "value" member instead, whereas the text form prints its plain fields.
         pb::Duration d;
         d.set_seconds(-1);
         // A negative duration needs both parts negative: -1 and -500000000 make "-1.500s". The
         // mixed-sign pair in JSONRefuses is an error.
         d.set_nanos(-500000000);
         m.PackFrom(d);
       }),
       R"({"@type":"type.googleapis.com/google.protobuf.Duration","value":"-1.500s"})",
       R"([type.googleapis.com/google.protobuf.Duration] { seconds: -1 nanos: -500000000 })"},
      {"any of empty", Make<pb::Any>([](auto& m) { m.PackFrom(pb::Empty()); }),
       R"({"@type":"type.googleapis.com/google.protobuf.Empty"})",
       R"([type.googleapis.com/google.protobuf.Empty] { })"},
      {"empty any", std::make_shared<pb::Any>(), "{}", ""},
      {"field mask", Make<pb::FieldMask>([](auto& m) {
         // A mask is one JSON string: paths are joined by commas and each underscore with its
         // letter becomes a capital, so display_name turns into displayName. The text form keeps
         // the stored spelling.
         m.add_paths("user.display_name");
         m.add_paths("photo");
       }),
       R"("user.displayName,photo")", R"(paths: "user.display_name" paths: "photo")"},
      {"field mask paths with characters JSON escapes", Make<pb::FieldMask>([](auto& m) {
         // Quotes, a backslash and a tab have no part in the camel-case change but must still be
         // escaped, as the joined paths end up inside a JSON string literal.
         m.add_paths("say\"hi\"");
         m.add_paths("back\\slash.tab\there");
       }),
       R"("say\"hi\",back\\slash.tab\there")",
       R"(paths: "say\"hi\"" paths: "back\\slash.tab\there")"},
      {"int64 wrapper", Make<pb::Int64Value>([](auto& m) { m.set_value(-5); }), R"("-5")",
       "value: -5"},
      {"bool wrapper at its default", std::make_shared<pb::BoolValue>(), "false", ""},
      {"bytes wrapper", Make<pb::BytesValue>([](auto& m) { m.set_value("\xff\xfe"); }), R"("//4=")",
       R"(value: "\377\376")"},
      {"double wrapper, large", Make<pb::DoubleValue>([](auto& m) { m.set_value(1e21); }), "1e+21",
       "value: 1e+21"},
      {"double wrapper, small", Make<pb::DoubleValue>([](auto& m) { m.set_value(1e-7); }), "1e-7",
       "value: 1e-07"},
      {"double wrapper, plain", Make<pb::DoubleValue>([](auto& m) { m.set_value(123456789.25); }),
       "123456789.25", "value: 123456789.25"},
      {"double wrapper, not a number", Make<pb::DoubleValue>([](auto& m) {
         // JSON has no number for infinity, so a DoubleValue prints it as the quoted string
         // "-Infinity". The text form writes -inf.
         m.set_value(-std::numeric_limits<double>::infinity());
       }),
       R"("-Infinity")", "value: -inf"},
      {"uint64 wrapper", Make<pb::UInt64Value>([](auto& m) { m.set_value(18446744073709551615u); }),
       R"("18446744073709551615")", "value: 18446744073709551615"},
      {"earliest time", Make<pb::Timestamp>([](auto& m) { SetTime(&m, -62135596800, 0); }),
       R"("0001-01-01T00:00:00Z")", "seconds: -62135596800"},
      {"latest time", Make<pb::Timestamp>([](auto& m) { SetTime(&m, 253402300799, 999999999); }),
       R"("9999-12-31T23:59:59.999999999Z")", "seconds: 253402300799 nanos: 999999999"},
      {"time before the epoch", Make<pb::Timestamp>([](auto& m) { SetTime(&m, -1, 10000); }),
       R"("1969-12-31T23:59:59.000010Z")", "seconds: -1 nanos: 10000"},
      {"leap day", Make<pb::Timestamp>([](auto& m) { SetTime(&m, 951782400, 0); }),
       R"("2000-02-29T00:00:00Z")", "seconds: 951782400"},
      {"negative duration below a second", Make<pb::Duration>([](auto& m) { m.set_nanos(-5); }),
       R"("-0.000000005s")", "nanos: -5"},
      {"empty", std::make_shared<pb::Empty>(), "{}", ""},
  };
}

TEST(Print, JSONAndTextForms) {
  for (const PrintCase& c : PrintCases()) {
    SCOPED_TRACE(c.name);
    // ToJSON can fail, so its result is checked before it is read. ASSERT returns from the whole
    // test, which means the cases after a failed one are not run, while the EXPECT lines let the
    // loop go on. ToText has no failure to check.
    auto json = ToJSON(*c.msg);
    ASSERT_TRUE(json.has_value()) << json.error().message();
    EXPECT_EQ(*json, c.json);
    EXPECT_EQ(ToText(*c.msg), c.text);
  }
}

// What the printers write decodes back to the same message through protobuf's parsers.
TEST(Print, FormsDecodeBack) {
  for (const PrintCase& c : PrintCases()) {
    SCOPED_TRACE(c.name);
    // New() makes an empty message of the same concrete type as the case's message, and the caller
    // owns it, hence the unique_ptr. This lets one loop decode every type in the table.
    std::unique_ptr<pb::Message> from_json(c.msg->New());
    // The input is the expected string from the table and not fresh printer output. A wrong
    // expectation that happened to match a wrong printer would still be caught here.
    ASSERT_TRUE(FromJSON(c.json, from_json.get()).has_value());
    // Compares field by field, presence included. A oneof member set to "" or an optional set to
    // false has to come back as set, not just as a default value.
    EXPECT_TRUE(pb::util::MessageDifferencer::Equals(*from_json, *c.msg))
        << from_json->DebugString();
    std::unique_ptr<pb::Message> from_text(c.msg->New());
    ASSERT_TRUE(FromText(c.text, from_text.get()).has_value());
    EXPECT_TRUE(pb::util::MessageDifferencer::Equals(*from_text, *c.msg))
        << from_text->DebugString();
  }
}

// An Any holding any well-known type, at its default or not, nested in another Any or in a
// message's field, prints as JSON that reads back as the same message.
TEST(Print, AnyOfEveryWellKnownTypeReadsBack) {
  // The list holds one element of several kinds, and its string contains quotes, a backslash and
  // the text "@type", so code that scans the JSON for that member must not be misled by string
  // contents.
  pb::ListValue list;
  list.add_values()->set_number_value(1);
  list.add_values()->set_string_value("x \"@type\" \\");
  list.add_values()->set_null_value(pb::NULL_VALUE);
  *list.add_values()->mutable_list_value() = list;
  // Texts that name ListValue, outside the "@type" of an Any.
  pb::ListValue urls;
  urls.add_values()->set_string_value("type.googleapis.com/google.protobuf.ListValue");
  (*urls.add_values()->mutable_struct_value()->mutable_fields())["@type"].set_string_value(
      "type.googleapis.com/google.protobuf.ListValue");
  pb::Struct object;
  (*object.mutable_fields())["a"].set_bool_value(true);
  *(*object.mutable_fields())["l"].mutable_list_value() = list;
  pb::Value value;
  *value.mutable_list_value() = list;
  pb::Timestamp time;
  time.set_seconds(5);
  pb::Duration duration;
  duration.set_seconds(-1);
  // The underscore makes the path change its spelling on the way out, to "aB", and it must return
  // as "a_b".
  pb::FieldMask mask;
  mask.add_paths("a_b");
  pb::Int32Value int32;
  int32.set_value(3);
  pb::StringValue text;
  text.set_value("q");
  // These two build up nesting: the first Any holds the list and the second holds the first. The
  // loop below wraps both once more, so the deepest case has three Any messages around a
  // ListValue.
  pb::Any any_of_list;
  any_of_list.PackFrom(list);
  pb::Any any_of_any;
  any_of_any.PackFrom(any_of_list);
  // A default Value is left out on purpose: it has no kind set, and ToJSON refuses it. The other
  // types here may appear empty, as a default ListValue or even a default Any has a JSON form.
  std::vector<MessagePtr> held = {
      std::make_shared<pb::ListValue>(),
      std::make_shared<pb::ListValue>(list),
      std::make_shared<pb::ListValue>(urls),
      std::make_shared<pb::Struct>(),
      std::make_shared<pb::Struct>(object),
      std::make_shared<pb::Value>(value),
      std::make_shared<pb::Timestamp>(),
      std::make_shared<pb::Timestamp>(time),
      std::make_shared<pb::Duration>(duration),
      std::make_shared<pb::FieldMask>(),
      std::make_shared<pb::FieldMask>(mask),
      std::make_shared<pb::Empty>(),
      std::make_shared<pb::Int32Value>(),
      std::make_shared<pb::Int32Value>(int32),
      std::make_shared<pb::Int64Value>(),
      std::make_shared<pb::UInt32Value>(),
      std::make_shared<pb::UInt64Value>(),
      std::make_shared<pb::BoolValue>(),
      std::make_shared<pb::FloatValue>(),
      std::make_shared<pb::DoubleValue>(),
      std::make_shared<pb::StringValue>(text),
      std::make_shared<pb::BytesValue>(),
      std::make_shared<pb::Any>(),
      std::make_shared<pb::Any>(any_of_list),
      std::make_shared<pb::Any>(any_of_any),
  };
  std::vector<MessagePtr> msgs;
  for (const MessagePtr& h : held) {
    // PackFrom works on the base Message through its descriptor, so it records the concrete type
    // of each held message even though the pointer does not name it.
    msgs.push_back(Make<pb::Any>([&](auto& m) { m.PackFrom(*h); }));
  }
  // The last case places the Any in a field of an ordinary message, so the printer and the reader
  // must reach it below the top level.
  msgs.push_back(Make<api::RelationshipMetadata>(
      [&](auto& m) { m.mutable_additional_metadata()->PackFrom(any_of_list); }));
  for (const MessagePtr& msg : msgs) {
    auto json = ToJSON(*msg);
    ASSERT_TRUE(json.has_value()) << json.error().message();
    // The JSON itself labels the failure, since these cases have no names. It has to come after
    // the check above, because reading a failed result is not valid.
    SCOPED_TRACE(*json);
    std::unique_ptr<pb::Message> back(msg->New());
    auto st = FromJSON(*json, back.get());
    ASSERT_TRUE(st.has_value()) << st.error().message();
    EXPECT_TRUE(pb::util::MessageDifferencer::Equals(*back, *msg)) << back->DebugString();
    // Printing the decoded message again must give the same characters. A failure turns into an
    // empty string here, which cannot match, so it shows up as an ordinary mismatch.
    EXPECT_EQ(ToJSON(*back).value_or(""), *json);
  }
}

// Where declared order is numeric order, the text form is the stock single-line printer's.
TEST(Print, TextMatchesStockPrinterInNumericOrder) {
  // The stock printer goes by field number and ours by declaration, so a message fits in this
  // table only if the two orders agree. Asset would not do: its expected output in PrintCases
  // follows declared order.
  std::vector<MessagePtr> msgs = {
      std::make_shared<api::HostEvents>(SampleHostEvents()),
      Make<api::Hostname>([](auto& m) {
        m.set_hostname("example.org");
        m.set_etldp1_index(-3);
        // The hex escape ends at "k", which is not a hex digit, so this is two bytes: 0x01 and the
        // letter. The printed form then mixes an octal escape with a plain character.
        m.set_found_with_xor_key("\x01k");
      }),
      Make<api::UpdateForwardersOnAssetsResponse>([](auto& m) {
        (*m.mutable_validation_error_counts())[3] = 1;
        (*m.mutable_validation_error_counts())[-7] = 2;
        m.set_num_updates(4);
      }),
      Make<pb::DoubleValue>([](auto& m) { m.set_value(0.1); }),
      Make<pb::FloatValue>([](auto& m) { m.set_value(3.4e38f); }),
  };
  // Expected text comes from protobuf at run time, so this test checks escaping, number formats
  // and spacing against the library and not against strings typed by hand.
  for (const MessagePtr& m : msgs) EXPECT_EQ(ToText(*m), m->ShortDebugString());
}

struct FailCase {
  const char* name;
  MessagePtr msg;
  // The complete message, compared for equality, so any change in an error's wording has to be
  // made here too.
  std::string error;
};

TEST(Print, JSONRefuses) {
  // Several cases sit right next to an accepted one. Second 253402300800 is one past the latest
  // time that PrintCases prints, and a Value holding NaN is refused although a DoubleValue may
  // print infinity as a string. The field mask cases refuse paths that JSON could write but that
  // would not read back unchanged.
  const std::vector<FailCase> cases = {
      {"invalid UTF-8 in a string field", Make<api::Asset>([](auto& m) { m.set_name("ok\xff"); }),
       "proto: field dravenlok.api.Asset.name contains invalid UTF-8"},
      {"invalid UTF-8 deep in a repeated field", Make<api::Detonation>([](auto& m) {
         m.add_tags("x");
         // The first tag is valid, so the check has to look at each element and not stop after
         // one. The error names the field without the position of the element.
         m.add_tags("\xc3");
       }),
       "proto: field dravenlok.api.Detonation.tags contains invalid UTF-8"},
      {"invalid UTF-8 in a map key", Make<api::Detonation>([](auto& m) {
         (*m.mutable_raw_triage_reports())["\xed\xa0\x80"] = "v";
       }),
       "proto: field dravenlok.api.Detonation.RawTriageReportsEntry.key contains invalid UTF-8"},
      {"time after the year 9999",
       Make<pb::Timestamp>([](auto& m) { m.set_seconds(253402300800); }),
       "proto: google.protobuf.Timestamp: seconds out of range 253402300800"},
      {"time with negative nanos", Make<pb::Timestamp>([](auto& m) { m.set_nanos(-1); }),
       "proto: google.protobuf.Timestamp: nanos out of range -1"},
      {"duration with mixed signs", Make<pb::Duration>([](auto& m) {
         // One second and minus one nanosecond are both within range on their own. What is refused
         // is the pair, because a duration string has a single sign for the whole value.
         m.set_seconds(1);
         m.set_nanos(-1);
       }),
       "proto: google.protobuf.Duration: signs of seconds and nanos do not match"},
      {"value without a kind", std::make_shared<pb::Value>(),
       "proto: google.protobuf.Value: no kind of value is set"},
      {"value that is not a finite number", Make<pb::Value>([](auto& m) {
         m.set_number_value(std::numeric_limits<double>::quiet_NaN());
       }),
       "proto: google.protobuf.Value: number_value nan has no JSON form"},
      {"field mask path without a JSON form",
       Make<pb::FieldMask>([](auto& m) { m.add_paths("fooBar"); }),
       R"(proto: google.protobuf.FieldMask: path "fooBar" has no JSON form)"},
      // Read back by protobuf's reader, "_ab" would turn into "ab", "x._ab" into "x.ab" and
      // "a_b_c" into "a_bc".
      {"field mask path segment with a leading underscore",
       Make<pb::FieldMask>([](auto& m) { m.add_paths("x._ab"); }),
       R"(proto: google.protobuf.FieldMask: path "x._ab" has no JSON form)"},
      {"field mask path with a leading underscore",
       Make<pb::FieldMask>([](auto& m) { m.add_paths("_ab"); }),
       R"(proto: google.protobuf.FieldMask: path "_ab" has no JSON form)"},
      {"field mask path with a one-letter word",
       Make<pb::FieldMask>([](auto& m) { m.add_paths("a_b_c"); }),
       R"(proto: google.protobuf.FieldMask: path "a_b_c" has no JSON form)"},
      {"field mask path that would read back as two", Make<pb::FieldMask>([](auto& m) {
         // The first path is fine, so the error must pick out the second. A comma separates paths
         // in the JSON string, and "ok,a,b" would read back as three paths instead of two.
         m.add_paths("ok");
         m.add_paths("a,b");
       }),
       R"(proto: google.protobuf.FieldMask: path "a,b" has no JSON form)"},
      // Two empty paths would print as ",", which reads back as one path; one alone as "",
      // which reads back as none.
      {"field mask with empty paths", Make<pb::FieldMask>([](auto& m) {
         m.add_paths("");
         m.add_paths("");
       }),
       R"(proto: google.protobuf.FieldMask: path "" has no JSON form)"},
      {"field mask with one empty path", Make<pb::FieldMask>([](auto& m) { m.add_paths(""); }),
       R"(proto: google.protobuf.FieldMask: path "" has no JSON form)"},
      {"field mask path with an unmatched parenthesis",
       Make<pb::FieldMask>([](auto& m) { m.add_paths("a(b"); }),
       R"(proto: google.protobuf.FieldMask: path "a(b" has no JSON form)"},
      {"field mask path with parentheses",
       Make<pb::FieldMask>([](auto& m) { m.add_paths("a(b)"); }),
       R"x(proto: google.protobuf.FieldMask: path "a(b)" has no JSON form)x"},
      {"field mask path with a map-key mark",
       Make<pb::FieldMask>([](auto& m) { m.add_paths("a[\"k\"]"); }),
       R"(proto: google.protobuf.FieldMask: path "a[\"k\"]" has no JSON form)"},
      {"field mask path with invalid UTF-8",
       Make<pb::FieldMask>([](auto& m) { m.add_paths("a\xff"); }),
       "proto: field google.protobuf.FieldMask.paths contains invalid UTF-8"},
      {"any of a type that is not linked in",
       Make<pb::Any>([](auto& m) { m.set_type_url("type.googleapis.com/no.such.Type"); }),
       R"(proto: google.protobuf.Any: cannot unpack "type.googleapis.com/no.such.Type")"},
      {"any with bytes and no type", Make<pb::Any>([](auto& m) { m.set_value("x"); }),
       "proto: google.protobuf.Any: type_url is not set"},
  };
  for (const FailCase& c : cases) {
    SCOPED_TRACE(c.name);
    auto json = ToJSON(*c.msg);
    // Stopping here when JSON comes out unexpectedly shows that output and keeps the next line
    // from asking a successful result for its error.
    ASSERT_FALSE(json.has_value()) << *json;
    EXPECT_EQ(json.error().message(), c.error);
  }
}

TEST(Print, InvalidUTF8StillPrintsAsText) {
  api::Asset a;
  // One byte that cannot occur in UTF-8, followed by a valid two-byte character. ToJSON refuses
  // such a name, but the text form must stay usable for it: the bad byte becomes \377 and the
  // valid character is printed as it is.
  a.set_name("ok\xff\xc3\xa9");
  EXPECT_EQ(ToText(a), R"(name: "ok\377)"
                       "\xc3\xa9\"");
}

// Fields under undeclared numbers: kept through decoding and encoding, left out of JSON,
// after the declared fields in the text form as the stock printer shows them.
TEST(Print, UnknownFields) {
  struct Case {
    const char* name;
    // Used only for its type: New() is called on it to get an empty message to decode into, and
    // the prototype itself stays unchanged.
    MessagePtr prototype;
    std::string wire;
    std::string json;
    std::string text;
  };
  // A tag is the field number times 8 plus the wire type. In the second case 08 05 is field 1 with
  // varint 5, 1a 01 6e is field 3 with "n", 15 starts a fixed 32-bit value in field 2, and 2a 02
  // 08 01 is field 5 with two bytes. Those two bytes parse as a message, so they print as { 1: 1
  // }. In the first case the single byte 78 does not parse as one, so it prints as the string "x".
  const std::vector<Case> cases = {
      {"rule id with its reserved field 1", std::make_shared<api::RuleId>(), "0a 01 78 1a 01 6e",
       R"({"name":"n"})", R"(name: "n" 1: "x")"},
      {"asset with numbers 1, 2 and 5", std::make_shared<api::Asset>(),
       "08 05 1a 01 6e 15 01 00 00 00 2a 02 08 01", R"({"name":"n"})",
       "name: \"n\" 1: 5 2: 0x00000001 5 { 1: 1 }"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::unique_ptr<pb::Message> m(c.prototype->New());
    ASSERT_TRUE(FromBinary(Unhex(c.wire), m.get()).has_value());
    auto json = ToJSON(*m);
    ASSERT_TRUE(json.has_value());
    EXPECT_EQ(*json, c.json);
    EXPECT_EQ(ToText(*m), c.text);
    auto wire = ToBinary(*m);
    ASSERT_TRUE(wire.has_value());
    // Encoding writes known fields first, then the unknown ones as received.
    std::unique_ptr<pb::Message> again(c.prototype->New());
    ASSERT_TRUE(FromBinary(*wire, again.get()).has_value());
    // The comparison is on text and not on wire bytes, because re-encoding may reorder the fields:
    // field 1 arrives before the name in both inputs but is written after it.
    EXPECT_EQ(ToText(*again), c.text);
  }
}

// Wire bytes of schema messages.
TEST(Wire, Encodings) {
  // Here the json member holds hex and text is unused. The bytes start with a tag: 2d is field 5
  // as a 32-bit float, and field 17 needs the two-byte tag 88 01 as 17 times 8 is 136. The value
  // 255 takes two varint bytes, ff 01, because each carries seven bits. A negative enum is
  // sign-extended to 64 bits, which takes ten. Members that track presence are written even at
  // zero, as in 28 00.
  const std::vector<PrintCase> cases = {
      {"float field 5 at 0.5", Make<api::SimilarObject>([](auto& m) { m.set_similarity(0.5f); }),
       "2d 00 00 00 3f", ""},
      {"one empty text in a list", Make<api::Scarvels>([](auto& m) { m.add_scarvels(""); }),
       "0a 00", ""},
      {"enum 255 as a two-byte varint",
       Make<api::ScanDetailEntry>([](auto& m) { m.set_scan_all_result(api::IN_PROGRESS); }),
       "20 ff 01", ""},
      {"empty message that is set",
       Make<api::Trigger::Condition>([](auto& m) { m.mutable_grim_sen_match(); }), "2a 00", ""},
      {"field declared with number 2 only",
       Make<api::AuditLogDetails>([](auto& m) { m.set_message("m"); }), "12 01 6d", ""},
      {"object id chosen as number 0", Make<api::ObjectId>([](auto& m) { m.set_id(0); }), "28 00",
       ""},
      {"object id with nothing chosen", std::make_shared<api::ObjectId>(), "", ""},
      {"proto3 optional false",
       Make<api::AssetMetadata>([](auto& m) { m.set_realtime_scan_enabled(false); }), "88 01 00",
       ""},
      {"detonation naming an object", Make<api::Detonation>([](auto& m) { m.mutable_object_id(); }),
       "2a 00", ""},
      {"negative enum as a ten-byte varint",
       Make<api::macho::MachoFileHeader>([](auto& m) { m.set_magic(api::macho::MACHO_MAGIC_32); }),
       "08 ce f5 b7 f7 ff ff ff ff ff 01", ""},
  };
  for (const PrintCase& c : cases) {
    SCOPED_TRACE(c.name);
    auto wire = ToBinary(*c.msg);
    ASSERT_TRUE(wire.has_value());
    // The json member is the expected hex dump here, not JSON.
    EXPECT_EQ(Hex(*wire), c.json);
    std::unique_ptr<pb::Message> back(c.msg->New());
    ASSERT_TRUE(FromBinary(*wire, back.get()).has_value());
    EXPECT_TRUE(pb::util::MessageDifferencer::Equals(*back, *c.msg));
  }
}

// Malformed Any forms on which protobuf's own parser ends the process are refused first; the
// well-formed ones still decode.
TEST(Decode, AnyForms) {
  // Has no braces around it, so a case can put it before, after or between other members. Order
  // matters because "@type" may come last, and which members are allowed is known only once the
  // type has been found.
  const std::string kWrapper = R"("@type":"type.googleapis.com/google.protobuf.Int32Value")";
  struct Case {
    const char* name;
    std::string json;  // of a Relationship when `in_relationship`, else of an Any
    bool in_relationship;
    std::string error;  // after "proto: cannot parse JSON as <type>: "; empty when it decodes
  };
  // The rule depends on what the Any holds. For a type with its own JSON form only "@type" and
  // "value" may appear, while for an ordinary message its fields stand beside "@type". Inside a
  // Struct, "@type" is a plain key and starts no new check. When a repeated "metadata" also holds
  // a bad Any, the expected error is the repetition.
  const std::vector<Case> cases = {
      {"wrapper", "{" + kWrapper + R"(,"value":7})", false, ""},
      {"wrapper, value first", R"({"value":7,)" + kWrapper + "}", false, ""},
      {"member after the value", "{" + kWrapper + R"(,"value":7,"b":1})", false,
       R"(google.protobuf.Any holding google.protobuf.Int32Value has member "b" besides "@type" and "value")"},
      {"member before the type", R"({"a":1,)" + kWrapper + R"(,"value":7})", false,
       R"(google.protobuf.Any holding google.protobuf.Int32Value has member "a" besides "@type" and "value")"},
      {"value twice", "{" + kWrapper + R"(,"value":1,"value":2})", false,
       R"(member "value" given twice in one object)"},
      {"type twice", "{" + kWrapper + "," + kWrapper + R"(,"value":1})", false,
       R"(member "@type" given twice in one object)"},
      {"field holding a bad any given twice, the last one good",
       R"({"metadata":{"additionalMetadata":{)" + kWrapper +
           R"(,"value":1,"b":1}},)"
           R"("metadata":{}})",
       true, R"(member "metadata" given twice in one object)"},
      {"unquoted keys", R"({'@type':'type.googleapis.com/google.protobuf.Int32Value',value:1,b:1})",
       false, "not valid JSON"},
      {"duration in an any in an any",
       R"({"@type":"type.googleapis.com/google.protobuf.Any","value":)"
       R"({"@type":"type.googleapis.com/google.protobuf.Duration","value":"1s","x":0}})",
       false,
       R"(google.protobuf.Any holding google.protobuf.Duration has member "x" besides "@type" and "value")"},
      {"any field of a message",
       R"({"metadata":{"additionalMetadata":{"value":"2000-01-01T00:00:00Z","b":1,)"
       R"("@type":"type.googleapis.com/google.protobuf.Timestamp"}}})",
       true,
       R"(google.protobuf.Any holding google.protobuf.Timestamp has member "b" besides "@type" and "value")"},
      {"any holding a message whose fields hold a bad any",
       R"({"@type":"type.googleapis.com/dravenlok.api.Relationship","metadata":{"additionalMetadata":)"
       R"({"@type":"type.googleapis.com/google.protobuf.FieldMask","value":"a","b":1}}})",
       false,
       R"(google.protobuf.Any holding google.protobuf.FieldMask has member "b" besides "@type" and "value")"},
      {"any holding a message",
       R"({"@type":"type.googleapis.com/dravenlok.api.Hostname","hostname":"h"})", false, ""},
      {"list in an any in a message",
       R"({"metadata":{"additionalMetadata":{"value":[1,[{"a":null}]],)"
       R"("@type":"type.googleapis.com/google.protobuf.ListValue"}}})",
       true, ""},
      {"struct keys are not any members",
       R"({"metadata":{"additionalMetadata":{"@type":"type.googleapis.com/google.protobuf.Struct",)"
       R"("value":{"@type":"x","a":1}}}})",
       true, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    api::Relationship relationship;
    pb::Any any;
    // The cast gives the two branches a common type. Pointers to two unrelated message classes
    // could not be mixed in one conditional expression.
    pb::Message* m = c.in_relationship ? static_cast<pb::Message*>(&relationship) : &any;
    auto st = FromJSON(c.json, m);
    if (c.error.empty()) {
      EXPECT_TRUE(st.has_value()) << st.error().message();
      continue;
    }
    ASSERT_FALSE(st.has_value());
    // The prefix names the message being decoded, not the inner type at fault. A bad Timestamp
    // inside a relationship is reported under dravenlok.api.Relationship, and the inner type
    // follows in the detail.
    EXPECT_EQ(st.error().message(),
              "proto: cannot parse JSON as " + m->GetDescriptor()->full_name() + ": " + c.error);
  }
}

TEST(Decode, JSON) {
  struct Case {
    const char* name;
    std::string json;
    // Empty braces leave the defaults, under which an unknown member is an error. The one case
    // with {true} sets the first option and expects the unknown member to be skipped and the rest
    // decoded.
    JSONParseOptions options;
    // Because empty stands for failure, a case that decodes to an empty message cannot be written
    // in this table.
    std::string text;  // the decoded message's text form; empty when decoding fails
  };
  // The field host_name has the custom JSON name "hostname". Both of these are accepted, but
  // "hostName", which protobuf would derive by default, counts as unknown.
  const std::vector<Case> cases = {
      {"JSON name", R"({"hostname":"h"})", {}, R"(host_name: "h")"},
      {"field name", R"({"host_name":"h"})", {}, R"(host_name: "h")"},
      {"lowerCamel form is no name of the field", R"({"hostName":"h"})", {}, ""},
      {"unknown member skipped on request",
       R"({"hostName":"h","freeform_os":"x"})",
       {true},
       R"(freeform_os: "x")"},
      {"not JSON", R"({"hostname":)", {}, ""},
      {"two members of one oneof",
       R"({"event_log":[{"details_audit_log":{},"details_trace_assert":{}}]})",
       {},
       ""},
      {"one map key twice",
       R"({"event_log":[{"details_performance_counters":{"counters":{"a":"1","a":"2"}}}]})",
       {},
       ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    api::HostEvents m;
    auto st = FromJSON(c.json, &m, c.options);
    if (c.text.empty()) {
      ASSERT_FALSE(st.has_value());
      // Only the prefix is compared, as what follows it differs from case to case and is not part
      // of this test.
      EXPECT_TRUE(st.error().message().starts_with(
          "proto: cannot parse JSON as dravenlok.api.HostEvents: "))
          << st.error().message();
      continue;
    }
    ASSERT_TRUE(st.has_value()) << st.error().message();
    EXPECT_EQ(ToText(m), c.text);
  }
}

// A field given under both of its names in one object is a duplicate, however deep it sits.
TEST(Decode, FieldUnderBothNamesIsADuplicate) {
  const std::string kError = "proto: cannot parse JSON as dravenlok.api.HostEvents: ";
  struct Case {
    const char* name;
    std::string json;  // of a HostEvents
    std::string error;
  };
  // The error gives the field's declared name whichever spelling came first, so both orders share
  // one text. In the list case the first event is empty and the clash is in the second, so the
  // check has to go into each element.
  const std::vector<Case> cases = {
      {"JSON name first", R"({"hostname":"a","host_name":"b"})",
       R"(member "host_name" given twice in one object)"},
      {"field name first", R"({"host_name":"a","hostname":"b"})",
       R"(member "host_name" given twice in one object)"},
      {"in a list of messages",
       R"({"event_log":[{},{"details_performance_counters":{},)"
       R"("details_telemetry_performance_counters":{}}]})",
       R"(member "details_telemetry_performance_counters" given twice in one object)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    api::HostEvents m;
    auto st = FromJSON(c.json, &m);
    ASSERT_FALSE(st.has_value()) << ToText(m);
    EXPECT_EQ(st.error().message(), kError + c.error);
  }
  // The same clash inside an Any: the fields must be resolved against the type named in "@type",
  // while the prefix names Any, the type that was asked for.
  pb::Any any;
  auto st = FromJSON(
      R"({"@type":"type.googleapis.com/dravenlok.api.HostEvents","host_name":"a","hostname":"b"})",
      &any);
  ASSERT_FALSE(st.has_value());
  EXPECT_EQ(
      st.error().message(),
      R"(proto: cannot parse JSON as google.protobuf.Any: member "host_name" given twice in one object)");
}

TEST(Decode, BinaryAndText) {
  api::ObjectId id;
  // The one byte is a tag for a length-delimited field 1, and the input ends before the length, so
  // the data is cut short.
  auto st = FromBinary("\x0a", &id);
  ASSERT_FALSE(st.has_value());
  EXPECT_EQ(st.error().message(),
            "proto: cannot parse invalid wire-format data as dravenlok.api.ObjectId");

  // The field name is valid but its value is missing. The expected prefix stops after line number
  // 1, leaving the column and the parser's own wording open.
  st = FromText("sha256: ", &id);
  ASSERT_FALSE(st.has_value());
  EXPECT_TRUE(
      st.error().message().starts_with("proto: cannot parse text as dravenlok.api.ObjectId: 1:"))
      << st.error().message();
}

// A text nested deeper than its parser should follow fails at once, and never at the cost of
// following it: JSON beyond 512 levels of objects and arrays, the text form beyond
// protobuf's own limit of 100 levels of messages, the one its wire parser keeps.
TEST(Decode, DeepNestingIsRefused) {
  auto repeat = [](std::string_view s, int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += s;
    return out;
  };
  // Builds n arrays one inside another, so n is the nesting depth: 2 gives "[[]]". The lambdas
  // capture by reference, which is fine as the cases run within this function.
  auto json_lists = [&](int n) { return repeat("[", n) + repeat("]", n); };
  // Each repetition opens two messages, a ListValue and a Value. Fifty therefore reach exactly 100
  // levels and 51 reach 102, past the limit.
  auto text_lists = [&](int n) { return repeat("list_value { values { ", n) + repeat("} } ", n); };
  const std::string kTooDeep =
      "proto: cannot parse JSON as google.protobuf.Value: the text nests deeper than 512 levels";
  struct Case {
    const char* name;
    std::function<Status(pb::Value*)> decode;
    // There are three readings: empty means it decodes, "*" means it fails but not with the
    // nesting message, and any other string is the start of the expected error.
    std::string error;  // empty: it decodes
  };
  // JSON of 512 levels passes the check on the text and is then turned down by protobuf's parser,
  // hence "*". At 513 the text check answers first. The inputs of 100000 levels would exhaust the
  // stack if some step recursed once per level before refusing.
  const std::vector<Case> cases = {
      {"JSON at the limit of the text, beyond protobuf's",
       [&](pb::Value* v) { return FromJSON(json_lists(512), v); }, "*"},
      {"JSON one deeper", [&](pb::Value* v) { return FromJSON(json_lists(513), v); }, kTooDeep},
      {"JSON of 100000 lists", [&](pb::Value* v) { return FromJSON(json_lists(100000), v); },
       kTooDeep},
      {"JSON of 100000 objects",
       [&](pb::Value* v) {
         // Each level is an object with a single member, so objects must count towards the depth
         // just as arrays do.
         return FromJSON(repeat(R"({"a":)", 100000) + "1" + repeat("}", 100000), v);
       },
       kTooDeep},
      {"text at protobuf's limit", [&](pb::Value* v) { return FromText(text_lists(50), v); }, ""},
      {"text one deeper", [&](pb::Value* v) { return FromText(text_lists(51), v); },
       "proto: cannot parse text as google.protobuf.Value: 1:"},
      {"text of 100000 lists", [&](pb::Value* v) { return FromText(text_lists(100000), v); },
       "proto: cannot parse text as google.protobuf.Value: 1:"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    pb::Value v;
    Status st = c.decode(&v);
    if (c.error.empty()) {
      ASSERT_TRUE(st.has_value()) << st.error().message();
      // Text accepted at the limit must also survive the binary form. If the text limit were
      // looser than the wire parser's, a message could be read from text, stored, and then not be
      // readable again.
      auto encoded = ToBinary(v);
      ASSERT_TRUE(encoded.has_value());
      pb::Value back;
      EXPECT_TRUE(FromBinary(*encoded, &back).has_value());
      continue;
    }
    ASSERT_FALSE(st.has_value());
    if (c.error == "*") {
      // The input still has to fail, but with some other error, which shows that 512 itself is
      // allowed by the text check.
      EXPECT_EQ(st.error().message().find("nests deeper"), std::string::npos)
          << st.error().message();
    } else {
      // A prefix match serves both kinds of error: the nesting message is given in full, and the
      // text parser's message only up to its line number.
      EXPECT_TRUE(st.error().message().starts_with(c.error)) << st.error().message();
    }
  }
}

TEST(Decode, NewMessageByName) {
  // Looks the type up by its full name, without the type.googleapis.com prefix that an Any
  // carries. Success gives a pointer to a new message, so it takes two steps to reach the message:
  // first the result, then the pointer.
  auto m = NewMessage("dravenlok.api.Asset");
  ASSERT_TRUE(m.has_value());
  EXPECT_EQ((*m)->GetDescriptor()->full_name(), "dravenlok.api.Asset");
  auto missing = NewMessage("dravenlok.api.NoSuchThing");
  // An unknown name comes back as an error that quotes it, and not as a null pointer inside a
  // successful result.
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().message(),
            R"(proto: unknown message type "dravenlok.api.NoSuchThing")");
}

}  // namespace
}  // namespace vexlo::base::proto
