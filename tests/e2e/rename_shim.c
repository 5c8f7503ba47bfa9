// A stand-in for the renaming calls, preloaded (LD_PRELOAD) into vexlo by the download tests,
// that widens the moment between a file put in place and what the program does next, or takes
// away the rename that refuses an existing name. By the environment:
//   VEXLO_TEST_RENAME_DELAY_MS   each rename, renameat2 and link returns this many milliseconds
//                                after the call itself is done.
//   VEXLO_TEST_RENAME_SIGNAL     once VEXLO_TEST_RENAME_SIGNAL_AT (1 when unset) renames and
//                                links have succeeded, the process sends itself this signal,
//                                right after the last of them and before its delay.
//   VEXLO_TEST_RENAME_NOREPLACE  "unsupported": renameat2 with RENAME_NOREPLACE fails with
//                                EINVAL, as on a file system that has no such rename.
//   VEXLO_TEST_RENAME_LINK       "unsupported": link fails with EPERM, as on a file system
//                                that has no links.
// Nothing set changes nothing.
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <signal.h>
#include <stdatomic.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

typedef int (*RenameFn)(const char*, const char*);
typedef int (*Renameat2Fn)(int, const char*, int, const char*, unsigned);
typedef int (*LinkFn)(const char*, const char*);

static RenameFn real_rename;
static Renameat2Fn real_renameat2;
static LinkFn real_link;
static long delay_ms;
static int signal_number;
static long signal_at = 1;
static int no_noreplace;
static int no_link;
static atomic_long done;

__attribute__((constructor)) static void Load(void) {
  real_rename = (RenameFn)dlsym(RTLD_NEXT, "rename");
  real_renameat2 = (Renameat2Fn)dlsym(RTLD_NEXT, "renameat2");
  real_link = (LinkFn)dlsym(RTLD_NEXT, "link");
  const char* v = getenv("VEXLO_TEST_RENAME_DELAY_MS");
  if (v != NULL) delay_ms = atol(v);
  if ((v = getenv("VEXLO_TEST_RENAME_SIGNAL")) != NULL) signal_number = atoi(v);
  if ((v = getenv("VEXLO_TEST_RENAME_SIGNAL_AT")) != NULL) signal_at = atol(v);
  v = getenv("VEXLO_TEST_RENAME_NOREPLACE");
  no_noreplace = v != NULL && strcmp(v, "unsupported") == 0;
  v = getenv("VEXLO_TEST_RENAME_LINK");
  no_link = v != NULL && strcmp(v, "unsupported") == 0;
}

// What follows a call that returned `result`: the signal, then the delay; errno as it was.
static int After(int result) {
  const int err = errno;
  if (result == 0 && signal_number != 0 && atomic_fetch_add(&done, 1) + 1 == signal_at) {
    kill(getpid(), signal_number);
  }
  if (delay_ms > 0) {
    struct timespec t = {delay_ms / 1000, (delay_ms % 1000) * 1000000L};
    while (nanosleep(&t, &t) != 0 && errno == EINTR) {
    }
  }
  errno = err;
  return result;
}

int rename(const char* from, const char* to) { return After(real_rename(from, to)); }

int renameat2(int from_dir, const char* from, int to_dir, const char* to, unsigned flags) {
  if (no_noreplace && (flags & RENAME_NOREPLACE)) {
    errno = EINVAL;
    return -1;
  }
  return After(real_renameat2(from_dir, from, to_dir, to, flags));
}

int link(const char* from, const char* to) {
  if (no_link) {
    errno = EPERM;
    return -1;
  }
  return After(real_link(from, to));
}
