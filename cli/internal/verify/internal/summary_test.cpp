/*
 * Pins the exact text that the connectivity summary prints, from a single duration up to the
 * finished table. The first tests feed fixed values to the helpers for durations, rounding and
 * error texts. The last one builds probes by hand and compares the table as one literal, so a
 * change in column width, rounding or line joining shows up there too.
 */
#include "cli/internal/verify/internal/summary.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

namespace vexlo::cli::verify::internal {
namespace {

using std::chrono::milliseconds;
using std::chrono::nanoseconds;

// Zero units below the largest one stay (2m0s, 1h0m0s), while trailing zeros of a fraction go:
// 10010 ms is 10.01s and 1500 ms is 1.5s.
TEST(FormatDuration, Forms) {
  struct Case {
    int64_t ms;
    std::string want;
  } cases[] = {
      {0, "0s"},
      {1, "1ms"},
      {245, "245ms"},
      {999, "999ms"},
      {1000, "1s"},
      {1500, "1.5s"},
      {10000, "10s"},
      {10001, "10.001s"},
      {10010, "10.01s"},
      {62500, "1m2.5s"},
      {120000, "2m0s"},
      {3600000, "1h0m0s"},
      {3723004, "1h2m3.004s"},
  };
  for (const auto& c : cases) EXPECT_EQ(FormatDuration(milliseconds(c.ms)), c.want) << c.ms;
}

// The last pair is the latency of the table test: 10'000'400'000 ns lies 0.4 ms above 10 s and
// rounds down to 10000 ms.
TEST(RoundToMillis, HalvesAwayFromZero) {
  struct Case {
    int64_t ns;
    int64_t want_ms;
  } cases[] = {{0, 0},         {499'999, 0},   {500'000, 1},     {1'499'999, 1},
               {1'500'000, 2}, {2'500'000, 3}, {-1'500'000, -2}, {10'000'400'000, 10'000}};
  for (const auto& c : cases)
    EXPECT_EQ(RoundToMillis(nanoseconds(c.ns)).count(), c.want_ms) << c.ns;
}

TEST(TrimErr, OneLineOfAtMost120Bytes) {
  EXPECT_EQ(TrimErr("a\nb\n"), "a b ");
  const std::string exact(120, 'x');
  EXPECT_EQ(TrimErr(exact), exact);
  std::string long_text;
  // Each turn adds ten bytes with a one-digit number, hence 300 after 30 turns.
  for (int i = 0; i < 30; ++i) long_text += "line " + std::to_string(i % 10) + " ..\n";
  ASSERT_EQ(long_text.size(), 300u);
  std::string one_line = long_text;
  std::replace(one_line.begin(), one_line.end(), '\n', ' ');
  EXPECT_EQ(TrimErr(long_text), one_line.substr(0, 120) + "...");
}

// The table prints a probe and does not run it.
Probe MakeProbe(std::string kind, std::string addr, bool advisory) {
  return Probe{"p", std::move(kind), std::move(addr), advisory, {}};
}

// An advisory probe that fails gives WARN, another one FAIL. The PASS row ends in blanks because
// LATENCY is padded and its DETAIL is empty.
TEST(Summary, AlignedColumnsAndALastOneUnpadded) {
  const Probe a = MakeProbe("HTTPS", "https://app.example:443", false);
  const Probe b = MakeProbe("gRPC ", "api.example:443", true);
  const Probe c = MakeProbe("HTTPS", "https://up.example", false);
  const std::vector<ProbeResult> results = {
      {&a, milliseconds(245), std::nullopt},
      {&b, nanoseconds(10'000'400'000), errors::New("timed out\nwaiting")},
      {&c, milliseconds(1500), errors::New("refused")},
  };
  EXPECT_EQ(FormatSummary(results),
            "RESULT  KIND   ENDPOINT                 LATENCY  DETAIL\n"
            "PASS    HTTPS  https://app.example:443  245ms    \n"
            "WARN    gRPC   api.example:443          10s      timed out waiting\n"
            "FAIL    HTTPS  https://up.example       1.5s     refused\n");
}

}  // namespace
}  // namespace vexlo::cli::verify::internal
