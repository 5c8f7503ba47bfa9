// A stand-in for the calls that set up a posix_spawn, preloaded (LD_PRELOAD) into vexlo by the
// verify tests, that makes one of them fail as the system does when it has no memory for it.
// By VEXLO_TEST_SPAWN_FAIL, the name of the call that fails with ENOMEM:
// "posix_spawn_file_actions_init", "posix_spawn_file_actions_addopen",
// "posix_spawn_file_actions_adddup2", "posix_spawnattr_init", "posix_spawnattr_setsigdefault",
// "posix_spawnattr_setsigmask" or "posix_spawnattr_setflags". Nothing set changes nothing.
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <string.h>

// Whether the call `name` is the one to fail.
static int Fails(const char* name) {
  const char* v = getenv("VEXLO_TEST_SPAWN_FAIL");
  return v != NULL && strcmp(v, name) == 0;
}

// The C library's own `name`.
static void* Real(const char* name) { return dlsym(RTLD_NEXT, name); }

int posix_spawn_file_actions_init(posix_spawn_file_actions_t* actions) {
  if (Fails(__func__)) return ENOMEM;
  return ((int (*)(posix_spawn_file_actions_t*))Real(__func__))(actions);
}

int posix_spawn_file_actions_addopen(posix_spawn_file_actions_t* actions, int fd,
                                     const char* path, int flags, mode_t mode) {
  if (Fails(__func__)) return ENOMEM;
  return ((int (*)(posix_spawn_file_actions_t*, int, const char*, int, mode_t))Real(__func__))(
      actions, fd, path, flags, mode);
}

int posix_spawn_file_actions_adddup2(posix_spawn_file_actions_t* actions, int fd, int new_fd) {
  if (Fails(__func__)) return ENOMEM;
  return ((int (*)(posix_spawn_file_actions_t*, int, int))Real(__func__))(actions, fd, new_fd);
}

int posix_spawnattr_init(posix_spawnattr_t* attr) {
  if (Fails(__func__)) return ENOMEM;
  return ((int (*)(posix_spawnattr_t*))Real(__func__))(attr);
}

int posix_spawnattr_setsigdefault(posix_spawnattr_t* attr, const sigset_t* set) {
  if (Fails(__func__)) return ENOMEM;
  return ((int (*)(posix_spawnattr_t*, const sigset_t*))Real(__func__))(attr, set);
}

int posix_spawnattr_setsigmask(posix_spawnattr_t* attr, const sigset_t* set) {
  if (Fails(__func__)) return ENOMEM;
  return ((int (*)(posix_spawnattr_t*, const sigset_t*))Real(__func__))(attr, set);
}

int posix_spawnattr_setflags(posix_spawnattr_t* attr, short flags) {
  if (Fails(__func__)) return ENOMEM;
  return ((int (*)(posix_spawnattr_t*, short))Real(__func__))(attr, flags);
}
