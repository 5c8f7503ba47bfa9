// The batch loop: every item is worked on, the failures come back with their items in the
// order in which they happened, the list's own failures among them.
#include "base/workers/batch.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace vexlo::base::workers {
namespace {

std::vector<std::string> Items(const std::vector<BatchFailure>& failures) {
  std::vector<std::string> items;
  for (const BatchFailure& f : failures) items.push_back(f.item);
  return items;
}

TEST(RunBatch, WorksOnEveryItemAndReturnsTheFailuresInTheirOrder) {
  struct Case {
    int64_t workers;
    std::vector<std::string> items;
    std::vector<std::string> failed;
  };
  // One worker keeps the order of the items; a failure of one item stops no other.
  const Case kCases[] = {
      {1, {}, {}},
      {1, {"a", "x1", "b", "x2", "x1"}, {"x1", "x2", "x1"}},
      {4, {"a", "b"}, {}},
  };
  for (const Case& c : kCases) {
    std::atomic<int> worked{0};
    std::vector<BatchFailure> failures =
        RunBatch(c.workers, c.items, [&](const std::string& item) -> Status {
          ++worked;
          if (item.starts_with("x")) return Fail(errors::New("bad " + item));
          return {};
        });
    EXPECT_EQ(worked.load(), static_cast<int>(c.items.size()));
    EXPECT_EQ(Items(failures), c.failed);
    for (const BatchFailure& f : failures) EXPECT_EQ(f.error.message(), "bad " + f.item);
  }
}

// An allocation that fails in an item's work fails that item, and the batch goes on with the
// others.
TEST(RunBatch, AnAllocationFailureFailsItsItem) {
  for (const int64_t workers : {1, 4}) {
    SCOPED_TRACE(workers);
    std::atomic<int> worked{0};
    std::vector<BatchFailure> failures =
        RunBatch(workers, {"a", "big", "b", "c"}, [&](const std::string& item) -> Status {
          ++worked;
          if (item == "big") throw std::bad_alloc();
          return {};
        });
    EXPECT_EQ(worked.load(), 4);
    ASSERT_EQ(Items(failures), std::vector<std::string>{"big"});
    EXPECT_EQ(failures[0].error.message(), "out of memory");
  }
}

TEST(RunBatch, AListsOwnFailuresTakeTheirPlace) {
  const std::vector<std::string> kList = {"dir", "x1", "x2"};
  size_t next = 0;
  std::vector<BatchFailure> failures = RunBatch(
      1,
      [&](Batch& batch) -> std::optional<std::string> {
        for (; next < kList.size(); ++next) {
          if (kList[next] == "dir") {
            batch.Failed("dir", errors::New("walk dir: denied"));
            continue;
          }
          return kList[next++];
        }
        return std::nullopt;
      },
      [](const std::string& item) -> Status { return Fail(errors::New("bad " + item)); });
  ASSERT_EQ(failures.size(), 3u);
  // With one worker, x2 is read once x1 has ended.
  EXPECT_EQ(Items(failures), (std::vector<std::string>{"dir", "x1", "x2"}));
  EXPECT_EQ(failures[0].error.message(), "walk dir: denied");
}

// An item given up from another thread fails with the error it was given up with, in its place
// in time, and the batch goes on and ends without waiting for its work, whose own result is
// dropped once it returns.
TEST(RunBatch, GivenUpItemFailsWithoutWaitingForItsWork) {
  struct Stuck {
    std::promise<void> unstick;
    std::shared_future<void> unstuck = unstick.get_future().share();
    std::promise<bool> saw_given_up;
  };
  auto stuck = std::make_shared<Stuck>();
  std::future<bool> saw_given_up = stuck->saw_given_up.get_future();
  std::vector<BatchFailure> failures =
      RunBatch(1, {"stuck", "next"}, [stuck](const std::string& item) -> Status {
        if (item == "next") return Fail(errors::New("next failed"));
        // This function is the batch's, gone once the batch ends: what the work still needs
        // then is kept on its own stack.
        const std::shared_ptr<Stuck> keep = stuck;
        EXPECT_FALSE(Limiter::Released());
        const BatchItem me = BatchItem::Current();
        EXPECT_TRUE(me);
        std::thread([me] { me.GiveUp(errors::New("timed out")); }).detach();
        keep->unstuck.wait();
        keep->saw_given_up.set_value(Limiter::Released());  // its worker was let go
        return Fail(errors::New("dropped"));
      });
  ASSERT_EQ(Items(failures), (std::vector<std::string>{"stuck", "next"}));
  EXPECT_EQ(failures[0].error.message(), "timed out");
  EXPECT_FALSE(BatchItem::Current());  // the thread that ran the batch works on no item
  stuck->unstick.set_value();
  EXPECT_TRUE(saw_given_up.get());
}

// Once the stop holds, no item starts: the items under way end and their failures come back,
// and the list is read no further. An item named "w..." waits for the stop, so that with
// three workers no worker is free before it: only the first three items can be listed.
TEST(RunBatch, StartsNoItemOnceStopped) {
  struct Case {
    int64_t workers;
    std::vector<std::string> items;
    size_t most_listed;
  };
  const Case kCases[] = {
      {1, {"a", "stop", "b", "c"}, 2},
      {3, {"w1", "stop", "w2", "w3", "w4", "w5"}, 3},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.workers);
    std::atomic<bool> stopped{false};
    std::mutex mu;
    std::vector<std::string> worked;
    size_t listed = 0;
    std::vector<BatchFailure> failures = RunBatch(
        c.workers,
        [&](Batch&) -> std::optional<std::string> {
          if (listed == c.items.size()) return std::nullopt;
          return c.items[listed++];
        },
        [&](const std::string& item) -> Status {
          {
            std::lock_guard lock(mu);
            worked.push_back(item);
          }
          if (item.starts_with("w")) stopped.wait(false);
          if (item != "stop") return {};
          stopped = true;
          stopped.notify_all();
          return Fail(errors::New("stopped"));
        },
        [&] { return stopped.load(); });
    EXPECT_EQ(Items(failures), (std::vector<std::string>{"stop"}));
    EXPECT_LE(listed, c.most_listed);
    EXPECT_EQ(worked.size(), listed);  // every item listed was worked on
  }
}

// The failed items are named in their order, each quoted, and an item that failed twice is
// named twice.
TEST(RunBatch, FailedItemsNamesEachFailure) {
  struct Case {
    std::vector<std::string> items;
    std::string want;
  };
  const Case kCases[] = {
      {{}, ""},
      {{R"(C:\a b)"}, R"("C:\\a b")"},
      {{"b", "a", "b"}, R"("b", "a", "b")"},
  };
  for (const Case& c : kCases) {
    std::vector<BatchFailure> failures;
    for (const std::string& item : c.items) failures.push_back({item, errors::New("failed")});
    EXPECT_EQ(FailedItems(failures), c.want);
  }
}

}  // namespace
}  // namespace vexlo::base::workers
