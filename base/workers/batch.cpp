#include "base/workers/batch.h"

#include <utility>

namespace vexlo::base::workers {

void BatchFeed::Go(std::string item) {
  workers_.Go([this, item = std::move(item)] {
    errors::Status done = work_(item);
    if (!done) Failed(item, done.error());
  });
}

void BatchFeed::Failed(std::string item, errors::Error error) {
  std::lock_guard lock(mu_);
  failures_.push_back({std::move(item), std::move(error)});
}

std::vector<BatchFailure> RunBatch(int64_t workers, const std::function<void(BatchFeed&)>& list,
                                   const BatchWork& work) {
  BatchFeed feed(workers, work);
  list(feed);
  feed.workers_.Wait();
  return std::move(feed.failures_);
}

std::vector<BatchFailure> RunBatch(int64_t workers, const std::vector<std::string>& items,
                                   const BatchWork& work) {
  return RunBatch(
      workers,
      [&items](BatchFeed& feed) {
        for (const std::string& item : items) feed.Go(item);
      },
      work);
}

}  // namespace vexlo::base::workers
