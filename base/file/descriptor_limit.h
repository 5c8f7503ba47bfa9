// The process's limit on open descriptors (RLIMIT_NOFILE), and how many workers fit in it.
//
// The usual soft limit (1,024) is far below what a batch of hundreds of workers holds open:
// a batch raises the soft limit to the hard one as it starts, and runs no more workers than
// the limit then leaves room for. Nothing of a batch uses select(), which is what that soft
// limit protects; the other commands leave the limit as they found it, so the programs they
// run get it as it was.
//
//   ... before a batch whose workers hold up to 6 descriptors each:
//   Result<int64_t> workers = file::WorkersWithinDescriptorLimit(parallel, 6);
//   if (!workers) return Fail(workers.error());  // not even one worker fits
#pragma once

#include <cstdint>

#include "base/errors/errors.h"

namespace vexlo::base::file {

// Descriptors kept free besides the workers' own: the diagnostic logger's files (one per
// severity) and their duplicates while a flush commits them to disk, the look-ups of its first
// record (the user's name), new connections of the RPC library, libraries being loaded.
inline constexpr int64_t kDescriptorReserve = 32;

// Raises the soft limit to the hard limit (a refusal leaves it as it was), then returns how
// many workers to run, at most `wanted`, so that `per_worker` descriptors each, besides those
// open now and kDescriptorReserve, stay within the soft limit. Fails when not even one worker
// fits: "the limit on open files (ulimit -n) is 6: one worker needs 36".
Result<int64_t> WorkersWithinDescriptorLimit(int64_t wanted, int64_t per_worker);

}  // namespace vexlo::base::file
