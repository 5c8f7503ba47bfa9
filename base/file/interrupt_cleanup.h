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
// Anything else a maker makes is entered the same way (MakeRemovedOnInterrupt): a file under a
// random name, a private temporary directory holding such files (both in temporary_file.h);
// the handler removes a directory after the files, when it is empty.
//
// The handler also puts back the mode of a terminal whose echo is off while a secret is typed
// (EchoOff), so that the user's shell does not go on without echo.
//
// On the first of those signals the handler waits for creations under way to be entered, puts
// the terminal's mode back, removes every entered file, then every entered directory (only an
// empty one goes), and ends the process by the same signal with its default action, so the
// parent sees the status it expects (a shell shows 128 + the signal number).
// The handler is put in place once, at the first entry, for every signal whose action is then
// the default: a signal that is ignored then (nohup, a background job) stays ignored, and one
// with a handler of its own keeps it. The handler only reads a table prepared beforehand and
// calls tcsetattr, unlink, rmdir, nanosleep, pause, sigaction and raise, all safe in a signal
// handler.
//
// Once a signal is ending the process, that signal is what ends it: the other threads go on
// meanwhile, and one that meets the ending (a creation or an EchoOff started then, a temporary
// file the handler removed under it) waits for the end instead of reporting a failure
// (AwaitInterruptEnd), and the process's normal end waits for it too (ExitProcess).
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <functional>
#include <string>
#include <utility>

namespace vexlo::base::file {

struct InterruptSlot;

// What a maker makes: a file or a directory (removed after the files).
enum class Made { kFile, kDir };

// One entry of the table of files to remove; empty until a creation below fills it.
class InterruptCleanup {
 public:
  InterruptCleanup() = default;
  ~InterruptCleanup() { Forget(); }
  InterruptCleanup(InterruptCleanup&& o) noexcept : slot_(std::exchange(o.slot_, nullptr)) {}
  InterruptCleanup& operator=(InterruptCleanup&& o) noexcept {
    if (this != &o) {
      Forget();
      slot_ = std::exchange(o.slot_, nullptr);
    }
    return *this;
  }

  // Takes the file out of the table. Call it once the file is renamed or removed.
  void Forget();

 private:
  friend int MakeRemovedOnInterrupt(const std::string& path, Made kind,
                                    const std::function<int(const char*)>& make,
                                    InterruptCleanup& entry);
  InterruptSlot* slot_ = nullptr;
};

// Makes `path` with `make` (given the table's own copy of the path; it returns a descriptor,
// 0, or -1 with errno set) and enters it in the table as `kind` before any of the three
// signals can end the process in between. Returns what `make` returned, or -1 with errno set;
// a failure leaves no entry. When the process is already ending by one of them, makes nothing
// and waits for the end.
int MakeRemovedOnInterrupt(const std::string& path, Made kind,
                           const std::function<int(const char*)>& make, InterruptCleanup& entry);

// Creates `path` for writing (O_CREAT | O_EXCL | O_CLOEXEC, so it never opens an existing
// file) and enters it in the table as MakeRemovedOnInterrupt does. Returns the descriptor, or
// -1 with errno set.
int CreateRemovedOnInterrupt(const std::string& path, mode_t mode, InterruptCleanup& entry);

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
  // with errno set and nothing changed, when `fd` is no terminal, its mode cannot be set or
  // another EchoOff is started (EBUSY). When the process is ending by one of the signals,
  // changes nothing and waits for the end.
  bool Start(int fd);
  // Puts the terminal's earlier mode back; nothing when echo was not turned off here.
  void Restore();

 private:
  int fd_ = -1;
};

// When one of the signals is ending the process, waits for that end and never returns; else
// returns at once. A thread that failed where the handler may be at work (a temporary file
// gone from under it) calls it before it reports the failure: what the ending did is no
// failure of its own.
void AwaitInterruptEnd();

// Ends the process with `status` (std::_Exit), unless one of the signals is already ending it:
// then the signal ends it, with every entered file removed. A signal that comes after this
// call finds the process ending and leaves it to this exit.
[[noreturn]] void ExitProcess(int status);

// The files in the table now, for tests.
size_t InterruptCleanupEntries();

}  // namespace vexlo::base::file
