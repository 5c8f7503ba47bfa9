// Running a tool and reading what it prints, for the local checks.
//
//   Result<std::string> out = RunProgram(ctx, "tasklist", {"/fo", "csv", "/nh"});
//
// A program is started directly, never through a shell, with the arguments given as they
// are; a name without a slash is looked up on PATH. Its standard input is empty and its error
// stream is discarded.
#pragma once

#include <string>
#include <vector>

#include "base/context/context.h"
#include "base/errors/errors.h"

namespace vexlo::cli::verify::internal {

// Runs `program` with `args` and returns everything it wrote on standard output. Fails when
// the program cannot be started ("exec: \"netsh\": executable file not found in $PATH"),
// when it ends with a status other than 0 ("exit status 1") or by a signal ("signal:
// killed"), and when `ctx` ends first (the program is then killed and the context's own
// error returned).
Result<std::string> RunProgram(const base::context::CallContext& ctx, const std::string& program,
                               const std::vector<std::string>& args);

}  // namespace vexlo::cli::verify::internal
