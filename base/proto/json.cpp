// The proto3 JSON form of a message, fields in declared order. One recursive walk over the
// reflection interface; the first failure stops it and becomes the result.
#include <google/protobuf/descriptor.h>
#include <google/protobuf/message.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/proto/internal/walk.h"
#include "base/proto/proto.h"
#include "base/text/strutils/strutils.h"
#include "base/time/civil.h"

namespace vexlo::base::proto {
namespace {

namespace pb = google::protobuf;
using FD = pb::FieldDescriptor;

// Timestamps cover 0001-01-01T00:00:00Z to 9999-12-31T23:59:59.999999999Z.
constexpr int64_t kMinTimestampSeconds = -62135596800;
constexpr int64_t kMaxTimestampSeconds = 253402300799;
// Durations cover about ±10,000 years.
constexpr int64_t kMaxDurationSeconds = 315576000000;

constexpr char kHexDigits[] = "0123456789abcdef";

void AppendBase64(std::string& out, std::string_view in) {
  static constexpr char kAlphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  size_t i = 0;
  for (; i + 3 <= in.size(); i += 3) {
    uint32_t v =
        uint32_t(uint8_t(in[i])) << 16 | uint32_t(uint8_t(in[i + 1])) << 8 | uint8_t(in[i + 2]);
    out += kAlphabet[v >> 18];
    out += kAlphabet[(v >> 12) & 63];
    out += kAlphabet[(v >> 6) & 63];
    out += kAlphabet[v & 63];
  }
  if (size_t rest = in.size() - i; rest > 0) {
    uint32_t v = uint32_t(uint8_t(in[i])) << 16;
    if (rest == 2) v |= uint32_t(uint8_t(in[i + 1])) << 8;
    out += kAlphabet[v >> 18];
    out += kAlphabet[(v >> 12) & 63];
    out += rest == 2 ? kAlphabet[(v >> 6) & 63] : '=';
    out += '=';
  }
}

// Appends `s` as a JSON string: `"` and `\` escaped, \b \f \n \r \t for those controls, the
// other control characters as \u00xx, everything else as it is. False for invalid UTF-8.
bool AppendValidUTF8JSONString(std::string& out, std::string_view s) {
  out += '"';
  size_t run = 0;  // start of the bytes not yet copied
  for (size_t i = 0; i < s.size();) {
    auto c = static_cast<unsigned char>(s[i]);
    if (c >= 0x80) {
      size_t n = 0;
      if (text::DecodeRune(s.substr(i), n) == text::kRuneError && n == 1) return false;
      i += n;
      continue;
    }
    if (c >= 0x20 && c != '"' && c != '\\') {
      ++i;
      continue;
    }
    out.append(s, run, i - run);
    out += '\\';
    switch (c) {
      case '"':
        out += '"';
        break;
      case '\\':
        out += '\\';
        break;
      case '\b':
        out += 'b';
        break;
      case '\f':
        out += 'f';
        break;
      case '\n':
        out += 'n';
        break;
      case '\r':
        out += 'r';
        break;
      case '\t':
        out += 't';
        break;
      default:
        out += "u00";
        out += kHexDigits[c >> 4];
        out += kHexDigits[c & 15];
    }
    run = ++i;
  }
  out.append(s, run, s.size() - run);
  out += '"';
  return true;
}

// The shortest text that reads back as the same value: plain decimal notation, exponent
// notation (at least one exponent digit) only below 1e-6 and from 1e21 on; NaN and the
// infinities as the strings the mapping names.
template <typename F>
void AppendJSONFloat(std::string& out, F v) {
  if (std::isnan(v)) {
    out += "\"NaN\"";
    return;
  }
  if (std::isinf(v)) {
    out += v > 0 ? "\"Infinity\"" : "\"-Infinity\"";
    return;
  }
  F a = std::fabs(v);
  bool exponent = a != 0 && (a < F(1e-6) || a >= F(1e21));
  char buf[64];
  auto r = std::to_chars(buf, buf + sizeof buf, v,
                         exponent ? std::chars_format::scientific : std::chars_format::fixed);
  std::string_view t(buf, r.ptr - buf);
  // "1e-07" → "1e-7", as short as the value allows.
  if (exponent && t.size() >= 4 && t[t.size() - 2] == '0' &&
      (t[t.size() - 3] == '-' || t[t.size() - 3] == '+')) {
    out.append(t.substr(0, t.size() - 2));
    out += t.back();
    return;
  }
  out.append(t);
}

template <typename I>
void AppendInt(std::string& out, I v) {
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  out.append(buf, r.ptr);
}

// Fraction digits of a nanosecond count: none, 3, 6 or 9, as few as keep the value.
void AppendNanos(std::string& out, int32_t nanos) {
  if (nanos == 0) return;
  char buf[10];
  int digits = 9;
  if (nanos % 1000000 == 0) {
    nanos /= 1000000;
    digits = 3;
  } else if (nanos % 1000 == 0) {
    nanos /= 1000;
    digits = 6;
  }
  for (int i = digits - 1; i >= 0; --i, nanos /= 10) buf[i] = char('0' + nanos % 10);
  out += '.';
  out.append(buf, digits);
}

void AppendPadded(std::string& out, int64_t v, int width) {
  char buf[8];
  for (int i = width - 1; i >= 0; --i, v /= 10) buf[i] = char('0' + v % 10);
  out.append(buf, width);
}

// "2024-03-01T12:00:00.5Z"-style text of a time in range, whose year has four digits.
void AppendRFC3339(std::string& out, int64_t seconds, int32_t nanos) {
  const time::CivilTime c = time::UTC(seconds);
  AppendPadded(out, c.year, 4);
  out += '-';
  AppendPadded(out, c.month, 2);
  out += '-';
  AppendPadded(out, c.day, 2);
  out += 'T';
  AppendPadded(out, c.hour, 2);
  out += ':';
  AppendPadded(out, c.minute, 2);
  out += ':';
  AppendPadded(out, c.second, 2);
  AppendNanos(out, nanos);
  out += 'Z';
}

// lower_snake → lowerCamel, the way field masks name paths in JSON.
std::string SnakeToCamel(std::string_view s) {
  std::string out;
  bool upper = false;
  for (char c : s) {
    if (c == '_') {
      upper = true;
      continue;
    }
    out += upper && c >= 'a' && c <= 'z' ? char(c - 'a' + 'A') : c;
    upper = false;
  }
  return out;
}

// lowerCamel → lower_snake as protobuf's JSON reader turns a field mask path back: each
// segment (between ".", "(", ")" and quotes) by itself, quoted text as it stands, and an
// upper-case letter gets a "_" before it only after a character other than "_", and then only
// after a lower-case one or before one ("aBC" reads as "a_bc", "Ab" and "x.Ab" as "ab", "x.ab").
std::string CamelToSnake(std::string_view s) {
  auto upper = [](char c) { return c >= 'A' && c <= 'Z'; };
  auto lower = [](char c) { return c >= 'a' && c <= 'z'; };
  std::string out;
  bool quoted = false, escaping = false;
  bool after_other = false;  // in this segment, the previous character is not "_"
  bool after_non_upper = false;
  for (size_t i = 0; i < s.size(); ++i) {
    const char c = s[i];
    out += upper(c) && !quoted ? char(c - 'A' + 'a') : c;
    if (quoted) {
      if (escaping)
        escaping = false;
      else if (c == '\\')
        escaping = true;
      else if (c == '"')
        quoted = false;
      continue;
    }
    if (c == '.' || c == '(' || c == ')' || c == '"') {
      quoted = c == '"';
      after_other = after_non_upper = false;
    } else if (upper(c)) {
      if (after_other && (after_non_upper || (i + 1 < s.size() && lower(s[i + 1])))) {
        out.insert(out.size() - 1, 1, '_');
      }
      after_other = true;
      after_non_upper = false;
    } else {
      after_other = c != '_';
      after_non_upper = true;
    }
  }
  return out;
}

class JSONEncoder {
 public:
  std::string out;
  std::optional<Error> err;

  // Writes `m` as one JSON value.
  bool Message(const pb::Message& m) {
    const pb::Descriptor* d = m.GetDescriptor();
    if (d->well_known_type() != pb::Descriptor::WELLKNOWNTYPE_UNSPECIFIED) return WellKnown(m);
    out += '{';
    bool first = true;
    if (!Members(m, first)) return false;
    out += '}';
    return true;
  }

 private:
  bool Fail(std::string message) {
    err = errors::New("proto: " + std::move(message));
    return false;
  }

  void Key(std::string_view name, bool& first) {
    if (!first) out += ',';
    first = false;
    out += '"';
    out += name;  // field and extension names need no escaping
    out += "\":";
  }

  // The members of `m` without the braces, each preceded by a comma unless it is the first.
  bool Members(const pb::Message& m, bool& first) {
    const pb::Descriptor* d = m.GetDescriptor();
    const pb::Reflection* r = m.GetReflection();
    for (int i = 0; i < d->field_count(); ++i) {
      const FD* f = d->field(i);
      if (!internal::IsSet(m, r, f)) continue;
      Key(f->json_name(), first);
      if (!Field(m, r, f)) return false;
    }
    if (d->extension_range_count() == 0) return true;
    std::vector<const FD*> fields;
    r->ListFields(m, &fields);
    for (const FD* f : fields) {
      if (!f->is_extension()) continue;
      Key("[" + f->full_name() + "]", first);
      if (!Field(m, r, f)) return false;
    }
    return true;
  }

  bool Field(const pb::Message& m, const pb::Reflection* r, const FD* f) {
    if (f->is_map()) return Map(m, r, f);
    if (!f->is_repeated()) return Value(m, r, f, -1);
    out += '[';
    int n = r->FieldSize(m, f);
    for (int i = 0; i < n; ++i) {
      if (i > 0) out += ',';
      if (!Value(m, r, f, i)) return false;
    }
    out += ']';
    return true;
  }

  bool Map(const pb::Message& m, const pb::Reflection* r, const FD* f) {
    const FD* key = f->message_type()->map_key();
    const FD* value = f->message_type()->map_value();
    std::vector<const pb::Message*> entries = internal::SortedMapEntries(m, r, f);
    out += '{';
    std::string scratch;
    for (size_t i = 0; i < entries.size(); ++i) {
      if (i > 0) out += ',';
      const pb::Message& e = *entries[i];
      const pb::Reflection* er = e.GetReflection();
      if (key->cpp_type() == FD::CPPTYPE_STRING) {
        if (!AppendValidUTF8JSONString(out, er->GetStringReference(e, key, &scratch))) {
          return Fail("field " + key->full_name() + " contains invalid UTF-8");
        }
      } else {
        out += '"';
        internal::AppendMapKey(out, e, key);
        out += '"';
      }
      out += ':';
      if (!Value(e, er, value, -1)) return false;
    }
    out += '}';
    return true;
  }

  // One value of field `f`: the singular value when `index` is negative, else that element.
  bool Value(const pb::Message& m, const pb::Reflection* r, const FD* f, int index) {
#define VEXLO_GET(Kind) (index < 0 ? r->Get##Kind(m, f) : r->GetRepeated##Kind(m, f, index))
    switch (f->cpp_type()) {
      case FD::CPPTYPE_INT32:
        AppendInt(out, VEXLO_GET(Int32));
        return true;
      case FD::CPPTYPE_UINT32:
        AppendInt(out, VEXLO_GET(UInt32));
        return true;
      case FD::CPPTYPE_INT64:
        out += '"';
        AppendInt(out, VEXLO_GET(Int64));
        out += '"';
        return true;
      case FD::CPPTYPE_UINT64:
        out += '"';
        AppendInt(out, VEXLO_GET(UInt64));
        out += '"';
        return true;
      case FD::CPPTYPE_DOUBLE:
        AppendJSONFloat(out, VEXLO_GET(Double));
        return true;
      case FD::CPPTYPE_FLOAT:
        AppendJSONFloat(out, VEXLO_GET(Float));
        return true;
      case FD::CPPTYPE_BOOL:
        out += VEXLO_GET(Bool) ? "true" : "false";
        return true;
      case FD::CPPTYPE_ENUM: {
        int number = VEXLO_GET(EnumValue);
        const pb::EnumDescriptor* e = f->enum_type();
        if (e->full_name() == "google.protobuf.NullValue") {
          out += "null";
        } else if (const pb::EnumValueDescriptor* v = e->FindValueByNumber(number)) {
          out += '"';
          out += v->name();
          out += '"';
        } else {
          AppendInt(out, number);
        }
        return true;
      }
      case FD::CPPTYPE_STRING: {
        std::string scratch;
        const std::string& s = index < 0 ? r->GetStringReference(m, f, &scratch)
                                         : r->GetRepeatedStringReference(m, f, index, &scratch);
        if (f->type() == FD::TYPE_BYTES) {
          out += '"';
          AppendBase64(out, s);
          out += '"';
          return true;
        }
        if (!AppendValidUTF8JSONString(out, s)) {
          return Fail("field " + f->full_name() + " contains invalid UTF-8");
        }
        return true;
      }
      case FD::CPPTYPE_MESSAGE:
        return Message(VEXLO_GET(Message));
    }
#undef VEXLO_GET
    return Fail("field " + f->full_name() + " has an unknown type");
  }

  bool WellKnown(const pb::Message& m) {
    const pb::Descriptor* d = m.GetDescriptor();
    const pb::Reflection* r = m.GetReflection();
    auto field = [&](int number) { return d->FindFieldByNumber(number); };
    switch (d->well_known_type()) {
      case pb::Descriptor::WELLKNOWNTYPE_DOUBLEVALUE:
      case pb::Descriptor::WELLKNOWNTYPE_FLOATVALUE:
      case pb::Descriptor::WELLKNOWNTYPE_INT64VALUE:
      case pb::Descriptor::WELLKNOWNTYPE_UINT64VALUE:
      case pb::Descriptor::WELLKNOWNTYPE_INT32VALUE:
      case pb::Descriptor::WELLKNOWNTYPE_UINT32VALUE:
      case pb::Descriptor::WELLKNOWNTYPE_STRINGVALUE:
      case pb::Descriptor::WELLKNOWNTYPE_BYTESVALUE:
      case pb::Descriptor::WELLKNOWNTYPE_BOOLVALUE:
        return Value(m, r, field(1), -1);
      case pb::Descriptor::WELLKNOWNTYPE_TIMESTAMP: {
        int64_t seconds = r->GetInt64(m, field(1));
        int32_t nanos = r->GetInt32(m, field(2));
        if (seconds < kMinTimestampSeconds || seconds > kMaxTimestampSeconds) {
          return Fail(fmt::format("{}: seconds out of range {}", d->full_name(), seconds));
        }
        if (nanos < 0 || nanos > 999999999) {
          return Fail(fmt::format("{}: nanos out of range {}", d->full_name(), nanos));
        }
        out += '"';
        AppendRFC3339(out, seconds, nanos);
        out += '"';
        return true;
      }
      case pb::Descriptor::WELLKNOWNTYPE_DURATION: {
        int64_t seconds = r->GetInt64(m, field(1));
        int32_t nanos = r->GetInt32(m, field(2));
        if (seconds < -kMaxDurationSeconds || seconds > kMaxDurationSeconds) {
          return Fail(fmt::format("{}: seconds out of range {}", d->full_name(), seconds));
        }
        if (nanos <= -1000000000 || nanos >= 1000000000) {
          return Fail(fmt::format("{}: nanos out of range {}", d->full_name(), nanos));
        }
        if ((seconds > 0 && nanos < 0) || (seconds < 0 && nanos > 0)) {
          return Fail(fmt::format("{}: signs of seconds and nanos do not match", d->full_name()));
        }
        out += '"';
        if (seconds < 0 || nanos < 0) out += '-';
        AppendInt(out, seconds < 0 ? uint64_t(0) - uint64_t(seconds) : uint64_t(seconds));
        AppendNanos(out, nanos < 0 ? -nanos : nanos);
        out += "s\"";
        return true;
      }
      case pb::Descriptor::WELLKNOWNTYPE_FIELDMASK: {
        // The paths join into one string with ",": a path holding "," would read back as
        // two, one holding "(", ")" or "[" (the reader's grouping and map-key marks) as
        // something else or not at all, an empty one as no path or as part of its neighbour,
        // and one whose lowerCamel form does not turn back into it as another path, so none
        // of them has a JSON form. The joined text is escaped like any string.
        const FD* paths = field(1);
        std::string joined;
        std::string scratch;
        for (int i = 0, n = r->FieldSize(m, paths); i < n; ++i) {
          const std::string& p = r->GetRepeatedStringReference(m, paths, i, &scratch);
          std::string camel = SnakeToCamel(p);
          if (p.empty() || p.find_first_of(",()[") != std::string::npos ||
              CamelToSnake(camel) != p) {
            return Fail(fmt::format("{}: path {} has no JSON form", d->full_name(), Quote(p)));
          }
          if (i > 0) joined += ',';
          joined += camel;
        }
        if (!AppendValidUTF8JSONString(out, joined)) {
          return Fail("field " + paths->full_name() + " contains invalid UTF-8");
        }
        return true;
      }
      case pb::Descriptor::WELLKNOWNTYPE_STRUCT:
        return Map(m, r, field(1));
      case pb::Descriptor::WELLKNOWNTYPE_LISTVALUE:
        return Field(m, r, field(1));
      case pb::Descriptor::WELLKNOWNTYPE_VALUE: {
        const FD* kind = r->GetOneofFieldDescriptor(m, d->oneof_decl(0));
        if (kind == nullptr) return Fail(d->full_name() + ": no kind of value is set");
        if (kind->cpp_type() == FD::CPPTYPE_DOUBLE) {
          double v = r->GetDouble(m, kind);
          if (!std::isfinite(v)) {
            return Fail(fmt::format("{}: number_value {} has no JSON form", d->full_name(), v));
          }
        }
        return Value(m, r, kind, -1);
      }
      case pb::Descriptor::WELLKNOWNTYPE_ANY:
        return Any(m);
      default:
        return Fail(d->full_name() + ": no JSON form");
    }
  }

  // {"@type": url, <the fields of the packed message>}, or for a packed well-known type
  // {"@type": url, "value": <its JSON form>}. Empty counts as a plain message here, which is
  // the form protobuf's JSON parser reads back.
  bool Any(const pb::Message& m) {
    std::string url, bytes;
    internal::AnyParts(m, url, bytes);
    if (url.empty()) {
      if (!bytes.empty()) return Fail("google.protobuf.Any: type_url is not set");
      out += "{}";
      return true;
    }
    std::unique_ptr<pb::Message> packed = internal::UnpackAny(url, bytes);
    if (!packed) return Fail("google.protobuf.Any: cannot unpack " + Quote(url));
    out += "{\"@type\":";
    if (!AppendValidUTF8JSONString(out, url))
      return Fail("google.protobuf.Any.type_url contains invalid UTF-8");
    const pb::Descriptor* d = packed->GetDescriptor();
    if (d->well_known_type() != pb::Descriptor::WELLKNOWNTYPE_UNSPECIFIED) {
      out += ",\"value\":";
      if (!WellKnown(*packed)) return false;
    } else {
      bool first = false;
      if (!Members(*packed, first)) return false;
    }
    out += '}';
    return true;
  }
};

}  // namespace

Result<std::string> ToJSON(const google::protobuf::Message& m) {
  JSONEncoder e;
  if (!e.Message(m)) return Fail(*e.err);
  return std::move(e.out);
}

}  // namespace vexlo::base::proto
