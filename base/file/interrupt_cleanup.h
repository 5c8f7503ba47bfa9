// Files that are removed when SIGINT, SIGTERM or SIGHUP ends the process: temporary files
// that are written and then renamed into place (downloads in progress, the atomic writes of
// base/file) or copied into place (localblob), which would otherwise stay behind under their
// temporary names, with whatever they hold.
//
//   InterruptCleanup entry;
//   int fd = CreateRemovedOnInterrupt(path, 0600, entry);   // O_CREAT | O_EXCL
//   ... write, close, rename ...
//   entry.Forget();   // renamed or removed: no longer ours to remove
//
// A file under a name nobody has used, one with a random part, is made the same way
// (CreateNewRemovedOnInterrupt), and so is a private temporary directory holding such files
// (MakeDirRemovedOnInterrupt); the handler removes the directory after the files, when it is
// empty. A file that is to have no name at all is made the same way and unlinked at once
// (MakeTempRemovedOnInterrupt, then unlink and Forget): a signal in between removes it. The
// random parts of all these names are made here, by one generator per thread.
//
// The handler also puts back the mode of a terminal whose echo is off while a secret is typed
// (EchoOff), so that the user's shell does not go on without echo.
//
// On the first of those signals the handler waits for creations under way to be entered, puts
// the terminal's mode back, removes every entered file, then every entered directory (only an
// empty one goes), and ends the process by the same signal with its default action, so the
// parent sees the status it expects (a shell shows 128 + the signal number).
// A signal that is ignored when a file is created (nohup, a background job) stays ignored,
// and one with a handler of its own keeps it. The handler only reads a table prepared beforehand
// and calls tcsetattr, unlink, rmdir, nanosleep, pause, sigaction and raise, all safe in a
// signal handler.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <string>

namespace vexlo::base::file {

struct InterruptSlot;
struct RandomName;

// One entry of the table of files to remove; empty until CreateRemovedOnInterrupt fills it.
class InterruptCleanup {
 public:
  InterruptCleanup() = default;
  ~InterruptCleanup() { Forget(); }
  InterruptCleanup(const InterruptCleanup&) = delete;
  InterruptCleanup& operator=(const InterruptCleanup&) = delete;

  // Takes the file out of the table. Call it once the file is renamed or removed.
  void Forget();

 private:
  friend int CreateRemovedOnInterrupt(const std::string& path, mode_t mode,
                                      InterruptCleanup& entry);
  friend int CreateNewRemovedOnInterrupt(const RandomName& name, mode_t mode, std::string& path,
                                         InterruptCleanup& entry);
  friend bool MakeDirRemovedOnInterrupt(std::string& pattern, InterruptCleanup& entry);
  friend int MakeTempRemovedOnInterrupt(std::string& pattern, InterruptCleanup& entry);
  InterruptSlot* slot_ = nullptr;
};

// Creates `path` for writing (O_CREAT | O_EXCL | O_CLOEXEC, so it never opens an existing
// file) and enters it in the table before any of the three signals can end the process in
// between. Returns the descriptor, or -1 with errno set (EINTR when the process is already
// ending by one of them).
int CreateRemovedOnInterrupt(const std::string& path, mode_t mode, InterruptCleanup& entry);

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

// Creates a new file for writing under a random name (O_CREAT | O_EXCL | O_CLOEXEC, so it never
// opens an existing file; `mode` before the file-creation mask) and enters it in the table as
// CreateRemovedOnInterrupt does. Returns the descriptor, with `path` the file's name, or -1
// with errno set (EEXIST when every name tried exists) and `path` the last name tried; a
// failure leaves no file and no entry.
//
//   std::string path;
//   int fd = CreateNewRemovedOnInterrupt({.before = dir + "/.f.tmp"}, 0600, path, entry);
int CreateNewRemovedOnInterrupt(const RandomName& name, mode_t mode, std::string& path,
                                InterruptCleanup& entry);

// Makes a new directory, mode 0700 before the file-creation mask, from `pattern`, whose last
// six characters are "XXXXXX" (as mkdtemp; a random kAlnum6 part takes their place, tried as
// RandomName's default), and enters it in the table the same way. On success `pattern` holds
// its name; on failure returns false with errno set (EINVAL for a pattern without "XXXXXX")
// and `pattern` as it was.
bool MakeDirRemovedOnInterrupt(std::string& pattern, InterruptCleanup& entry);

// Makes a new file from `pattern` as MakeDirRemovedOnInterrupt makes a directory, open for
// reading and writing as mkstemp makes it (mode 0600, O_CLOEXEC), and enters it in the table
// the same way. On success `pattern` holds its name; on failure returns -1 with errno set and
// `pattern` as it was.
int MakeTempRemovedOnInterrupt(std::string& pattern, InterruptCleanup& entry);

// Tests only: this thread's generator of random parts starts again from `seed`, so that the
// names it gives repeat.
void SeedRandomNamesForTest(uint32_t seed);

// Echo off on a terminal while a secret is typed, as passwd and ssh read one: the terminal's
// earlier mode comes back when the object goes or Restore is called, and when one of the
// signals ends the process first. One terminal at a time.
//
//   EchoOff echo_off;
//   const bool quiet = echo_off.Start(STDIN_FILENO);   // false: not a terminal; read as it is
//   ... read the line ...
//   echo_off.Restore();
class EchoOff {
 public:
  EchoOff() = default;
  ~EchoOff() { Restore(); }
  EchoOff(const EchoOff&) = delete;
  EchoOff& operator=(const EchoOff&) = delete;

  // Turns off the echo of typed characters (and of line ends) on the terminal `fd`. False,
  // with errno set and nothing changed, when `fd` is no terminal, its mode cannot be set,
  // another EchoOff is started (EBUSY) or the process is ending by one of the signals.
  bool Start(int fd);
  // Puts the terminal's earlier mode back; nothing when echo was not turned off here.
  void Restore();

 private:
  int fd_ = -1;
};

// The files in the table now, for tests.
size_t InterruptCleanupEntries();

}  // namespace vexlo::base::file
