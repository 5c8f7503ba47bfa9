// One configuration-file reader on any content: it never crashes, and what it reads can be
// written out in the same format. The format is the compile-time VEXLO_FUZZ_CONFIG_TYPE.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "cli/internal/configfile/format.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view content(reinterpret_cast<const char*>(data), size);
  auto values = ::vexlo::cli::configfile::ParseConfig(VEXLO_FUZZ_CONFIG_TYPE, content);
  if (values) (void)::vexlo::cli::configfile::EncodeConfig(VEXLO_FUZZ_CONFIG_TYPE, *values);
  return 0;
}
