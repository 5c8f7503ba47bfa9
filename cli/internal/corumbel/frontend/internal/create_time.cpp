/*
 * Turns the whole seconds of a protobuf timestamp into fixed-format UTC text, with built-in
 * English month names.
 */
#include "cli/internal/corumbel/frontend/internal/create_time.h"

#include <fmt/format.h>
#include <google/protobuf/timestamp.pb.h>

#include "base/time/civil.h"

namespace vexlo::cli::corumbel::frontend::internal {

std::string EnvCreateTime(const google::protobuf::Timestamp& t) {
  static constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                            "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  const base::time::CivilTime c = base::time::UTC(t.seconds());
  // In C++ the remainder of a negative year is negative: -292277022657 % 100 is -57, and adding
  // 100 gives 43. The outer remainder brings positive years back below 100.
  return fmt::format("{:02} {} {:02} {:02}:{:02} +0000", c.day, kMonths[c.month - 1],
                     (c.year % 100 + 100) % 100, c.hour, c.minute);
}

}  // namespace vexlo::cli::corumbel::frontend::internal
