// The process's limit on open descriptors (RLIMIT_NOFILE), and how many workers fit in it.
//
// The usual soft limit (1,024) is far below what a batch of hundreds of workers holds open,
// and nothing of the program uses select(), which is what that soft limit protects: so the
// entry point raises the soft limit to the hard one at start. The programs the process runs
// get back the limit it started with, since select()-based programs break on descriptors
// above 1,023. Where even the hard limit is too low, a batch runs no more workers than it
// leaves room for.
//
//   file::RaiseDescriptorLimit();                               // at the start of main
//   ... in a child, between fork and exec:
//   file::RestoreDescriptorLimitInChild();
//   ... before a batch whose workers hold up to 6 descriptors each:
//   const int64_t workers = file::WorkersWithinDescriptorLimit(parallel, 6);
#pragma once

#include <cstdint>

namespace vexlo::base::file {

// Descriptors kept free besides the workers' own: the diagnostic logger's files (one per
// severity) and their duplicates while a flush commits them to disk, the look-ups of its first
// record (the user's name), new connections of the RPC library, libraries being loaded.
inline constexpr int64_t kDescriptorReserve = 32;

// Raises the soft limit to the hard limit, remembering the soft limit it had; a refusal
// leaves the limit as it was. Called once, at the start of main, before any thread starts.
void RaiseDescriptorLimit();

// Puts back the soft limit that RaiseDescriptorLimit found, if it raised one. Only a system
// call: safe in a child between fork and exec.
void RestoreDescriptorLimitInChild();

// How many workers to run, at most `wanted` and at least 1, so that `per_worker` descriptors
// each, besides those open now and kDescriptorReserve, stay within the soft limit.
int64_t WorkersWithinDescriptorLimit(int64_t wanted, int64_t per_worker);

}  // namespace vexlo::base::file
