#include "base/workers/failed_paths.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

namespace vexlo::base::workers {
namespace {

TEST(FailedPathsTest, QuotesAndJoins) {
  FailedPaths l;
  EXPECT_TRUE(l.Empty());
  EXPECT_EQ(l.String(), "");
  l.Add(R"(C:\a b)");
  l.Add("x\"y");
  EXPECT_FALSE(l.Empty());
  EXPECT_EQ(l.String(), R"("C:\\a b", "x\"y")");
}

// A path that fails again is named once, where it first failed.
TEST(FailedPathsTest, RepeatsAreNamedOnce) {
  FailedPaths l;
  for (const char* p : {"b", "a", "b", "b"}) l.Add(p);
  EXPECT_EQ(l.String(), R"("b", "a")");
}

// Workers add at once: every path is kept, each once.
TEST(FailedPathsTest, ConcurrentAdds) {
  FailedPaths l;
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&l] {
      for (int i = 0; i < 100; ++i) l.Add(std::to_string(i));
    });
  }
  for (std::thread& t : threads) t.join();
  const std::string s = l.String();
  size_t quotes = 0;
  for (char ch : s) quotes += ch == '"';
  EXPECT_EQ(quotes, 200u) << s;
}

}  // namespace
}  // namespace vexlo::base::workers
