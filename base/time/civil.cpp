#include "base/time/civil.h"

#include <fmt/format.h>

#include <chrono>

namespace vexlo::base::time {

std::string CivilTime::YearText() const {
  return year < 0 ? fmt::format("-{:04}", -year) : fmt::format("{:04}", year);
}

// std::chrono's civil calendar holds only the years -32767 to 32767, but the calendar repeats
// every 400 years (146097 days): the day is moved by whole cycles into the cycle that begins
// in 1970, and the cycles are added back to its year.
CivilTime UTC(int64_t seconds) {
  constexpr int64_t kSecondsPerDay = 86400;
  constexpr int64_t kDaysPer400Years = 146097;
  int64_t days = seconds / kSecondsPerDay;
  int64_t second_of_day = seconds % kSecondsPerDay;
  if (second_of_day < 0) {
    second_of_day += kSecondsPerDay;
    --days;
  }
  int64_t cycles = days / kDaysPer400Years;
  days %= kDaysPer400Years;
  if (days < 0) {
    days += kDaysPer400Years;
    --cycles;
  }
  const std::chrono::year_month_day date{std::chrono::sys_days{std::chrono::days{days}}};
  return CivilTime{
      .year = int64_t{static_cast<int>(date.year())} + 400 * cycles,
      .month = static_cast<unsigned>(date.month()),
      .day = static_cast<unsigned>(date.day()),
      .hour = static_cast<unsigned>(second_of_day / 3600),
      .minute = static_cast<unsigned>(second_of_day / 60 % 60),
      .second = static_cast<unsigned>(second_of_day % 60),
  };
}

}  // namespace vexlo::base::time
