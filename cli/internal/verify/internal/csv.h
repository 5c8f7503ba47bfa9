// Comma-separated values, as the tools of the local checks print them.
//
//   Result<CSVRecords> records = ReadCSV(*out);   // out: RunProgram's output (process.h)
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/errors/errors.h"

namespace vexlo::cli::verify::internal {

using CSVRecord = std::vector<std::string>;
using CSVRecords = std::vector<CSVRecord>;

// Reads `text` as comma-separated records, one per line (a carriage return before the line
// feed is dropped), any number of fields per record. A field may be put in double quotes, in
// which a doubled quote stands for one and commas and line breaks are kept. Empty lines are
// skipped. A quote inside an unquoted field, text after a closing quote or a quoted field
// that never closes is a malformed record: "parse error on line 2, column 5: bare \" in
// non-quoted-field".
Result<CSVRecords> ReadCSV(std::string_view text);

}  // namespace vexlo::cli::verify::internal
