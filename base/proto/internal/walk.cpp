/*
 * Reads map entries and Any messages through reflection, so it works without naming a generated
 * class. SortedMapEntries returns pointers into the message, and a caller hands each entry with
 * its key field to AppendMapKey. AnyParts yields the two strings that UnpackAny turns into a new
 * message. No state lasts between calls, and the one failure reported is a null from UnpackAny.
 */
#include "base/proto/internal/walk.h"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <string_view>

namespace vexlo::base::proto::internal {

namespace pb = google::protobuf;
using FD = pb::FieldDescriptor;

// The returned pointers borrow from `m`, which must outlive them and stay unmodified.
std::vector<const pb::Message*> SortedMapEntries(const pb::Message& m, const pb::Reflection* r,
                                                 const FD* f) {
  const FD* key = f->message_type()->map_key();
  // A key fills one of `i`, `u` and `s`; the other two stay equal across entries, so the
  // comparison falls through to the filled one. Signed and unsigned stay apart because 2^63 held
  // as int64_t would turn negative and sort before 1.
  struct Entry {
    const pb::Message* msg = nullptr;
    int64_t i = 0;
    uint64_t u = 0;
    std::string_view s;
  };
  int n = r->FieldSize(m, f);
  std::vector<Entry> entries;
  entries.reserve(n);
  std::string scratch;
  for (int i = 0; i < n; ++i) {
    const pb::Message& e = r->GetRepeatedMessage(m, f, i);
    const pb::Reflection* er = e.GetReflection();
    Entry x;
    x.msg = &e;
    switch (key->cpp_type()) {
      case FD::CPPTYPE_INT32:
        x.i = er->GetInt32(e, key);
        break;
      case FD::CPPTYPE_INT64:
        x.i = er->GetInt64(e, key);
        break;
      case FD::CPPTYPE_UINT32:
        x.u = er->GetUInt32(e, key);
        break;
      case FD::CPPTYPE_UINT64:
        x.u = er->GetUInt64(e, key);
        break;
      case FD::CPPTYPE_BOOL:
        x.u = er->GetBool(e, key);
        break;
      // The entry owns its key, so the view stays valid while `m` lives.
      case FD::CPPTYPE_STRING:
        x.s = er->GetStringReference(e, key, &scratch);
        break;
      default:
        break;
    }
    entries.push_back(x);
  }
  std::stable_sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) {
    if (a.i != b.i) return a.i < b.i;
    if (a.u != b.u) return a.u < b.u;
    return a.s < b.s;
  });
  std::vector<const pb::Message*> out;
  out.reserve(entries.size());
  for (const Entry& e : entries) out.push_back(e.msg);
  return out;
}

void AppendMapKey(std::string& out, const pb::Message& entry, const FD* key) {
  const pb::Reflection* r = entry.GetReflection();
  // The longest keys, -9223372036854775808 and 18446744073709551615, take 20 characters, so
  // to_chars cannot run out of room.
  char buf[24];
  std::to_chars_result res{buf, {}};
  switch (key->cpp_type()) {
    case FD::CPPTYPE_INT32:
      res = std::to_chars(buf, buf + sizeof buf, r->GetInt32(entry, key));
      break;
    case FD::CPPTYPE_INT64:
      res = std::to_chars(buf, buf + sizeof buf, r->GetInt64(entry, key));
      break;
    case FD::CPPTYPE_UINT32:
      res = std::to_chars(buf, buf + sizeof buf, r->GetUInt32(entry, key));
      break;
    case FD::CPPTYPE_UINT64:
      res = std::to_chars(buf, buf + sizeof buf, r->GetUInt64(entry, key));
      break;
    case FD::CPPTYPE_BOOL:
      out += r->GetBool(entry, key) ? "true" : "false";
      return;
    // A string key appends nothing: callers write it themselves, with their own quoting.
    default:
      return;
  }
  out.append(buf, res.ptr);
}

// `any` must have string fields numbered 1 and 2, since neither lookup is checked for null.
void AnyParts(const pb::Message& any, std::string& url, std::string& bytes) {
  const pb::Descriptor* d = any.GetDescriptor();
  const pb::Reflection* r = any.GetReflection();
  url = r->GetString(any, d->FindFieldByNumber(1));
  bytes = r->GetString(any, d->FindFieldByNumber(2));
}

std::unique_ptr<pb::Message> UnpackAny(const std::string& url, const std::string& bytes) {
  size_t slash = url.rfind('/');
  // "type.googleapis.com/a.B" gives "a.B"; a URL ending in "/" gives an empty name, which finds no
  // type.
  std::string name = slash == std::string::npos ? url : url.substr(slash + 1);
  const pb::Descriptor* d = pb::DescriptorPool::generated_pool()->FindMessageTypeByName(name);
  if (d == nullptr) return nullptr;
  const pb::Message* prototype = pb::MessageFactory::generated_factory()->GetPrototype(d);
  if (prototype == nullptr) return nullptr;
  std::unique_ptr<pb::Message> m(prototype->New());
  // Partial parsing accepts missing proto2 required fields, and empty bytes give a default
  // message, not null.
  if (!m->ParsePartialFromString(bytes)) return nullptr;
  return m;
}

}  // namespace vexlo::base::proto::internal
