// The HTTP intake answer parser on any body: it never crashes, and the actions it reads can
// be formatted for messages with their URLs redacted.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "intake/httpintake/client/internal/answer.h"

namespace internal = ::vexlo::intake::httpintake::client::internal;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view body(reinterpret_cast<const char*>(data), size);
  auto answer = internal::DecodeAnswer(body);
  if (!answer) return 0;
  (void)internal::FormatActions(answer->FileActions);
  for (const internal::FileActionRecord& action : answer->FileActions) {
    (void)internal::RedactURL(action.UploadURL);
  }
  return 0;
}
