// The one-line text form of a message, fields in declared order. Each field is written as
// "name: value " or "name { ... } " and the one trailing blank is cut at the end, which gives
// the layout of protobuf's single-line printer.
#include <google/protobuf/descriptor.h>
#include <google/protobuf/message.h>
#include <google/protobuf/unknown_field_set.h>

#include <cfloat>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "base/proto/internal/walk.h"
#include "base/proto/proto.h"
#include "base/text/strutils/strutils.h"

namespace vexlo::base::proto {
namespace {

namespace pb = google::protobuf;
using FD = pb::FieldDescriptor;

// Nesting that the printer follows inside fields of undeclared numbers, as the wire parser's
// default limit.
constexpr int kUnknownDepth = 100;

template <typename I>
void AppendInt(std::string& out, I v) {
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  out.append(buf, r.ptr);
}

void AppendOctal(std::string& out, unsigned char c) {
  out += '\\';
  out += char('0' + (c >> 6));
  out += char('0' + ((c >> 3) & 7));
  out += char('0' + (c & 7));
}

// C-style escaping in double quotes: \n \r \t \" \' \\, other bytes outside the printable
// ASCII range as three octal digits. With `utf8`, valid UTF-8 sequences stay as they are and
// only bytes that do not form one are escaped.
void AppendQuoted(std::string& out, std::string_view s, bool utf8) {
  out += '"';
  for (size_t i = 0; i < s.size();) {
    auto c = static_cast<unsigned char>(s[i]);
    switch (c) {
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      case '"':
        out += "\\\"";
        break;
      case '\'':
        out += "\\'";
        break;
      case '\\':
        out += "\\\\";
        break;
      default:
        if (c >= 0x20 && c < 0x7f) {
          out += char(c);
        } else if (c >= 0x80 && utf8) {
          size_t n = 0;
          if (text::DecodeRune(s.substr(i), n) == text::kRuneError && n == 1) {
            AppendOctal(out, c);
          } else {
            out.append(s.substr(i, n));
          }
          i += n;
          continue;
        } else {
          AppendOctal(out, c);
        }
    }
    ++i;
  }
  out += '"';
}

// The shortest of the C "%g" forms at the type's guaranteed and at its full round-trip
// precision that reads back as the value; "inf", "-inf" and "nan" for the others.
template <typename F>
void AppendTextFloat(std::string& out, F v) {
  if (std::isnan(v)) {
    out += "nan";
    return;
  }
  if (std::isinf(v)) {
    out += v > 0 ? "inf" : "-inf";
    return;
  }
  constexpr bool is_float = sizeof(F) == sizeof(float);
  char buf[40];
  std::snprintf(buf, sizeof buf, "%.*g", is_float ? FLT_DIG : DBL_DIG, double(v));
  F back = is_float ? F(std::strtof(buf, nullptr)) : F(std::strtod(buf, nullptr));
  if (back != v)
    std::snprintf(buf, sizeof buf, "%.*g", is_float ? FLT_DIG + 3 : DBL_DIG + 2, double(v));
  out += buf;
}

void AppendHex(std::string& out, uint64_t v, int width) {
  static constexpr char kDigits[] = "0123456789abcdef";
  out += "0x";
  for (int shift = (width - 1) * 4; shift >= 0; shift -= 4) out += kDigits[(v >> shift) & 15];
}

class TextPrinter {
 public:
  std::string out;

  void Message(const pb::Message& m) {
    const pb::Descriptor* d = m.GetDescriptor();
    if (d->well_known_type() == pb::Descriptor::WELLKNOWNTYPE_ANY && ExpandedAny(m)) return;
    const pb::Reflection* r = m.GetReflection();
    for (int i = 0; i < d->field_count(); ++i) {
      const FD* f = d->field(i);
      if (internal::IsSet(m, r, f)) Field(m, r, f);
    }
    if (d->extension_range_count() > 0) {
      std::vector<const FD*> fields;
      r->ListFields(m, &fields);
      for (const FD* f : fields) {
        if (f->is_extension()) Field(m, r, f);
      }
    }
    Unknown(r->GetUnknownFields(m), kUnknownDepth);
  }

 private:
  void Name(const FD* f) {
    if (f->is_extension()) {
      out += '[';
      out += f->full_name();
      out += ']';
    } else if (f->type() == FD::TYPE_GROUP) {
      out += f->message_type()->name();
    } else {
      out += f->name();
    }
  }

  void Field(const pb::Message& m, const pb::Reflection* r, const FD* f) {
    if (f->is_map()) {
      for (const pb::Message* e : internal::SortedMapEntries(m, r, f)) Element(m, r, f, e, -1);
      return;
    }
    if (!f->is_repeated()) {
      Element(m, r, f, nullptr, -1);
      return;
    }
    for (int i = 0, n = r->FieldSize(m, f); i < n; ++i) Element(m, r, f, nullptr, i);
  }

  // One "name: value " or "name { ... } ": the singular value when `index` is negative, else
  // that element; `entry` is a map entry already picked out.
  void Element(const pb::Message& m, const pb::Reflection* r, const FD* f, const pb::Message* entry,
               int index) {
    Name(f);
    if (f->cpp_type() == FD::CPPTYPE_MESSAGE) {
      const pb::Message& sub = entry       ? *entry
                               : index < 0 ? r->GetMessage(m, f)
                                           : r->GetRepeatedMessage(m, f, index);
      out += " { ";
      Message(sub);
      out += "} ";
      return;
    }
    out += ": ";
    Value(m, r, f, index);
    out += ' ';
  }

  void Value(const pb::Message& m, const pb::Reflection* r, const FD* f, int index) {
#define VEXLO_GET(Kind) (index < 0 ? r->Get##Kind(m, f) : r->GetRepeated##Kind(m, f, index))
    switch (f->cpp_type()) {
      case FD::CPPTYPE_INT32:
        AppendInt(out, VEXLO_GET(Int32));
        break;
      case FD::CPPTYPE_UINT32:
        AppendInt(out, VEXLO_GET(UInt32));
        break;
      case FD::CPPTYPE_INT64:
        AppendInt(out, VEXLO_GET(Int64));
        break;
      case FD::CPPTYPE_UINT64:
        AppendInt(out, VEXLO_GET(UInt64));
        break;
      case FD::CPPTYPE_DOUBLE:
        AppendTextFloat(out, VEXLO_GET(Double));
        break;
      case FD::CPPTYPE_FLOAT:
        AppendTextFloat(out, VEXLO_GET(Float));
        break;
      case FD::CPPTYPE_BOOL:
        out += VEXLO_GET(Bool) ? "true" : "false";
        break;
      case FD::CPPTYPE_ENUM: {
        int number = VEXLO_GET(EnumValue);
        if (const pb::EnumValueDescriptor* v = f->enum_type()->FindValueByNumber(number)) {
          out += v->name();
        } else {
          AppendInt(out, number);
        }
        break;
      }
      case FD::CPPTYPE_STRING: {
        std::string scratch;
        const std::string& s = index < 0 ? r->GetStringReference(m, f, &scratch)
                                         : r->GetRepeatedStringReference(m, f, index, &scratch);
        AppendQuoted(out, s, f->type() == FD::TYPE_STRING);
        break;
      }
      case FD::CPPTYPE_MESSAGE:
        break;  // written by Element
    }
#undef VEXLO_GET
  }

  // "[type.googleapis.com/pkg.Msg] { ... } " when the packed type is linked in.
  bool ExpandedAny(const pb::Message& any) {
    std::string url, bytes;
    internal::AnyParts(any, url, bytes);
    if (url.find('/') == std::string::npos) return false;
    std::unique_ptr<pb::Message> packed = internal::UnpackAny(url, bytes);
    if (!packed) return false;
    out += '[';
    out += url;
    out += "] { ";
    Message(*packed);
    out += "} ";
    return true;
  }

  void Unknown(const pb::UnknownFieldSet& fields, int depth) {
    for (int i = 0; i < fields.field_count(); ++i) {
      const pb::UnknownField& f = fields.field(i);
      AppendInt(out, f.number());
      switch (f.type()) {
        case pb::UnknownField::TYPE_VARINT:
          out += ": ";
          AppendInt(out, f.varint());
          out += ' ';
          break;
        case pb::UnknownField::TYPE_FIXED32:
          out += ": ";
          AppendHex(out, f.fixed32(), 8);
          out += ' ';
          break;
        case pb::UnknownField::TYPE_FIXED64:
          out += ": ";
          AppendHex(out, f.fixed64(), 16);
          out += ' ';
          break;
        case pb::UnknownField::TYPE_LENGTH_DELIMITED: {
          // Bytes that decode as fields are shown as a nested message, as the stock printer
          // shows them; anything else as a quoted string.
          const std::string& v = f.length_delimited();
          pb::UnknownFieldSet nested;
          if (!v.empty() && depth > 0 && nested.ParseFromArray(v.data(), int(v.size()))) {
            out += " { ";
            Unknown(nested, depth - 1);
            out += "} ";
          } else {
            out += ": ";
            AppendQuoted(out, v, false);
            out += ' ';
          }
          break;
        }
        case pb::UnknownField::TYPE_GROUP:
          out += " { ";
          Unknown(f.group(), depth - 1);
          out += "} ";
          break;
      }
    }
  }
};

}  // namespace

std::string ToText(const google::protobuf::Message& m) {
  TextPrinter p;
  p.Message(m);
  if (!p.out.empty() && p.out.back() == ' ') p.out.pop_back();
  return std::move(p.out);
}

}  // namespace vexlo::base::proto
