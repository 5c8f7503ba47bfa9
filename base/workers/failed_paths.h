// FailedPaths: the paths a batch command failed on, shared by its walk and its workers, named
// together in the command's error once every worker has ended.
//
//   base::workers::FailedPaths failed;
//   workers.RunAll([&]() -> std::function<void()> {   // every upload ends before RunAll does
//     if (next == paths.size()) return nullptr;
//     return [&failed, path = paths[next++]] { if (!Upload(path)) failed.Add(path); };
//   });
//   if (!failed.Empty()) return Fail(Errorf("failed to upload paths: {}", failed.String()));
//
// The paths stay in the order in which they first failed. Every member is safe for concurrent
// calls.
#pragma once

#include <mutex>
#include <string>
#include <unordered_set>
#include <vector>

namespace vexlo::base::workers {

class FailedPaths {
 public:
  // Adds `path`, unless it failed before: each path is named once, where it first failed.
  void Add(std::string path);
  bool Empty() const;
  // Every path quoted as base/text/strutils Quote does, joined by ", "; empty when none failed.
  std::string String() const;

 private:
  mutable std::mutex mu_;
  std::vector<std::string> paths_;         // under mu_
  std::unordered_set<std::string> named_;  // under mu_: the paths in paths_
};

}  // namespace vexlo::base::workers
