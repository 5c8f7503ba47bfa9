// The date and clock time of every second an int64 holds, and the year as printers show it.
#include "base/time/civil.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <tuple>

namespace vexlo::base::time {
namespace {

TEST(UTC, EverySecondOfInt64HasItsDate) {
  struct Case {
    int64_t seconds;
    int64_t year;
    unsigned month, day, hour, minute, second;
  };
  const Case kCases[] = {
      {0, 1970, 1, 1, 0, 0, 0},
      {1, 1970, 1, 1, 0, 0, 1},
      {86399, 1970, 1, 1, 23, 59, 59},
      // Before 1970 the second of the day still counts up from midnight.
      {-1, 1969, 12, 31, 23, 59, 59},
      {-86400, 1969, 12, 31, 0, 0, 0},
      {-86401, 1969, 12, 30, 23, 59, 59},
      // Leap years: every fourth, not every hundredth, every four hundredth.
      {951782400, 2000, 2, 29, 0, 0, 0},
      {-2203891201, 1900, 2, 28, 23, 59, 59},
      {-2203891200, 1900, 3, 1, 0, 0, 0},
      // The years 1 to 9999 and the seconds just outside them.
      {-62135596800, 1, 1, 1, 0, 0, 0},
      {-62135596801, 0, 12, 31, 23, 59, 59},
      {253402300799, 9999, 12, 31, 23, 59, 59},
      {253402300800, 10000, 1, 1, 0, 0, 0},
      // Year 0 (1 BC) is a leap year; the year before it is -1.
      {-62162035201, 0, 2, 29, 23, 59, 59},
      {-62167219200, 0, 1, 1, 0, 0, 0},
      {-62167219201, -1, 12, 31, 23, 59, 59},
      // Past the ±32767 years of a 16-bit year and the years of a 32-bit one.
      {971890963199, 32767, 12, 31, 23, 59, 59},
      {971890963200, 32768, 1, 1, 0, 0, 0},
      {-1096193779201, -32768, 12, 31, 23, 59, 59},
      {1000000000000, 33658, 9, 27, 1, 46, 40},
      {67768036191676800, 2147485548, 1, 1, 0, 0, 0},
      // The ends of int64.
      {INT64_MAX, 292277026596, 12, 4, 15, 30, 7},
      {INT64_MIN, -292277022657, 1, 27, 8, 29, 52},
  };
  for (const auto& c : kCases) {
    const CivilTime t = UTC(c.seconds);
    EXPECT_EQ(std::make_tuple(t.year, t.month, t.day, t.hour, t.minute, t.second),
              std::make_tuple(c.year, c.month, c.day, c.hour, c.minute, c.second))
        << c.seconds;
  }
}

TEST(CivilTime, YearTextHasFourDigitsAtLeast) {
  struct Case {
    int64_t year;
    std::string text;
  };
  const Case kCases[] = {
      {0, "0000"},
      {1, "0001"},
      {999, "0999"},
      {9999, "9999"},
      {10000, "10000"},
      {-1, "-0001"},
      {-10000, "-10000"},
      {292277026596, "292277026596"},
      {-292277022657, "-292277022657"},
  };
  for (const auto& c : kCases) {
    EXPECT_EQ((CivilTime{c.year, 1, 1, 0, 0, 0}.YearText()), c.text) << c.year;
  }
}

}  // namespace
}  // namespace vexlo::base::time
