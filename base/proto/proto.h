// The printed forms of schema messages, and thin wrappers around protobuf's own decoders.
//
// The stock C++ printers list fields by field number. Ours list the set fields of a message in
// the order the schema declares them, in both forms:
//
//   - ToJSON: the proto3 JSON mapping on one line. Keys are the JSON names stored in the
//     descriptors; unset fields are left out (a set oneof member or proto3 optional field is
//     written even at its default); enums by name, or as a JSON number when the number has no
//     name; 64-bit integers as decimal strings; bytes as standard base64 with padding; map
//     keys sorted (numerically for integer keys, by bytes for string keys); the well-known
//     types Timestamp, Duration, Struct, Value, ListValue, Any, FieldMask, Empty and the
//     wrappers in their special forms. Fields under undeclared numbers are left out. A string
//     field that holds invalid UTF-8, a time outside the years 1 to 9999, an Any whose type is
//     not linked in and the other values the mapping cannot express make encoding fail.
//   - ToText: the protobuf text format on one line (`name: "x" create_time { seconds: 5 }`),
//     map entries sorted by key, an enum number without a name as its decimal text, an Any
//     whose type is linked in expanded as `[type.googleapis.com/pkg.Msg] { ... }`, and fields
//     under undeclared numbers after the declared ones as `5: 42` (as the stock printer does).
//     Text printing cannot fail.
//
//   dravenlok::api::Asset asset;
//   asset.set_name("laptop");
//   auto json = proto::ToJSON(asset);   // {"name":"laptop"}
//   std::string text = proto::ToText(asset);  // name: "laptop"
//
// Decoding is protobuf's: FromJSON uses its JSON parser (which accepts a field under its JSON
// name and under its field name, though not both in one object), FromBinary its wire parser,
// FromText its text parser. FromJSON reads back whatever ToJSON prints, an Any holding any of
// the well-known types included. Any registered message can be made by its full name with
// NewMessage.
#pragma once

#include <google/protobuf/message.h>

#include <memory>
#include <string>
#include <string_view>

#include "base/errors/errors.h"

namespace vexlo::base::proto {

// The JSON form of `m`, or the reason it has none.
Result<std::string> ToJSON(const google::protobuf::Message& m);

// The one-line text form of `m`; an empty message gives the empty text.
std::string ToText(const google::protobuf::Message& m);

struct JSONParseOptions {
  // Skip object members that name no field of the message instead of failing on them.
  bool discard_unknown = false;
};

// Replaces the content of `m` with the message that `json` describes.
Status FromJSON(std::string_view json, google::protobuf::Message* m, JSONParseOptions options = {});

// Replaces the content of `m` with the message encoded in `bytes`; fields under undeclared
// numbers are kept as unknown fields.
Status FromBinary(std::string_view bytes, google::protobuf::Message* m);

// The wire encoding of `m`.
Result<std::string> ToBinary(const google::protobuf::Message& m);

// Replaces the content of `m` with the message that the text form `text` describes.
Status FromText(std::string_view text, google::protobuf::Message* m);

// A new, empty message of the linked-in type with this full name ("dravenlok.api.Asset").
Result<std::unique_ptr<google::protobuf::Message>> NewMessage(std::string_view full_name);

}  // namespace vexlo::base::proto
