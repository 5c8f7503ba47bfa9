#include "base/workers/batch.h"

#include <utility>

namespace vexlo::base::workers {

namespace {
// The item whose work runs on this thread, if any.
thread_local BatchItem current_item;
}  // namespace

BatchItem BatchItem::Current() { return current_item; }

bool BatchItem::GivenUp() { return Limiter::Released(); }

void BatchItem::GiveUp(errors::Error error) const {
  feed_->Failed(*item_, std::move(error));
  feed_->workers_.Release(worker_);
}

void BatchFeed::Go(std::string item) {
  workers_.Go([this, item = std::move(item)] {
    BatchItem here;
    if (Limiter::Worker* worker = Limiter::Current(); worker != nullptr) {
      here.feed_ = this;
      here.item_ = &item;
      here.worker_ = worker;
    }
    const BatchItem outer = std::exchange(current_item, here);
    errors::Status done = work_(item);
    current_item = outer;
    // Given up: its failure is recorded, and the batch may have ended since.
    if (Limiter::Released()) return;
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
