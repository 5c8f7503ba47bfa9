// Small file helpers for the settings files: reading a regular file whole, creating a
// directory with its parents, and replacing a file atomically with owner-only permissions.
// Error texts name the system call and the path the way the user reads them
// ("open /x: no such file or directory").
#pragma once

#include <string>
#include <string_view>
#include <sys/types.h>

#include "base/errors/errors.h"

namespace vexlo::cli {

// The content of the regular file at `path`. Something else (a directory, a FIFO, a
// device) is an error, never a wait. `not_found` is set when the path does not exist.
base::errors::Result<std::string> ReadRegularFile(const std::string& path,
                                                  bool* not_found = nullptr);

// True when `path` exists and is not a directory (symbolic links followed).
bool ExistsNotDir(const std::string& path);

// Creates `path` and its missing parents with `mode` (before the file-creation mask).
base::errors::Status MkdirAll(const std::string& path, mode_t mode);

// Writes `content` to a new file with mode 0600 in the directory of `path`, commits it to
// disk and renames it over `path`: readers see the old file or the new one, never a part,
// and the file never has a wider mode than 0600.
base::errors::Status WriteFileAtomic(const std::string& path, std::string_view content);

// The shortest path with the same meaning, lexically: repeated and trailing slashes, "."
// elements and ".." after a name are dropped; ".." stays at the start of a relative path
// and is dropped at the root. An empty path is ".".
std::string CleanPath(std::string_view path);

// The text of an errno value as a sentence fragment ("no such file or directory").
std::string ErrnoText(int err);

}  // namespace vexlo::cli
