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
// A list found while the work goes on (a directory walk) gives its items one at a time, as
// the work needs them, and a failure of the list itself takes its place among the others:
//
//   RunBatch(parallel, [&](Batch& batch) -> std::optional<std::string> {
//     for (;;) {
//       ... the next entry of the walk, if any: return it
//       ... a walk that failed: batch.Failed(path, error), and on to the next path
//       ... no path left: return std::nullopt
//     }
//   }, work);
//
// The list is read as a worker is free for the next item, one call at a time, on a worker
// (under the limiter's lock, so it must be quick: a list index, a directory entry) or, when no
// thread can be had, on the calling thread; what it shares with the command must be safe for
// that. The work runs on the workers' threads, so what it shares with the command must be safe
// for concurrent use; it must not throw, but for an allocation that fails (std::bad_alloc),
// which fails its item with "out of memory" once the work's frames have unwound.
//
// A batch can be stopped: `stop` is asked before each item is listed, and once it holds no
// item starts; the items under way end, and their failures come back as any other. A command
// stops once nothing reads its standard output any more, since no line of the rest could be
// seen:
//
//   RunBatch(parallel, hashes, work, [&streams] { return streams.OutClosed(); });
//
// A timer that finds an item's work stuck in a call that cannot be broken off gives the item up
// from its own thread, with the failure the work would have returned; the batch goes on
// without waiting for the work, which must return at once when its call ends. The work learns
// it from its timer (base/workers/watchdog.h):
//
//   const BatchItem item = BatchItem::Current();  // within the work, before the call
//   Result<Watchdog::Watch> watch = Watchdog::Process().Start(10min, [item, path] {
//     item.GiveUp(Errorf("open({}) timed out", path));  // on the watchdog's thread
//   });
//   ... the call ...
//   if (watch && !watch->End()) return {};  // given up: the batch may be gone, so touch
//                                           // nothing of it
//
// An empty item (the work runs on the thread that called RunBatch) cannot be given up: its
// call goes without a timer.
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/errors/errors.h"
#include "base/workers/limiter.h"

namespace vexlo::base::workers {

// One failed item: the item as the list gave it, and why.
struct BatchFailure {
  std::string item;
  Error error;
};

// What is done with one item; a failure is recorded with the item.
using BatchWork = std::function<Status(const std::string& item)>;

class Batch;

// The item whose work runs on the calling thread, for a timer that may give it up.
class BatchItem {
 public:
  // The item of the work that runs on this thread; an empty one, which cannot be given up,
  // on any other thread and for work that runs on the thread that called RunBatch (no worker
  // thread could be had).
  static BatchItem Current();

  explicit operator bool() const { return batch_ != nullptr; }

  // From another thread, while the item's work runs: records `error` as the item's failure,
  // then frees the item's worker for the next item. Whatever the work returns afterwards is
  // dropped. At most once per item.
  void GiveUp(Error error) const;

 private:
  friend class Batch;
  Batch* batch_ = nullptr;
  const std::string* item_ = nullptr;
  Limiter::Worker* worker_ = nullptr;
};

// The next item of a batch's list, or nothing at its end.
using BatchList = std::function<std::optional<std::string>(Batch& batch)>;

// Whether a batch is to start no more items.
using BatchStop = std::function<bool()>;

// One run of RunBatch, as its list sees it: where the list records its own failures.
class Batch {
 public:
  // Records a failure of the list itself (the item could not be listed).
  void Failed(std::string item, Error error);

 private:
  friend class BatchItem;
  friend std::vector<BatchFailure> RunBatch(int64_t, const BatchList&, const BatchWork&,
                                            const BatchStop&);
  Batch(int64_t workers, const BatchWork& work) : workers_(workers), work_(work) {}
  // The work on `item`, as a task of the limiter.
  std::function<void()> Task(std::string item);

  Limiter workers_;
  const BatchWork& work_;
  std::mutex mu_;
  std::vector<BatchFailure> failures_;  // under mu_
};

// Reads `list` until its end, or until `stop` (when given) holds, and runs the work on each
// item it gives; returns once every item's work has ended.
std::vector<BatchFailure> RunBatch(int64_t workers, const BatchList& list, const BatchWork& work,
                                   const BatchStop& stop = nullptr);
// The same over `items`, read in their order.
std::vector<BatchFailure> RunBatch(int64_t workers, const std::vector<std::string>& items,
                                   const BatchWork& work, const BatchStop& stop = nullptr);

// The items of `failures` in their order, each quoted as base/text/strutils Quote does, joined
// by ", ": the failed items as a command names them. An item that failed twice is named twice.
std::string FailedItems(const std::vector<BatchFailure>& failures);

}  // namespace vexlo::base::workers
