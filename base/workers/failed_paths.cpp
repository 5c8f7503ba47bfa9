#include "base/workers/failed_paths.h"

#include <algorithm>
#include <utility>

#include "base/text/strutils/strutils.h"

namespace vexlo::base::workers {

void FailedPaths::Add(std::string path) {
  std::lock_guard lock(mu_);
  if (repeats_ == Repeats::kNameOnce && std::ranges::find(paths_, path) != paths_.end()) return;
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
