// The writer of YARA source: one parsed rule (parser.h) printed back alone, in one fixed
// layout that parses back to the same rule: text strings and meta texts re-escaped, hex
// strings in upper case with single blanks, regular expressions and the condition exactly as
// written. Imports and includes of the rule's set are not carried.
//
//   Result<std::string> source = WriteRule(set->rules[0]);
#pragma once

#include <string>
#include <string_view>

#include "base/errors/errors.h"
#include "cli/internal/yara/syntax/parser.h"

namespace vexlo::cli::yara::syntax {

// The rule alone as YARA source, ending with a line feed. Fails when the rule holds something
// that has no source form (an identifier that is not one, an empty condition).
Result<std::string> WriteRule(const Rule& rule);

// The text in double quotes with the escapes a YARA text string allows; every byte outside
// printable ASCII is written as "\xNN".
std::string QuoteText(std::string_view text);

}  // namespace vexlo::cli::yara::syntax
