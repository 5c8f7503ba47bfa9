// The catalogue of the compatibility check: the endpoint security, antivirus, zero-trust and
// proxy products that commonly get in the way of the platform's agents and uploads, each
// with its process names and install paths per operating system, and the search of this
// machine's processes and paths for them.
//
//   std::vector<Finding> found = FindProducts(Catalog(), processes, PathExists);
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "cli/internal/verify/internal/process_list.h"
#include "cli/internal/verify/internal/system.h"

namespace vexlo::cli::verify::internal {

// One product of the catalogue; its lists are keyed by operating system ("windows",
// "linux", "darwin"), a missing key counting as an empty list.
struct Brand {
  std::string name;
  std::string category;
  std::map<std::string, std::vector<std::string>, std::less<>> processes;
  std::map<std::string, std::vector<std::string>, std::less<>> paths;
};

// The 19 products, in report order; built on first use.
const std::vector<Brand>& Catalog();

// A product found on this machine.
struct Finding {
  const Brand* brand = nullptr;
  std::vector<int64_t> runningPIDs;     // in process-list order
  std::vector<std::string> foundPaths;  // in catalogue order
};

// The catalogue entries that match the processes (a name of the lists of `os`,
// case-insensitively, within the process name) or whose install paths of `os` exist, in
// catalogue order.
std::vector<Finding> FindProducts(const std::vector<Brand>& catalog,
                                  const std::vector<Process>& processes,
                                  const std::function<bool(const std::string&)>& exists,
                                  std::string_view os = kCheckedOS);

}  // namespace vexlo::cli::verify::internal
