// Paired start-up timer: runs command A and command B alternately, N times each, and prints
// the median wall time of each (from spawn to exit, in milliseconds) and their ratio.
//
//   pairtime N -- A args... -- B args...
//
// Each run gets /dev/null for stdin, stdout and stderr. Pairs alternate which command goes
// first, so a slow moment of the machine falls on both sides alike.
#define _GNU_SOURCE
#include <fcntl.h>
#include <spawn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

extern char **environ;

static double RunOnceMs(char **argv) {
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
  struct timespec t0, t1;
  clock_gettime(CLOCK_MONOTONIC, &t0);
  pid_t pid;
  if (posix_spawn(&pid, argv[0], &fa, NULL, argv, environ) != 0) {
    fprintf(stderr, "pairtime: cannot run %s\n", argv[0]);
    exit(2);
  }
  int status;
  waitpid(pid, &status, 0);
  clock_gettime(CLOCK_MONOTONIC, &t1);
  posix_spawn_file_actions_destroy(&fa);
  if (WIFSIGNALED(status)) {
    fprintf(stderr, "pairtime: %s ended by signal %d\n", argv[0], WTERMSIG(status));
    exit(2);
  }
  return (t1.tv_sec - t0.tv_sec) * 1e3 + (t1.tv_nsec - t0.tv_nsec) / 1e6;
}

static int Compare(const void *a, const void *b) {
  double x = *(const double *)a, y = *(const double *)b;
  return (x > y) - (x < y);
}

static double Median(double *v, int n) {
  qsort(v, n, sizeof *v, Compare);
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

int main(int argc, char **argv) {
  if (argc < 5 || strcmp(argv[2], "--") != 0) {
    fprintf(stderr, "usage: pairtime N -- A args... -- B args...\n");
    return 2;
  }
  int n = atoi(argv[1]);
  char **a = argv + 3, **b = NULL;
  for (int i = 3; i < argc; ++i) {
    if (strcmp(argv[i], "--") == 0) {
      argv[i] = NULL;
      b = argv + i + 1;
      break;
    }
  }
  if (n < 1 || b == NULL || b[0] == NULL) {
    fprintf(stderr, "usage: pairtime N -- A args... -- B args...\n");
    return 2;
  }
  double *ta = calloc(n, sizeof *ta), *tb = calloc(n, sizeof *tb);
  RunOnceMs(a);  // warm the page cache for both
  RunOnceMs(b);
  for (int i = 0; i < n; ++i) {
    if (i % 2 == 0) {
      ta[i] = RunOnceMs(a);
      tb[i] = RunOnceMs(b);
    } else {
      tb[i] = RunOnceMs(b);
      ta[i] = RunOnceMs(a);
    }
  }
  double ma = Median(ta, n), mb = Median(tb, n);
  printf("%.3f %.3f %.2f\n", ma, mb, ma / mb);
  return 0;
}
