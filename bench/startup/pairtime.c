// Paired start-up timer: runs command A and each reference command in turn, N rounds, and
// prints the median wall time of A (from spawn to exit, in milliseconds), then for each
// reference its median and A's over it:
//
//   pairtime N -- A args... -- B args... [-- C args...]     prints "a b a/b [c a/c]"
//
// Each run gets /dev/null for stdin, stdout and stderr. Rounds rotate which command goes
// first, so a slow moment of the machine falls on every side alike.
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
  enum { kMaxCommands = 3 };
  char **cmds[kMaxCommands];
  int k = 0;
  int n = argc > 2 && strcmp(argv[2], "--") == 0 ? atoi(argv[1]) : 0;
  for (int i = 2; n > 0 && i < argc; ++i) {
    if (strcmp(argv[i], "--") != 0) continue;
    argv[i] = NULL;
    if (k == kMaxCommands || i + 1 == argc || strcmp(argv[i + 1], "--") == 0) {
      k = 0;
      break;
    }
    cmds[k++] = argv + i + 1;
  }
  if (n < 1 || k < 2) {
    fprintf(stderr, "usage: pairtime N -- A args... -- B args... [-- C args...]\n");
    return 2;
  }
  double *t[kMaxCommands];
  for (int c = 0; c < k; ++c) {
    t[c] = calloc(n, sizeof *t[c]);
    RunOnceMs(cmds[c]);  // warms the page cache for each
  }
  for (int i = 0; i < n; ++i) {
    for (int j = 0; j < k; ++j) {
      int c = (i + j) % k;
      t[c][i] = RunOnceMs(cmds[c]);
    }
  }
  double ma = Median(t[0], n);
  printf("%.3f", ma);
  for (int c = 1; c < k; ++c) {
    double m = Median(t[c], n);
    printf(" %.3f %.2f", m, ma / m);
  }
  printf("\n");
  return 0;
}
