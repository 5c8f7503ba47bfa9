#include "base/workers/failed_paths.h"

#include <utility>

#include "base/text/strutils/strutils.h"

namespace vexlo::base::workers {

void FailedPaths::Add(std::string path) {
  std::lock_guard lock(mu_);
  // A set beside the list, so that a run that fails on many paths does not compare each with
  // every one before it.
  if (!named_.insert(path).second) return;
  paths_.push_back(std::move(path));
}

bool FailedPaths::Empty() const {
  std::lock_guard lock(mu_);
  return paths_.empty();
}

std::string FailedPaths::String() const {
  std::lock_guard lock(mu_);
  std::string out;
  for (const std::string& p : paths_) {
    if (!out.empty()) out += ", ";
    out += text::Quote(p);
  }
  return out;
}

}  // namespace vexlo::base::workers
