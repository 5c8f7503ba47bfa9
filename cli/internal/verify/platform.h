// What the local checks need from the operating system: running a tool and reading what it
// prints, and reading that output as comma-separated values.
//
//   Result<std::string> out = RunProgram(ctx, "tasklist", {"/fo", "csv", "/nh"});
//   Result<CSVRecords> records = ReadCSV(*out);
//
// A program is started directly, never through a shell, with the arguments given as they
// are; a name without a slash is looked up on PATH. Its standard input is empty and its error
// stream is discarded.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/context/context.h"
#include "base/errors/errors.h"

namespace vexlo::cli::verify {

// Runs `program` with `args` and returns everything it wrote on standard output. Fails when
// the program cannot be started ("exec: \"netsh\": executable file not found in $PATH"),
// when it ends with a status other than 0 ("exit status 1") or by a signal ("signal:
// killed"), and when `ctx` ends first (the program is then killed and the context's own
// error returned).
Result<std::string> RunProgram(const base::context::CallContext& ctx, const std::string& program,
                               const std::vector<std::string>& args);

using CSVRecord = std::vector<std::string>;
using CSVRecords = std::vector<CSVRecord>;

// Reads `text` as comma-separated records, one per line (a carriage return before the line
// feed is dropped), any number of fields per record. A field may be put in double quotes, in
// which a doubled quote stands for one and commas and line breaks are kept. Empty lines are
// skipped. A quote inside an unquoted field, text after a closing quote or a quoted field
// that never closes is a malformed record: "parse error on line 2, column 5: bare \" in
// non-quoted-field".
Result<CSVRecords> ReadCSV(std::string_view text);

}  // namespace vexlo::cli::verify
