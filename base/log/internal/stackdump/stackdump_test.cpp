#include "base/log/internal/stackdump/stackdump.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>

// Named frames to look for: out of line, so that each has a frame of its own, and with
// external linkage, so that the exported symbols name them.
namespace stackdump_test {
using vexlo::base::log::internal::stackdump::AllThreads;
using vexlo::base::log::internal::stackdump::Caller;
using vexlo::base::log::internal::stackdump::Stack;

[[gnu::noinline]] Stack InnerForStack(int skip) {
  Stack s = Caller(skip);
  asm volatile("" ::: "memory");  // no tail call: keep this frame
  return s;
}
[[gnu::noinline]] Stack OuterForStack(int skip) {
  Stack s = InnerForStack(skip);
  asm volatile("" ::: "memory");
  return s;
}

[[gnu::noinline]] void ParkedThreadBody(std::atomic<bool>* started, std::atomic<bool>* stop) {
  started->store(true);
  while (!stop->load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

[[gnu::noinline]] std::string DumpFromHere() {
  // Long enough for any machine: the parked thread answers as soon as it runs.
  std::string dump = AllThreads(std::chrono::seconds(60));
  asm volatile("" ::: "memory");
  return dump;
}

}  // namespace stackdump_test

namespace vexlo::base::log::internal::stackdump {
namespace {
using namespace ::stackdump_test;

// The function names of a stack's frames, innermost first.
std::vector<std::string> FrameNames(const std::string& text) {
  std::vector<std::string> names;
  size_t pos = text.find('\n') + 1;  // after the header line
  while (pos < text.size()) {
    size_t end = text.find('\n', pos);
    std::string line = text.substr(pos, end - pos);
    if (!line.empty() && line[0] != '\t') names.push_back(line);
    pos = end + 1;
  }
  return names;
}

TEST(Caller, StartsAtTheFrameThatSkipNames) {
  struct Case {
    int skip;
    std::string first, second;
  } cases[] = {
      {0, "stackdump_test::InnerForStack(int)", "stackdump_test::OuterForStack(int)"},
      {1, "stackdump_test::OuterForStack(int)", ""},
  };
  for (const auto& c : cases) {
    Stack s = OuterForStack(c.skip);
    ASSERT_TRUE(s.text.starts_with("thread ")) << s.text;
    EXPECT_NE(s.text.find(" [running]:\n"), std::string::npos) << s.text;
    auto names = FrameNames(s.text);
    ASSERT_GE(names.size(), 2u) << s.text;
    EXPECT_EQ(names.size(), s.pcs.size());
    EXPECT_EQ(names[0], c.first) << s.text;
    if (!c.second.empty()) {
      EXPECT_EQ(names[1], c.second) << s.text;
    }
  }
}

TEST(AllThreads, ListsTheCallerFirstAndEveryOtherThreadWithItsFrames) {
  std::atomic<bool> started{false}, stop{false};
  std::thread t(ParkedThreadBody, &started, &stop);
  while (!started.load()) std::this_thread::yield();

  const std::string dump = DumpFromHere();
  stop.store(true);
  t.join();

  EXPECT_TRUE(dump.starts_with("thread ")) << dump;
  EXPECT_NE(dump.find(" [running]:\n"), std::string::npos) << dump;
  EXPECT_LT(dump.find("stackdump_test::DumpFromHere"), dump.find("ParkedThreadBody")) << dump;
  EXPECT_NE(dump.find("stackdump_test::ParkedThreadBody(std::atomic<bool>*, std::atomic<bool>*)"),
            std::string::npos)
      << dump;
  EXPECT_EQ(dump.find("(stack not available)"), std::string::npos) << dump;
}

}  // namespace
}  // namespace vexlo::base::log::internal::stackdump
