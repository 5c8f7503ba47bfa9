// Text-to-value conversions shared by flags and the configuration store, so that a value
// reads the same whether it came from the command line, the environment or a file.
#pragma once

#include <cstdint>
#include <string_view>

#include "base/errors/errors.h"

namespace vexlo::cli::framework {

// The reasons a text is no value, as a flag error shows them after the value and the flag's
// name: one text per kind, whatever the value's type.
inline constexpr std::string_view kNotAnInteger = "not an integer";
inline constexpr std::string_view kNotTrueOrFalse = "not true or false";
inline constexpr std::string_view kNotADuration = "not a duration";
// The text is a number of the right form, but the type cannot hold it.
inline constexpr std::string_view kOutOfRange = "out of range";

// "1", "t", "T", "TRUE", "true", "True" are true; "0", "f", "F", "FALSE", "false", "False"
// are false; anything else fails with kNotTrueOrFalse.
Result<bool> ParseBool(std::string_view text);

// A signed 64-bit integer with an optional sign and base prefix ("0x", "0o", "0b", or a
// leading "0" for octal). Fails with kNotAnInteger, or kOutOfRange for a number beyond 64 bits.
Result<int64_t> ParseInt(std::string_view text);

}  // namespace vexlo::cli::framework
