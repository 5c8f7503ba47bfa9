// What a batch may take of the process: how many of its workers the process's limits hold,
// and the heap they allocate from. One call, before the batch connects, sets it all:
//
//   ... before a batch whose workers hold up to 6 descriptors and map their stack each:
//   Result<int64_t> workers = base::workers::WorkersWithinLimits(
//       parallel, {.descriptors = 6, .address_space = int64_t(thread::kStackSize)});
//   if (!workers) return Fail(workers.error());  // not even one worker fits
//
// Open descriptors (RLIMIT_NOFILE). The usual soft limit (1,024) is far below what a batch of
// hundreds of workers holds open: a batch whose workers hold descriptors raises the soft limit
// to the hard one as it starts, and runs no more workers than the limit then leaves room for.
// Nothing of a batch uses select(), which is what that soft limit protects; the other commands
// leave the limit as they found it, so the programs they run get it as it was. Where not even
// one worker fits, the batch fails at once, with an error that names the limit.
//
// The address space (RLIMIT_AS, `ulimit -v`). Every mapping counts against the limit, reserved
// or touched: a thread's stack, the malloc arena of a thread's own, the buffers of the work.
// Once the limit is reached any allocation can fail, in our code or in a library's, which may
// abort. A batch therefore runs no more workers than the limit leaves room for (and at least
// one), and its other items wait for one of them, as they do for a worker that -p does not
// allow.
//
// The heap's arenas. glibc gives each new thread that allocates while the others do an arena
// of its own, and reserves 64 MiB of address space for it (kArenaReserve); what one thread
// frees there, another cannot reuse. Workers whose allocations are taken on one thread and
// freed on another (a stream's messages received by the library's threads and the worker,
// hashed and written by others) share one arena instead, which keeps what it frees
// (`one_arena`): with glibc's defaults large blocks go back to the system when freed and come
// anew, each page faulted in again (on a virtual machine that costs more than the copy into
// it), and the peak grows with the number of threads. One arena that keeps what it frees turns
// such a batch into one working set, reused from the first message to the last. The setting is
// the whole process's, and is made before the connection's threads start, so that they share
// the one arena too.
//
// A command that is not a batch only checks, before the RPC library starts, that the library
// and its connection have the descriptors they open (RoomForDescriptors); it raises nothing.
#pragma once

#include <cstdint>
#include <string_view>

#include "base/errors/errors.h"

namespace vexlo::base::workers {

// What one busy worker of a batch takes of the process at most.
struct WorkerCost {
  // Descriptors it holds open.
  int64_t descriptors = 0;
  // Bytes of address space it maps: the stacks of its threads, the buffers of its work; its
  // malloc arena is counted apart.
  int64_t address_space = 0;
  // The workers share one malloc arena, and the process keeps the memory it frees (see the
  // top); else each maps an arena of its own, kArenaReserve more.
  bool one_arena = false;
};

// Descriptors kept free besides the workers' own: the diagnostic logger's files (one per
// severity) and their duplicates while a flush commits them to disk, the look-ups of its first
// record (the user's name), new connections of the RPC library, libraries being loaded.
inline constexpr int64_t kDescriptorReserve = 32;

// What the process still maps besides its workers once a batch runs: the RPC library's threads
// (each with the default stack), its connections and the logger's buffers. A run of one worker
// maps 170 MiB (upload) to 205 MiB (download of a 64 MiB object) at its peak, of which some
// 40 MiB are mapped when the workers are counted: the rest, and a margin.
inline constexpr int64_t kAddressSpaceReserve = int64_t{192} << 20;

// The address space glibc reserves for a thread's own malloc arena.
inline constexpr int64_t kArenaReserve = int64_t{64} << 20;

// How many workers to run, at most `wanted` and at least one, so that `cost` each, besides
// what the process holds now and the reserves above, stays within the soft limits; with
// `one_arena`, the heap is set to one arena first. Where not even one worker's descriptors
// fit, fails: "the limit on open files (ulimit -n) is 6: one worker needs 36". Without a limit
// (or where it cannot be read), `wanted`.
Result<int64_t> WorkersWithinLimits(int64_t wanted, const WorkerCost& cost);

// Fails when `needed` descriptors besides those open now do not fit within the soft limit on
// open descriptors, naming the limit and what `what` needs in all: "the limit on open files
// (ulimit -n) is 6: a connection needs 8". The limit stays as it is.
Status RoomForDescriptors(int64_t needed, std::string_view what);

}  // namespace vexlo::base::workers
