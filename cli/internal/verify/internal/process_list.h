// The running processes of this machine, for the compatibility check: on Windows from
// `tasklist`, elsewhere from a small reader of /proc that gives the same rows (image name and
// process id).
//
//   Result<std::vector<Process>> processes = ListProcesses(ctx);
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/context/context.h"
#include "base/errors/errors.h"

namespace vexlo::cli::verify::internal {

// A running process.
struct Process {
  int64_t pid = 0;
  std::string name;
};

// The processes in `tasklist` CSV output (no header line): every record whose second field,
// trimmed, is a decimal number; the first field, trimmed, is the name.
Result<std::vector<Process>> ParseProcessList(std::string_view csv);
// The running processes, from `tasklist /fo csv /nh`.
Result<std::vector<Process>> TasklistProcesses(const base::context::CallContext& ctx);
// The running processes in a /proc directory, in process-id order: one for each entry whose
// name is a process id, named by the image name the system keeps in its "comm" file (the
// executable's file name, cut to 15 bytes). A process that ends while the list is read is
// left out. Errors: "open <dir>: ...", "readdirent <dir>: ...".
Result<std::vector<Process>> ReadProcesses(const std::string& proc_dir);
// The running processes of this machine: TasklistProcesses on Windows, else
// ReadProcesses("/proc").
Result<std::vector<Process>> ListProcesses(const base::context::CallContext& ctx);

}  // namespace vexlo::cli::verify::internal
