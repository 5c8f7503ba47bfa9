// Text-to-value conversions shared by flags and the configuration store, so that a value
// reads the same whether it came from the command line, the environment or a file.
#pragma once

#include <cstdint>
#include <string_view>

#include "base/errors/errors.h"

namespace vexlo::cli::framework {

// "1", "t", "T", "TRUE", "true", "True" are true; "0", "f", "F", "FALSE", "false", "False"
// are false; anything else fails with `strconv.ParseBool: parsing "x": invalid syntax`.
base::errors::Result<bool> ParseBool(std::string_view text);

// A signed 64-bit integer with an optional sign and base prefix ("0x", "0o", "0b", or a
// leading "0" for octal). Fails with `strconv.ParseInt: parsing "x": invalid syntax` or
// `... value out of range`.
base::errors::Result<int64_t> ParseInt(std::string_view text);

}  // namespace vexlo::cli::framework
