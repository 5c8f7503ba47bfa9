// A slow disk for the download benchmark: loaded with LD_PRELOAD, it holds every write(2) to
// a regular file back so that all of them together go at SLOW_WRITE_MIB_PER_S MiB a second
// (unset or 0: at full speed). Writes to pipes, sockets and terminals are left alone.
//
//   cc -O2 -shared -fPIC -o slow_write.so slow_write.c
//   LD_PRELOAD=$PWD/slow_write.so SLOW_WRITE_MIB_PER_S=128 vexlo objects download ...
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <pthread.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

static ssize_t (*next_write)(int, const void *, size_t);
static double bytes_per_second;
static pthread_mutex_t mu = PTHREAD_MUTEX_INITIALIZER;
static double disk_free_at;  // under mu: when the writes so far are done, in seconds

static double Now(void) {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return (double)t.tv_sec + (double)t.tv_nsec / 1e9;
}

__attribute__((constructor)) static void Init(void) {
  next_write = (ssize_t(*)(int, const void *, size_t))dlsym(RTLD_NEXT, "write");
  const char *rate = getenv("SLOW_WRITE_MIB_PER_S");
  bytes_per_second = rate ? atof(rate) * 1024 * 1024 : 0;
}

ssize_t write(int fd, const void *buf, size_t n) {
  const int saved_errno = errno;
  struct stat st;
  if (bytes_per_second > 0 && fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
    // Each write waits until the writes before it, at the rate, would be done, then its own.
    pthread_mutex_lock(&mu);
    const double now = Now();
    if (disk_free_at < now) disk_free_at = now;
    disk_free_at += (double)n / bytes_per_second;
    const double wait = disk_free_at - now;
    pthread_mutex_unlock(&mu);
    struct timespec d = {(time_t)wait, (long)((wait - (double)(time_t)wait) * 1e9)};
    while (nanosleep(&d, &d) != 0 && errno == EINTR) {
    }
  }
  errno = saved_errno;
  return next_write(fd, buf, n);
}
