// Temporary files: a new file under a name nobody has used (a random part in it), open for
// writing, removed when an interrupt or a crash (interrupt_cleanup.h) ends the process and
// when its owner goes out of scope, unless it was renamed into place or kept. The random parts
// of the names of all temporary files and directories are made here, by one generator per
// thread.
//
//   Result<TemporaryFile> tmp = TemporaryFile::Create({.before = dir + "/.f.tmp"}, 0600);
//   if (!tmp) return Fail(tmp.error());          // "open <the last name tried>: ..."
//   ... write to tmp->fd(), close it ...
//   if (Status st = tmp->Rename(target); !st) return st;   // else removed at the scope's end
//
// A file that is to have no name at all is made the same way and loses its name at once
// (Unlink): a signal in between removes it. A private temporary directory (TemporaryDir) is
// owned the same way; the files made in it go before it.
//
//   Result<TemporaryDir> dir = TemporaryDir::Create({.before = TempDir() + "/work"});
//   if (!dir) return Fail(dir.error());          // "mkdir <the last name tried>: ..."
//   Result<TemporaryFile> f = TemporaryFile::CreateNamed(dir->path() + "/report", 0600);
#pragma once

#include <fcntl.h>
#include <sys/types.h>

#include <cstdint>
#include <string>

#include "base/errors/errors.h"
#include "base/file/file.h"
#include "base/file/internal/interrupt_table.h"
#include "base/file/interrupt_cleanup.h"

namespace vexlo::base::file {

// How the random part of a name is written: six letters and digits ([A-Za-z0-9]{6}, as
// mkstemp fills in its "XXXXXX"), or a decimal number below 2^32.
enum class RandomPart { kAlnum6, kDecimal };

// A name with a random part: `before`, the random part, `after`. A name that exists is given
// up for one with another random part, up to `attempts` names in all.
struct RandomName {
  std::string before{};
  RandomPart random = RandomPart::kAlnum6;
  std::string after{};
  int attempts = 100;
};

// One temporary file, which this object owns: it closes the file and removes its name when it
// goes, unless the file was renamed (Rename), kept (Keep) or has lost its name (Unlink).
class TemporaryFile {
 public:
  // Creates a new file under a random name (O_CREAT | O_EXCL | O_CLOEXEC, so it never opens an
  // existing file; `mode` before the file-creation mask; `access` O_WRONLY or O_RDWR) and
  // enters it for removal on interrupt (interrupt_cleanup.h). Error: "open <name>: ..." (a
  // SystemError) for the last name tried, with EEXIST when every name tried exists; a failure
  // leaves no file and no entry.
  static Result<TemporaryFile> Create(const RandomName& name, mode_t mode, int access = O_WRONLY);
  // Creates the new file `path` itself, a name private already (in a TemporaryDir); otherwise
  // as Create. Error: "open <path>: ..." (a SystemError).
  static Result<TemporaryFile> CreateNamed(const std::string& path, mode_t mode,
                                           int access = O_WRONLY);

  TemporaryFile(TemporaryFile&& o) noexcept;
  TemporaryFile& operator=(TemporaryFile&& o) = delete;
  TemporaryFile(const TemporaryFile&) = delete;
  TemporaryFile& operator=(const TemporaryFile&) = delete;
  // Removes the name unless the file was renamed, kept or unlinked, then closes the file.
  ~TemporaryFile();

  Fd& fd() { return fd_; }
  const std::string& path() const { return path_; }

  // Renames the file to `to`, which is then no longer removed. Error: "rename <path> <to>:
  // ..." (a SystemError); the file stays ours to remove. A failure while a signal is ending the
  // process (its handler may have removed the file) waits for that end instead. Given an open
  // `report` window (interrupt_cleanup.h), the rename is its step: `to` is the window's until
  // it closes.
  Status Rename(const std::string& to, ReportWindow* report = nullptr);
  // As Rename, but never in place of an existing `to`: then the error is the SystemError
  // "rename <path> <to>: file exists" (EEXIST), `to` is left as it was and the file stays ours
  // to remove. Where the file system cannot rename so (EINVAL), the file is linked to `to` and
  // its name removed (a failed removal is the error "remove <path>: ...", with the file under
  // both names, the temporary one still ours to remove); where it has no links either (EPERM,
  // ENOSYS, EOPNOTSUPP), nothing is renamed: the error is "rename <path> <to>: the file system
  // can neither rename without replacing nor link" and the file stays ours to remove. `report`
  // as for Rename: an existing `to` that the rename refused is never the window's.
  Status RenameNoReplace(const std::string& to, ReportWindow* report = nullptr);
  // Leaves the file under its name: neither this object nor an interrupt removes it. Also for a
  // name that is no longer ours (another removed the file).
  void Keep();
  // Removes the name now; the file lives on through its descriptor. Error: "remove <path>:
  // ..." (a SystemError); the name then goes when this object goes. A failure while a signal
  // is ending the process waits for that end instead, as Rename's does.
  Status Unlink();

 private:
  TemporaryFile() = default;

  Fd fd_;
  std::string path_;
  internal::InterruptCleanup entry_;
  bool named_ = false;  // ours to remove
};

// One private temporary directory, which this object owns: it removes the directory when it
// goes, unless it was removed already (Remove). Only an empty directory goes, so the files in
// it go first (an interrupt, too, removes the files before the directories).
class TemporaryDir {
 public:
  // Makes a new directory under a random name (as mkdtemp does with RandomName's default),
  // mode 0700 before the file-creation mask, and enters it for removal on interrupt. Error:
  // "mkdir <name>: ..." (a SystemError) for the last name tried, with EEXIST when every name
  // tried exists; a failure leaves no directory and no entry.
  static Result<TemporaryDir> Create(const RandomName& name);

  TemporaryDir(TemporaryDir&& o) noexcept;
  TemporaryDir& operator=(TemporaryDir&& o) = delete;
  TemporaryDir(const TemporaryDir&) = delete;
  TemporaryDir& operator=(const TemporaryDir&) = delete;
  // Removes the directory unless it was removed already.
  ~TemporaryDir();

  const std::string& path() const { return path_; }

  // Removes the directory now, which must be empty. Error: "remove <path>: ..." (a
  // SystemError); the directory then goes when this object goes. A failure while a signal is
  // ending the process waits for that end instead, as TemporaryFile's do.
  Status Remove();

 private:
  TemporaryDir() = default;

  std::string path_;
  internal::InterruptCleanup entry_;
  bool made_ = false;  // ours to remove
};

// Tests only: this thread's generator of random parts starts again from `seed`, so that the
// names it gives repeat.
void SeedRandomNamesForTest(uint32_t seed);

}  // namespace vexlo::base::file
