// The proto JSON printer and reader on any input. The first byte picks a message type (bit 0:
// the rest is JSON to read, else the wire encoding) from types with the well-known types that
// have special JSON forms. Reading never crashes, and whatever the printer prints reads back
// as a message that prints the same text again.
#include <google/protobuf/message.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "base/proto/proto.h"

namespace proto = ::vexlo::base::proto;

namespace {

constexpr std::array<std::string_view, 14> kTypes = {
    "google.protobuf.Any",
    "google.protobuf.FieldMask",
    "google.protobuf.Struct",
    "google.protobuf.Value",
    "google.protobuf.Timestamp",
    "google.protobuf.Duration",
    "google.protobuf.Int64Value",
    "dravenlok.api.RelationshipMetadata",
    "dravenlok.api.UserSettings",
    "dravenlok.api.Asset",
    "dravenlok.corumbel.frontend.api.UpdateTriggerRequest",
    "dravenlok.corumbel.intake.http.api.ObjectIntakeRequest",
    "dravenlok.corumbel.intake.http.api.ObjectIntakeResponse",
    "dravenlok.corumbel.frontend.api.ListTriggersResponse",
};

[[noreturn]] void Fail(const char* what, const std::string& json) {
  std::fprintf(stderr, "%s: %s\n", what, json.c_str());
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const bool json_input = (data[0] & 1) != 0;
  const std::string_view type = kTypes[(data[0] >> 1) % kTypes.size()];
  const std::string_view rest(reinterpret_cast<const char*>(data) + 1, size - 1);

  auto message = proto::NewMessage(type);
  if (!message) Fail("type not linked in", std::string(type));
  auto read =
      json_input ? proto::FromJSON(rest, message->get()) : proto::FromBinary(rest, message->get());
  if (!read) return 0;
  auto json = proto::ToJSON(**message);
  (void)proto::ToText(**message);
  if (!json) return 0;

  auto back = proto::NewMessage(type);
  if (auto again = proto::FromJSON(*json, back->get()); !again) {
    Fail(("printed JSON does not read back (" + again.error().message() + ")").c_str(), *json);
  }
  auto json_again = proto::ToJSON(**back);
  if (!json_again) Fail("read-back message does not print", *json);
  if (*json_again != *json) Fail("read-back message prints otherwise", *json + "\n" + *json_again);
  return 0;
}
