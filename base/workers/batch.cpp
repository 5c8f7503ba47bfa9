#include "base/workers/batch.h"

#include <new>
#include <utility>

#include "base/text/strutils/strutils.h"

namespace vexlo::base::workers {

namespace {
// The item whose work runs on this thread, if any.
thread_local BatchItem current_item;
}  // namespace

BatchItem BatchItem::Current() { return current_item; }

void BatchItem::GiveUp(Error error) const {
  batch_->Failed(*item_, std::move(error));
  batch_->workers_.Release(worker_);
}

std::function<void()> Batch::Task(std::string item) {
  return [this, item = std::move(item)] {
    BatchItem here;
    if (Limiter::Worker* worker = Limiter::Current(); worker != nullptr) {
      here.batch_ = this;
      here.item_ = &item;
      here.worker_ = worker;
    }
    const BatchItem outer = std::exchange(current_item, here);
    Status done;
    try {
      done = work_(item);
    } catch (const std::bad_alloc&) {
      // An allocation that failed in the item's work fails the item: what the work made goes
      // with the frames it unwinds, and the other items go on.
      done = Fail(errors::New("out of memory"));
    }
    current_item = outer;
    // Given up: its failure is recorded, and the batch may have ended since.
    if (Limiter::Released()) return;
    if (!done) Failed(item, done.error());
  };
}

void Batch::Failed(std::string item, Error error) {
  std::lock_guard lock(mu_);
  failures_.push_back({std::move(item), std::move(error)});
}

std::vector<BatchFailure> RunBatch(int64_t workers, const BatchList& list, const BatchWork& work,
                                   const BatchStop& stop) {
  Batch batch(workers, work);
  batch.workers_.RunAll([&]() -> std::function<void()> {
    if (stop && stop()) return nullptr;
    std::optional<std::string> item = list(batch);
    if (!item) return nullptr;
    return batch.Task(*std::move(item));
  });
  return std::move(batch.failures_);
}

std::vector<BatchFailure> RunBatch(int64_t workers, const std::vector<std::string>& items,
                                   const BatchWork& work, const BatchStop& stop) {
  size_t next = 0;
  return RunBatch(
      workers,
      [&](Batch&) -> std::optional<std::string> {
        if (next == items.size()) return std::nullopt;
        return items[next++];
      },
      work, stop);
}

std::string FailedItems(const std::vector<BatchFailure>& failures) {
  std::string out;
  for (const BatchFailure& f : failures) {
    if (!out.empty()) out += ", ";
    out += text::Quote(f.item);
  }
  return out;
}

}  // namespace vexlo::base::workers
