// The moment the log sink tests write their records at: 14 December 2024, 15:20:07.004512
// local time, so that the expected file names and line prefixes hold in any time zone.
#pragma once

#include <time.h>

#include <chrono>

namespace vexlo::base::log::internal::logsink {

inline std::chrono::system_clock::time_point LocalDecember14() {
  struct tm t {};
  t.tm_year = 2024 - 1900;
  t.tm_mon = 11;
  t.tm_mday = 14;
  t.tm_hour = 15;
  t.tm_min = 20;
  t.tm_sec = 7;
  t.tm_isdst = -1;
  return std::chrono::system_clock::from_time_t(mktime(&t)) + std::chrono::microseconds(4512);
}

}  // namespace vexlo::base::log::internal::logsink
