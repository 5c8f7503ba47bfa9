/*
 * Checks the exact bytes of a formatted line and how Printf deals with its destinations. The
 * FormatLine tests build metadata with MetaAt at one fixed local time, so whole lines can be
 * compared as literals. The Printf tests use two doubles: Counted shows whether the message was
 * formatted, and FakeSink keeps the lines it gets and can refuse a record or report an error.
 */
#include "base/log/internal/logsink/logsink.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <vector>

#include "base/log/internal/logsink/test_time.h"

namespace vexlo::base::log::internal::logsink {
namespace {

// Meta holds the file name as a view, so `file` must outlive the result; the tests pass string
// literals. The expected prefixes rely on the fixed time being December 14, 15:20:07.004512 in
// local time.
Meta MetaAt(Severity s, int64_t pid, std::string_view file, int line) {
  Meta m;
  m.Time = LocalDecember14();
  m.Severity = s;
  m.Thread = pid;
  m.File = file;
  m.Line = line;
  return m;
}

TEST(FormatLine, PrefixMessageCutAndLineFeed) {
  struct Case {
    std::string name;
    Meta meta;
    std::string message;
    std::string want;
  } cases[] = {
      {"error prefix", MetaAt(Severity::kError, 5124, "/src/intake/uploader", 88), "boom",
       "E1214 15:20:07.004512    5124 uploader:88] boom\n"},
      {"letters", MetaAt(Severity::kInfo, 1, "a.cpp", 2), "i",
       "I1214 15:20:07.004512       1 a.cpp:2] i\n"},
      {"warning", MetaAt(Severity::kWarning, 1, "a.cpp", 2), "w",
       "W1214 15:20:07.004512       1 a.cpp:2] w\n"},
      {"fatal", MetaAt(Severity::kFatal, 1, "a.cpp", 2), "f",
       "F1214 15:20:07.004512       1 a.cpp:2] f\n"},
      {"short pid fills seven columns", MetaAt(Severity::kError, 42, "x.cc", 7), "m",
       "E1214 15:20:07.004512      42 x.cc:7] m\n"},
      {"long pid takes the room it needs", MetaAt(Severity::kError, 123456789, "x.cc", 7), "m",
       "E1214 15:20:07.004512 123456789 x.cc:7] m\n"},
      {"unknown file", MetaAt(Severity::kError, 42, "", 1), "m",
       "E1214 15:20:07.004512      42 ???:1] m\n"},
      {"message ending in a line feed gets no second one",
       MetaAt(Severity::kWarning, 42, "x.cc", 7), "m\n",
       "W1214 15:20:07.004512      42 x.cc:7] m\n"},
      {"later lines have no prefix", MetaAt(Severity::kWarning, 42, "x.cc", 7), "one\ntwo",
       "W1214 15:20:07.004512      42 x.cc:7] one\ntwo\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(FormatLine(c.meta, c.message), c.want) << c.name;
}

TEST(FormatLine, CutsLongLinesAtTheByteLimit) {
  const Meta m = MetaAt(Severity::kError, 42, "x.cc", 7);
  // 20,000 bytes of message exceed the limit even without the prefix. 14,999 bytes stay and the
  // line feed makes 15,000, so index 14998 is the last byte kept.
  const std::string line = FormatLine(m, std::string(20000, 'x'));
  EXPECT_EQ(line.size(), 15000u);
  EXPECT_EQ(line.back(), '\n');
  EXPECT_EQ(line[14998], 'x');

  // The cut counts bytes: a two-byte character may be split.
  const std::string prefix = FormatLine(m, "");
  // The line for an empty message is the prefix plus a line feed, hence the minus one. Here the
  // prefix has 38 bytes, which leaves room for 14,961 bytes of message.
  const size_t room = kMaxLineBytes - (prefix.size() - 1);
  std::string text(room - 1, 'a');
  text += "\xc3\xa9";
  const std::string split = FormatLine(m, text);
  EXPECT_EQ(split.size(), 15000u);
  // The text is 14,960 letters and a two-byte character, one byte too many. The character's first
  // byte lands at index 14998 and stays; its second is cut, and the line feed follows directly.
  EXPECT_EQ(split.substr(14997), "a\xc3\n");
}

// A value that counts how often it is formatted.
struct Counted {
  // A pointer, because the formatter gets a const reference and the count must reach the test's
  // own variable.
  int* formats;
};

}  // namespace
}  // namespace vexlo::base::log::internal::logsink

// The specialization has to stand outside the project's namespace, after Counted and before the
// first use as a format argument. Its base class supplies the parsing of the format spec.
template <>
struct fmt::formatter<vexlo::base::log::internal::logsink::Counted>
    : fmt::formatter<std::string_view> {
  template <typename Ctx>
  auto format(const vexlo::base::log::internal::logsink::Counted& c, Ctx& ctx) const {
    ++*c.formats;
    return fmt::formatter<std::string_view>::format("counted", ctx);
  }
};

namespace vexlo::base::log::internal::logsink {
namespace {

// The line is copied because Printf reuses its buffer. A failing sink still stores the line and
// reports its full size, so a test can tell an error from a record that was not delivered.
struct FakeSink : Sink {
  bool enabled = true;
  std::optional<Error> fail;
  std::vector<std::string> lines;
  bool Enabled(const Meta&) const override { return enabled; }
  Emitted Emit(const Meta&, std::string_view line) override {
    lines.emplace_back(line);
    return Emitted{line.size(), fail};
  }
};

// In the case where both fail, `a` returns "first" and `b` still receives the line, but its
// "second" is not reported. The count of one with two takers shows that they share one formatting.
TEST(Printf, FormatsOnlyForATakingDestinationAndReportsTheFirstError) {
  struct Case {
    std::string name;
    Severity severity;
    bool first_enabled, second_enabled;
    bool first_fails, second_fails;
    int want_formats;
    size_t want_first_lines, want_second_lines;
    std::string want_error;  // empty: none
  } cases[] = {
      {"nobody takes it", Severity::kError, false, false, false, false, 0, 0, 0, ""},
      {"nobody takes FATAL, still formatted", Severity::kFatal, false, false, false, false, 1, 0, 0,
       ""},
      {"both take it", Severity::kWarning, true, true, false, false, 1, 1, 1, ""},
      {"only the second", Severity::kWarning, false, true, false, false, 1, 0, 1, ""},
      {"both fail: the first error, both written", Severity::kError, true, true, true, true, 1, 1,
       1, "first"},
      {"the second fails", Severity::kError, true, true, false, true, 1, 1, 1, "second"},
  };
  for (const auto& c : cases) {
    FakeSink a, b;
    a.enabled = c.first_enabled;
    b.enabled = c.second_enabled;
    if (c.first_fails) a.fail = errors::New("first");
    if (c.second_fails) b.fail = errors::New("second");
    Sink* sinks[] = {&a, &b};
    // A fresh counter for each case, so that the expected count is 0 or 1 and not a running sum.
    int formats = 0;
    Counted counted{&formats};
    Meta m = MetaAt(c.severity, 42, "x.cc", 7);
    auto err = Printf(sinks, m, "value {}", fmt::make_format_args(counted));
    EXPECT_EQ(formats, c.want_formats) << c.name;
    EXPECT_EQ(a.lines.size(), c.want_first_lines) << c.name;
    EXPECT_EQ(b.lines.size(), c.want_second_lines) << c.name;
    EXPECT_EQ(err ? err->message() : "", c.want_error) << c.name;
    for (const auto& line : a.lines) EXPECT_TRUE(line.ends_with("x.cc:7] value counted\n")) << line;
  }
}

TEST(Printf, AddsTheStackAfterABlankLine) {
  FakeSink s;
  Sink* sinks[] = {&s};
  Meta m = MetaAt(Severity::kError, 42, "x.cc", 7);
  m.Stack = stackdump::Stack{"thread 1 [running]:\nf()\n\tbin+0x1\n", {}};
  Printf(sinks, m, "broken", {});
  ASSERT_EQ(s.lines.size(), 1u);
  // The stack text ends in a line feed and Printf adds another, so the record closes with a blank
  // line; AppendLine then adds none.
  EXPECT_TRUE(s.lines[0].ends_with("x.cc:7] broken\n\nthread 1 [running]:\nf()\n\tbin+0x1\n\n"))
      << s.lines[0];
}

}  // namespace
}  // namespace vexlo::base::log::internal::logsink
