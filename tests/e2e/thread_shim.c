// A stand-in for pthread_create, preloaded (LD_PRELOAD) into vexlo by the limits and verify
// tests, that changes how many threads the process has around the gRPC library's start, or
// refuses them all. By
// VEXLO_TEST_THREADS:
//   "end-two"  two threads start as the shim is loaded and end at the first thread start of the
//              process, before it: while the library starts, the process loses two threads.
//   "extra"    every thread that starts brings another that sleeps, as a library that starts
//              more threads would; one the system refuses is left out.
//   "refuse"   every thread is refused, as the system refuses one it has no room for.
// Anything else, or nothing, changes nothing.
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <pthread.h>
#include <stdatomic.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

typedef int (*CreateFn)(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*);

static CreateFn real_create;
static int extra;
static int refuse;
static int ends[2] = {-1, -1};  // the parked threads wait for the end of this pipe
static pthread_t parked[2];
static atomic_int parked_count;

static void* WaitForTheEnd(void* unused) {
  (void)unused;
  char c;
  while (read(ends[0], &c, 1) > 0) {
  }
  return NULL;
}

static void* Sleep(void* unused) {
  (void)unused;
  for (;;) pause();
  return NULL;
}

__attribute__((constructor)) static void Load(void) {
  real_create = (CreateFn)dlsym(RTLD_NEXT, "pthread_create");
  const char* mode = getenv("VEXLO_TEST_THREADS");
  if (mode == NULL || real_create == NULL) return;
  if (strcmp(mode, "extra") == 0) extra = 1;
  if (strcmp(mode, "refuse") == 0) refuse = 1;
  if (strcmp(mode, "end-two") != 0 || pipe(ends) != 0) return;
  int started = 0;
  for (int i = 0; i < 2; ++i) {
    if (real_create(&parked[started], NULL, WaitForTheEnd, NULL) == 0) ++started;
  }
  atomic_store(&parked_count, started);
}

int pthread_create(pthread_t* thread, const pthread_attr_t* attr, void* (*body)(void*),
                   void* arg) {
  if (refuse) return EAGAIN;
  const int count = atomic_exchange(&parked_count, 0);
  if (count > 0) {
    close(ends[1]);
    for (int i = 0; i < count; ++i) pthread_join(parked[i], NULL);
  }
  const int err = real_create(thread, attr, body, arg);
  if (err == 0 && extra) {
    pthread_attr_t detached;
    pthread_attr_init(&detached);
    pthread_attr_setdetachstate(&detached, PTHREAD_CREATE_DETACHED);
    pthread_t companion;
    real_create(&companion, &detached, Sleep, NULL);
    pthread_attr_destroy(&detached);
  }
  return err;
}
