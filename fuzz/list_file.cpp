// The list-file line reader on any content: no line holds a line feed, and skipping empty
// lines gives the same lines without the empty ones.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "base/file/file.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string content(reinterpret_cast<const char*>(data), size);
  std::istringstream all_in(content), skipping_in(content);
  auto all = ::vexlo::base::file::ReaderToLines(all_in, /*skip_empty=*/false);
  auto skipping = ::vexlo::base::file::ReaderToLines(skipping_in, /*skip_empty=*/true);
  if (all.has_value() != skipping.has_value()) std::abort();
  if (!all) return 0;
  std::vector<std::string> non_empty;
  for (const std::string& line : *all) {
    if (line.find('\n') != std::string::npos) std::abort();
    if (!line.empty()) non_empty.push_back(line);
  }
  if (non_empty != *skipping) std::abort();
  return 0;
}
