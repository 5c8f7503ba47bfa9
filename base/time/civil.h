// The calendar date and clock time of a point in time in UTC: the one conversion from
// seconds since the start of 1970 that every printer of times uses, each in its own layout.
// The calendar is the proleptic Gregorian one, and the conversion is exact for every second
// an int64 holds, far past the years a 16-bit or 32-bit year field can keep.
//
//   const CivilTime c = UTC(951782400);  // {2000, 2, 29, 0, 0, 0}
//   c.YearText() == "2000"
#pragma once

#include <cstdint>
#include <string>

namespace vexlo::base::time {

struct CivilTime {
  int64_t year;  // 0 is 1 BC, -1 is 2 BC, ...
  unsigned month, day, hour, minute, second;
  // At least four digits, with a minus sign before the years before year 0.
  std::string YearText() const;
};

// No leap seconds: every day has 86,400 of them, as in Unix time.
CivilTime UTC(int64_t seconds);

}  // namespace vexlo::base::time
