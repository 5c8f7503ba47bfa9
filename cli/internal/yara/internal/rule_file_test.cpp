// The names of the files `yara download` writes.
#include "cli/internal/yara/internal/rule_file.h"

#include <gtest/gtest.h>

#include <string>

#include "base/text/strutils/strutils.h"

namespace vexlo::cli::yara::internal {
namespace {

// Accepted names give a cleaned path directly in the directory. The name ".." is among them,
// because with the suffix it becomes the plain file name "...yara". The name with a NUL byte is
// built with an explicit length, as the literal alone would end at that byte.
TEST(RuleFilePath, StaysInTheTargetDirectory) {
  struct Case {
    std::string dir;
    std::string name;
    std::string want;  // empty: refused
  };
  const Case kCases[] = {
      {"dir", "a", "dir/a.yara"},
      {"dir/", "a", "dir/a.yara"},
      {".", "a", "a.yara"},
      {"", "a", "a.yara"},
      {"/t/./x/..", "rule_1", "/t/rule_1.yara"},
      {"/t", "..", "/t/...yara"},
      {"/t", "", "/t/.yara"},
      {"/t", "../../etc/passwd", ""},
      {"/t", "a/b", ""},
      {"/t", "..\\x", ""},
      {"/t", "c:x", ""},
      {"/t", std::string("a\0b", 3), ""},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    auto p = RuleFilePath(c.dir, c.name);
    // A refusal must quote the name, so that the user can tell which rule stopped the download.
    if (c.want.empty()) {
      ASSERT_FALSE(p);
      EXPECT_NE(p.error().message().find(base::text::Quote(c.name)), std::string::npos)
          << p.error().message();
    } else {
      ASSERT_TRUE(p) << p.error().message();
      EXPECT_EQ(*p, c.want);
    }
  }
}

}  // namespace
}  // namespace vexlo::cli::yara::internal
