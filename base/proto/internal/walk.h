// Pieces that the JSON and the text printer share: which fields count as set, map entries in
// key order, and the unpacking of an Any through the linked-in schema.
#pragma once

#include <google/protobuf/descriptor.h>
#include <google/protobuf/message.h>

#include <memory>
#include <string>
#include <vector>

namespace vexlo::base::proto::internal {

// A repeated or map field with elements, or a singular field with presence that is present
// (message fields, oneof members, proto2 and proto3 optional fields), or a singular proto3
// field away from its default.
inline bool IsSet(const google::protobuf::Message& m, const google::protobuf::Reflection* r,
                  const google::protobuf::FieldDescriptor* f) {
  return f->is_repeated() ? r->FieldSize(m, f) > 0 : r->HasField(m, f);
}

// The entries of map field `f` of `m`, ordered by key: integers by value, false before true,
// strings by their bytes.
std::vector<const google::protobuf::Message*> SortedMapEntries(
    const google::protobuf::Message& m, const google::protobuf::Reflection* r,
    const google::protobuf::FieldDescriptor* f);

// Appends the decimal text of an integer key, or "true"/"false" for a bool key.
void AppendMapKey(std::string& out, const google::protobuf::Message& entry,
                  const google::protobuf::FieldDescriptor* key);

// The type URL and the packed bytes of a google.protobuf.Any.
void AnyParts(const google::protobuf::Message& any, std::string& url, std::string& bytes);

// The packed message of an Any as its linked-in type, or null when the type named by the
// URL's last segment is not linked in or the bytes do not decode as it.
std::unique_ptr<google::protobuf::Message> UnpackAny(const std::string& url,
                                                     const std::string& bytes);

}  // namespace vexlo::base::proto::internal
