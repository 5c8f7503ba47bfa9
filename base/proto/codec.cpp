// Thin wrappers that turn protobuf's decoders and its registry lookups into Result values.
#include <google/protobuf/descriptor.h>
#include <google/protobuf/io/tokenizer.h>
#include <google/protobuf/message.h>
#include <google/protobuf/text_format.h>
#include <google/protobuf/util/json_util.h>

#include <climits>
#include <string>

#include "base/proto/proto.h"
#include "base/text/strutils/strutils.h"

namespace vexlo::base::proto {
namespace {

namespace pb = google::protobuf;

// Keeps the first error the text parser reports, as "line:column: message" (both from 1).
class FirstError : public pb::io::ErrorCollector {
 public:
  std::string text;
  void AddError(int line, pb::io::ColumnNumber column, const std::string& message) override {
    if (text.empty()) text = fmt::format("{}:{}: {}", line + 1, column + 1, message);
  }
};

}  // namespace

errors::Status FromJSON(std::string_view json, pb::Message* m, JSONParseOptions options) {
  pb::util::JsonParseOptions o;
  o.ignore_unknown_fields = options.discard_unknown;
  pb::util::Status s = pb::util::JsonStringToMessage(pb::StringPiece(json.data(), json.size()), m, o);
  if (!s.ok()) {
    return Fail(Errorf("proto: cannot parse JSON as {}: {}", m->GetDescriptor()->full_name(),
                       std::string(s.message())));
  }
  return {};
}

errors::Status FromBinary(std::string_view bytes, pb::Message* m) {
  if (bytes.size() > size_t(INT_MAX) || !m->ParseFromArray(bytes.data(), int(bytes.size()))) {
    return Fail(Errorf("proto: cannot parse invalid wire-format data as {}",
                       m->GetDescriptor()->full_name()));
  }
  return {};
}

errors::Result<std::string> ToBinary(const pb::Message& m) {
  std::string out;
  if (!m.SerializeToString(&out)) {
    return Fail(Errorf("proto: cannot encode {}: {}", m.GetDescriptor()->full_name(),
                       m.IsInitialized() ? "message too large"
                                         : "missing required fields " + m.InitializationErrorString()));
  }
  return out;
}

errors::Status FromText(std::string_view text, pb::Message* m) {
  pb::TextFormat::Parser parser;
  FirstError collector;
  parser.RecordErrorsTo(&collector);
  if (!parser.ParseFromString(std::string(text), m)) {
    return Fail(Errorf("proto: cannot parse text as {}: {}", m->GetDescriptor()->full_name(),
                       collector.text));
  }
  return {};
}

errors::Result<std::unique_ptr<pb::Message>> NewMessage(std::string_view full_name) {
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
