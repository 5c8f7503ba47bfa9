// Small helpers of the build-time generators that write start-up tables as C++ source.
#pragma once

#include <string>
#include <string_view>
#include <utility>

namespace vexlo::api::startup_tables {

inline constexpr std::string_view kGeneratedBanner =
    "// Generated at build time from the registered schema descriptors. Do not edit.\n";

// `s` as a C++ string literal.
std::string Literal(std::string_view s);

// "a::b::F" as {"a::b", "F"}.
std::pair<std::string, std::string> SplitQualified(std::string_view qualified);

// Writes `text` to `path` unless the file already holds it, so that an unchanged output does
// not rebuild what includes it. False, with the reason on stderr, when the write fails.
bool WriteIfChanged(const std::string& path, const std::string& text);

}  // namespace vexlo::api::startup_tables
