// A {fmt} format string checked at compile time, together with the place of the call that
// gave it: the first parameter of the functions that record where they were called from
// (log records, structured errors).
//
//   template <typename... A>
//   void Warningf(FormatAt<std::type_identity_t<A>...> f, A&&... args);  // f.format, f.loc
#pragma once

#include <fmt/core.h>

#include <source_location>
#include <type_traits>

namespace vexlo::base::text {

template <typename... A>
struct FormatAt {
  fmt::format_string<A...> format;
  std::source_location loc;
  template <typename S>
  consteval FormatAt(const S& s, std::source_location l = std::source_location::current())
      : format(s), loc(l) {}
};

}  // namespace vexlo::base::text
