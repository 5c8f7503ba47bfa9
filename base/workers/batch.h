// RunBatch: the loop of every command that works through a list of items in parallel. Each
// item's work runs on a Limiter of the given number of workers; once every item's work has
// ended, the failures come back, each with its item, in the order in time in which they
// happened, for the command to report as it must: the first of them, all of them, or the
// items that failed.
//
//   std::vector<BatchFailure> failed = base::workers::RunBatch(
//       parallel, hashes, [&](const std::string& hash) { return Download(hash); });
//   if (!failed.empty()) return Fail(failed.front().error);  // the first failure in time
//
// A list found while the work goes on (a directory walk) hands its items to the feed as it
// finds them, and a failure of the list itself takes its place among the others:
//
//   RunBatch(parallel, [&](BatchFeed& feed) {
//     for (const std::string& path : paths) {
//       auto walked = Walk(path, [&](const std::string& entry) { feed.Go(entry); });
//       if (!walked) feed.Failed(path, walked.error());
//     }
//   }, work);
//
// The work runs on the workers' threads, so what it shares with the command must be safe for
// concurrent use; it must not throw.
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "base/errors/errors.h"
#include "base/workers/limiter.h"

namespace vexlo::base::workers {

// One failed item: the item as the list gave it, and why.
struct BatchFailure {
  std::string item;
  errors::Error error;
};

// What is done with one item; a failure is recorded with the item.
using BatchWork = std::function<errors::Status(const std::string& item)>;

// Where a batch's list puts its items, on the thread that runs the list.
class BatchFeed {
 public:
  // Waits for a free worker, then starts the work on `item` there.
  void Go(std::string item);
  // Records a failure of the list itself (the item could not be listed).
  void Failed(std::string item, errors::Error error);

 private:
  friend std::vector<BatchFailure> RunBatch(int64_t, const std::function<void(BatchFeed&)>&,
                                            const BatchWork&);
  BatchFeed(int64_t workers, const BatchWork& work) : workers_(workers), work_(work) {}

  Limiter workers_;
  const BatchWork& work_;
  std::mutex mu_;
  std::vector<BatchFailure> failures_;  // under mu_
};

// Runs `list`, which feeds the items, and the work on each item it feeds; returns once every
// item's work has ended.
std::vector<BatchFailure> RunBatch(int64_t workers, const std::function<void(BatchFeed&)>& list,
                                   const BatchWork& work);
// The same over `items`, fed in their order.
std::vector<BatchFailure> RunBatch(int64_t workers, const std::vector<std::string>& items,
                                   const BatchWork& work);

}  // namespace vexlo::base::workers
