// The process's limit on its address space (RLIMIT_AS, `ulimit -v`), and how many workers fit
// in it.
//
// Every mapping counts against the limit, reserved or touched: a thread's stack, the 64 MiB
// that the C library reserves for each thread's own malloc arena, the buffers of the work.
// Once the limit is reached any allocation can fail, in our code or in a library's, which may
// abort. A batch therefore runs no more workers than the limit leaves room for, and its other
// items wait for one of them, as they do for a worker that -p does not allow.
//
//   ... before a batch whose workers map up to 65 MiB each:
//   const int64_t workers = thread::WorkersWithinAddressSpaceLimit(parallel, 65 << 20);
#pragma once

#include <cstdint>

namespace vexlo::base::thread {

// What the process still maps besides its workers once a batch runs: the RPC library's threads
// (each with the default stack and an arena of its own), its connections and the logger's
// buffers. A run of one worker maps 170 MiB (upload) to 190 MiB (download) at its peak, of
// which some 40 MiB are mapped when the workers are counted: the rest, and a margin.
inline constexpr int64_t kAddressSpaceReserve = int64_t{192} << 20;

// How many workers to run, at most `wanted` and at least one, so that `per_worker` bytes each,
// besides what the process maps now and kAddressSpaceReserve, stay within the soft limit.
// Without a limit (or where it cannot be read), `wanted`.
int64_t WorkersWithinAddressSpaceLimit(int64_t wanted, int64_t per_worker);

}  // namespace vexlo::base::thread
