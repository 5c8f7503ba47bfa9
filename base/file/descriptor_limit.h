// The process's limit on open descriptors (RLIMIT_NOFILE).
//
// The usual soft limit (1,024) is far below what a batch of hundreds of workers holds open,
// and nothing of the program uses select(), which is what that soft limit protects: so the
// entry point raises the soft limit to the hard one at start. The programs the process runs
// get back the limit it started with, since select()-based programs break on descriptors
// above 1,023.
//
//   file::RaiseDescriptorLimit();                               // at the start of main
//   ... in a child, between fork and exec:
//   file::RestoreDescriptorLimitInChild();
#pragma once

namespace vexlo::base::file {

// Raises the soft limit to the hard limit, remembering the soft limit it had; a refusal
// leaves the limit as it was. Called once, at the start of main, before any thread starts.
void RaiseDescriptorLimit();

// Puts back the soft limit that RaiseDescriptorLimit found, if it raised one. Only a system
// call: safe in a child between fork and exec.
void RestoreDescriptorLimitInChild();

}  // namespace vexlo::base::file
