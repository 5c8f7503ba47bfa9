// The creation time of `getenvs`: day, month, two-digit year, hours and minutes in UTC.
#include "cli/internal/corumbel/frontend/internal/create_time.h"

#include <google/protobuf/timestamp.pb.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace vexlo::cli::corumbel::frontend::internal {
namespace {

TEST(EnvCreateTime, DayMonthYearHoursMinutesOffset) {
  struct Case {
    int64_t seconds;
    std::string text;
  };
  const Case kCases[] = {
      {0, "01 Jan 70 00:00 +0000"},
      {1709474700, "03 Mar 24 14:05 +0000"},  // 2024-03-03T14:05:00Z
      {946684799, "31 Dec 99 23:59 +0000"},   // 1999-12-31T23:59:59Z
      {-1, "31 Dec 69 23:59 +0000"},
      // Years past the ±32767 of a 16-bit calendar year, up to the ends of int64.
      {1000000000000, "27 Sep 58 01:46 +0000"},  // 33658-09-27T01:46:40Z
      {-62135596801, "31 Dec 00 23:59 +0000"},   // 0000-12-31T23:59:59Z
      {INT64_MAX, "04 Dec 96 15:30 +0000"},      // year 292277026596
      {INT64_MIN, "27 Jan 43 08:29 +0000"},      // year -292277022657
  };
  for (const auto& c : kCases) {
    google::protobuf::Timestamp t;
    t.set_seconds(c.seconds);
    EXPECT_EQ(EnvCreateTime(t), c.text) << c.seconds;
  }
}

}  // namespace
}  // namespace vexlo::cli::corumbel::frontend::internal
