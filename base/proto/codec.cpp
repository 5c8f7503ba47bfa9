// Thin wrappers that turn protobuf's decoders and its registry lookups into Result values.
#include <google/protobuf/descriptor.h>
#include <google/protobuf/io/coded_stream.h>
#include <google/protobuf/io/tokenizer.h>
#include <google/protobuf/message.h>
#include <google/protobuf/text_format.h>
#include <google/protobuf/type.pb.h>
#include <google/protobuf/util/json_util.h>
#include <google/protobuf/util/type_resolver.h>
#include <google/protobuf/util/type_resolver_util.h>

#include <algorithm>
#include <climits>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <vector>

#include "base/proto/internal/walk.h"
#include "base/proto/proto.h"
#include "base/text/strutils/strutils.h"

namespace vexlo::base::proto {
namespace {

namespace pb = google::protobuf;

constexpr std::string_view kTypeURLPrefix = "type.googleapis.com";
constexpr std::string_view kListValueURL = "type.googleapis.com/google.protobuf.ListValue";
// The URL under which an Any holding a ListValue is handed to protobuf's JSON parser; no
// schema type has it.
constexpr std::string_view kListValueInAnyURL =
    "type.googleapis.com/vexlo.proto.internal.ListValueInAny";

// Keeps the first error the text parser reports, as "line:column: message" (both from 1).
class FirstError : public pb::io::ErrorCollector {
 public:
  std::string text;
  void AddError(int line, pb::io::ColumnNumber column, const std::string& message) override {
    if (text.empty()) text = fmt::format("{}:{}: {}", line + 1, column + 1, message);
  }
};

// Protobuf 3.21's JSON parser ends the process (a CHECK in its proto writer) on an Any that
// holds a well-known type with a JSON form of its own (a wrapper, Duration, Timestamp,
// FieldMask, Struct, Value, ListValue or another Any) when the object has a member besides
// "@type" and "value", or either of those twice. Such input is refused here before protobuf
// sees it. The text must first be strict JSON, since protobuf's parser also takes unquoted
// keys and single-quoted strings, which would slip past a check over strict JSON, and no
// object may name a member twice, since the check sees only the last of them. Nor may an
// object give one field under both of its names (its JSON name and its field name), of which
// protobuf's parser would keep the last.
//
// The same parser does not know ListValue as a type with a JSON form of its own inside an Any:
// it refuses {"@type": ".../google.protobuf.ListValue", "value": [...]}, the mapping's form,
// and a ListValue in any other form inside an Any. Such an Any is handed to it under
// kListValueInAnyURL instead (see ListValueResolver).
//
// No text that nests objects and arrays deeper than kMaxNesting is handed over either: the
// parser follows any depth, at a cost that grows faster than its square (20,000 levels took
// 39 s), and no message it could make from such a text would decode from its wire encoding.
class AnyFormCheck {
 public:
  // The reason `json` cannot be handed to protobuf's parser as a `d`, or nothing; when the
  // text must be handed over in another form, `rewritten` is set to it.
  static std::optional<std::string> Check(std::string_view json, const pb::Descriptor* d,
                                          std::optional<std::string>& rewritten) {
    AnyFormCheck check;
    nlohmann::json doc;
    try {
      doc = nlohmann::json::parse(
          json.begin(), json.end(),
          [&check](int depth, nlohmann::json::parse_event_t event, nlohmann::json& parsed) {
            return check.OnEvent(depth, event, parsed);
          },
          /*allow_exceptions=*/false);
    } catch (const TooDeep&) {
      return fmt::format("the text nests deeper than {} levels", kMaxNesting);
    }
    if (check.why_) return check.why_;
    if (doc.is_discarded()) return "not valid JSON";
    check.Message(doc, d, 0);
    if (!check.why_ && !check.list_urls_.empty()) rewritten = check.Rewrite(json);
    return check.why_;
  }

 private:
  // Called in the order of the text. A value of "@type" that is the URL of ListValue is
  // replaced by a binary value (which no JSON text gives) whose subtype is the number of the
  // text's string token that holds it, for Rewrite.
  bool OnEvent(int depth, nlohmann::json::parse_event_t event, nlohmann::json& parsed) {
    using E = nlohmann::json::parse_event_t;
    const bool after_type_key = after_type_key_;
    after_type_key_ = false;
    // `depth` counts the objects and arrays open around the one that starts.
    if ((event == E::object_start || event == E::array_start) && depth >= kMaxNesting) {
      throw TooDeep();
    }
    switch (event) {
      case E::object_start:
        open_.emplace_back();
        break;
      case E::key: {
        const std::string& key = parsed.get_ref<const std::string&>();
        if (!open_.back().insert(key).second && !why_) {
          why_ = fmt::format("member {} given twice in one object", Quote(key));
        }
        after_type_key_ = key == "@type";
        ++strings_;
        break;
      }
      case E::value:
        if (!parsed.is_string()) break;
        if (after_type_key && parsed.get_ref<const std::string&>() == kListValueURL) {
          parsed = nlohmann::json::binary({}, strings_);
        }
        ++strings_;
        break;
      case E::object_end:
        open_.pop_back();
        break;
      default:
        break;
    }
    return true;
  }

  // `json` with the string tokens that list_urls_ numbers replaced by kListValueInAnyURL.
  std::string Rewrite(std::string_view json) const {
    std::string out;
    size_t copied = 0, token = 0;
    for (size_t i = 0; i < json.size(); ++i) {
      if (json[i] != '"') continue;
      size_t end = i + 1;
      while (end < json.size() && json[end] != '"') end += json[end] == '\\' ? 2 : 1;
      if (list_urls_.contains(token++)) {
        out.append(json.substr(copied, i - copied));
        out += fmt::format("\"{}\"", kListValueInAnyURL);
        copied = end + 1;
      }
      i = end;
    }
    out.append(json.substr(std::min(copied, json.size())));
    return out;
  }

  // Protobuf stops at its recursion limit of 100 before any deeper Any is read.
  static constexpr int kMaxDepth = 101;
  // How deeply the text's objects and arrays may nest.
  static constexpr int kMaxNesting = 512;
  // Thrown out of the JSON parser at an object or array that would nest deeper.
  struct TooDeep {};

  void Message(nlohmann::json& j, const pb::Descriptor* d, int depth) {
    if (why_ || depth > kMaxDepth || !j.is_object()) return;
    if (d->well_known_type() == pb::Descriptor::WELLKNOWNTYPE_ANY) return Any(j, depth);
    if (d->well_known_type() != pb::Descriptor::WELLKNOWNTYPE_UNSPECIFIED) return;
    std::set<const pb::FieldDescriptor*> given;
    for (auto& [key, value] : j.items()) {
      const pb::FieldDescriptor* f = FieldNamed(d, key);
      if (f == nullptr) continue;
      if (!given.insert(f).second) {
        why_ = fmt::format("member {} given twice in one object", Quote(f->name()));
        return;
      }
      if (f->cpp_type() != pb::FieldDescriptor::CPPTYPE_MESSAGE) continue;
      if (f->is_map()) {
        const pb::FieldDescriptor* v = f->message_type()->map_value();
        if (v->cpp_type() != pb::FieldDescriptor::CPPTYPE_MESSAGE || !value.is_object()) continue;
        for (auto& entry : value) Message(entry, v->message_type(), depth + 1);
      } else if (f->is_repeated()) {
        if (!value.is_array()) continue;
        for (auto& element : value) Message(element, f->message_type(), depth + 1);
      } else {
        Message(value, f->message_type(), depth + 1);
      }
    }
  }

  // The field that a JSON member names, by its JSON name or its field name, as protobuf's
  // parser takes either.
  static const pb::FieldDescriptor* FieldNamed(const pb::Descriptor* d, const std::string& key) {
    for (int i = 0; i < d->field_count(); ++i) {
      if (d->field(i)->json_name() == key) return d->field(i);
    }
    return d->FindFieldByName(key);
  }

  void Any(nlohmann::json& j, int depth) {
    auto type = j.find("@type");
    if (type == j.end()) return;  // protobuf refuses it
    const bool list_url = type->is_binary();
    if (!list_url && !type->is_string()) return;  // protobuf refuses it
    const std::string url =
        list_url ? std::string(kListValueURL) : type->get_ref<const std::string&>();
    const pb::Descriptor* held =
        pb::DescriptorPool::generated_pool()->FindMessageTypeByName(url.substr(url.rfind('/') + 1));
    if (held == nullptr) return;  // protobuf refuses it
    if (held->well_known_type() == pb::Descriptor::WELLKNOWNTYPE_UNSPECIFIED) {
      // The held message's fields stand beside "@type", which names none of them.
      return Message(j, held, depth + 1);
    }
    for (const auto& [key, value] : j.items()) {
      if (key != "@type" && key != "value") {
        why_ = fmt::format(
            "google.protobuf.Any holding {} has member {} besides \"@type\" and "
            "\"value\"",
            held->full_name(), Quote(key));
        return;
      }
    }
    auto value = j.find("value");
    if (value == j.end()) return;
    if (list_url && value->is_array()) {
      list_urls_.insert(type->get_binary().subtype());
      return;
    }
    Message(*value, held, depth + 1);
  }

  std::vector<std::set<std::string>> open_;  // member names of each object being read
  std::optional<std::string> why_;
  bool after_type_key_ = false;  // the last event was the key "@type"
  size_t strings_ = 0;           // string tokens (keys and values) read so far
  // The string tokens, by number, that are the "@type" of an Any holding a ListValue in the
  // mapping's form.
  std::set<size_t> list_urls_;
};

// The schema's types as protobuf's JSON parser sees them, and one more under
// kListValueInAnyURL: a plain message whose one field, "value" (number 1), is a list of
// google.protobuf.Value. Its encoding is a ListValue's, and the parser reads it from an
// Any's {"value": [...]} as it reads any plain message.
class ListValueResolver : public pb::util::TypeResolver {
 public:
  pb::util::Status ResolveMessageType(const std::string& url, pb::Type* type) override {
    if (url != kListValueInAnyURL) return schema_->ResolveMessageType(url, type);
    type->Clear();
    type->set_name(url.substr(url.rfind('/') + 1));
    type->set_syntax(pb::SYNTAX_PROTO3);
    pb::Field* f = type->add_fields();
    f->set_kind(pb::Field::TYPE_MESSAGE);
    f->set_cardinality(pb::Field::CARDINALITY_REPEATED);
    f->set_number(1);
    f->set_name("value");
    f->set_json_name("value");
    f->set_type_url(std::string(kTypeURLPrefix) + "/google.protobuf.Value");
    return {};
  }
  pb::util::Status ResolveEnumType(const std::string& url, pb::Enum* type) override {
    return schema_->ResolveEnumType(url, type);
  }

 private:
  std::unique_ptr<pb::util::TypeResolver> schema_{pb::util::NewTypeResolverForDescriptorPool(
      std::string(kTypeURLPrefix), pb::DescriptorPool::generated_pool())};
};

// Gives every Any in `m`, and in the messages that its Anys hold, that names
// kListValueInAnyURL the URL of ListValue again. True when it changed `m`.
bool RestoreListValueURLs(pb::Message* m) {
  const pb::Descriptor* d = m->GetDescriptor();
  const pb::Reflection* r = m->GetReflection();
  if (d->well_known_type() == pb::Descriptor::WELLKNOWNTYPE_ANY) {
    const pb::FieldDescriptor* url_field = d->FindFieldByNumber(1);
    const pb::FieldDescriptor* value_field = d->FindFieldByNumber(2);
    const std::string url = r->GetString(*m, url_field);
    if (url == kListValueInAnyURL) {
      r->SetString(m, url_field, std::string(kListValueURL));
      return true;
    }
    std::unique_ptr<pb::Message> held = internal::UnpackAny(url, r->GetString(*m, value_field));
    if (held == nullptr || !RestoreListValueURLs(held.get())) return false;
    r->SetString(m, value_field, held->SerializePartialAsString());
    return true;
  }
  bool changed = false;
  std::vector<const pb::FieldDescriptor*> fields;
  r->ListFields(*m, &fields);
  for (const pb::FieldDescriptor* f : fields) {
    if (f->cpp_type() != pb::FieldDescriptor::CPPTYPE_MESSAGE) continue;
    if (!f->is_repeated()) {
      changed |= RestoreListValueURLs(r->MutableMessage(m, f));
      continue;
    }
    for (int i = 0, n = r->FieldSize(*m, f); i < n; ++i) {
      changed |= RestoreListValueURLs(r->MutableRepeatedMessage(m, f, i));
    }
  }
  return changed;
}

}  // namespace

Status FromJSON(std::string_view json, pb::Message* m, JSONParseOptions options) {
  std::optional<std::string> rewritten;
  if (std::optional<std::string> why = AnyFormCheck::Check(json, m->GetDescriptor(), rewritten)) {
    return Fail(
        Errorf("proto: cannot parse JSON as {}: {}", m->GetDescriptor()->full_name(), *why));
  }
  pb::util::JsonParseOptions o;
  o.ignore_unknown_fields = options.discard_unknown;
  pb::util::Status s;
  if (!rewritten) {
    s = pb::util::JsonStringToMessage(pb::StringPiece(json.data(), json.size()), m, o);
  } else {
    // What JsonStringToMessage does, with the resolver that knows kListValueInAnyURL.
    ListValueResolver resolver;
    std::string binary;
    s = pb::util::JsonToBinaryString(
        &resolver, fmt::format("{}/{}", kTypeURLPrefix, m->GetDescriptor()->full_name()),
        *rewritten, &binary, o);
    if (s.ok() && !m->ParseFromString(binary)) {
      s = pb::util::InvalidArgumentError("JSON transcoder produced invalid protobuf output.");
    }
    if (s.ok()) RestoreListValueURLs(m);
  }
  if (!s.ok()) {
    return Fail(Errorf("proto: cannot parse JSON as {}: {}", m->GetDescriptor()->full_name(),
                       std::string(s.message())));
  }
  return {};
}

Status FromBinary(std::string_view bytes, pb::Message* m) {
  if (bytes.size() > size_t(INT_MAX) || !m->ParseFromArray(bytes.data(), int(bytes.size()))) {
    return Fail(Errorf("proto: cannot parse invalid wire-format data as {}",
                       m->GetDescriptor()->full_name()));
  }
  return {};
}

Result<std::string> ToBinary(const pb::Message& m) {
  std::string out;
  if (!m.SerializeToString(&out)) {
    return Fail(Errorf("proto: cannot encode {}: {}", m.GetDescriptor()->full_name(),
                       m.IsInitialized()
                           ? "message too large"
                           : "missing required fields " + m.InitializationErrorString()));
  }
  return out;
}

Status FromText(std::string_view text, pb::Message* m) {
  pb::TextFormat::Parser parser;
  // The parser follows nested messages down the stack, to any depth unless told otherwise:
  // it stops where the wire parser would.
  parser.SetRecursionLimit(pb::io::CodedInputStream::GetDefaultRecursionLimit());
  FirstError collector;
  parser.RecordErrorsTo(&collector);
  if (!parser.ParseFromString(std::string(text), m)) {
    return Fail(Errorf("proto: cannot parse text as {}: {}", m->GetDescriptor()->full_name(),
                       collector.text));
  }
  return {};
}

Result<std::unique_ptr<pb::Message>> NewMessage(std::string_view full_name) {
  const pb::Descriptor* d =
      pb::DescriptorPool::generated_pool()->FindMessageTypeByName(std::string(full_name));
  const pb::Message* prototype =
      d ? pb::MessageFactory::generated_factory()->GetPrototype(d) : nullptr;
  if (prototype == nullptr) {
    return Fail(Errorf("proto: unknown message type {}", Quote(full_name)));
  }
  return std::unique_ptr<pb::Message>(prototype->New());
}

}  // namespace vexlo::base::proto
