// What SIGINT, SIGTERM, SIGHUP or SIGQUIT (the interrupts) or SIGABRT, SIGSEGV, SIGBUS, SIGILL
// or SIGFPE (the crashes: a fault, an abort, or the same sent by kill) would leave behind when
// it ends the process is put right first: the temporary files and directories of this module
// (temporary_file.h), written and then renamed into place (downloads in progress, the atomic
// writes of base/file) or copied into place (localblob), which would otherwise stay behind
// under their temporary names with whatever they hold, and a terminal whose echo is off while
// a secret is typed (EchoOff), which would leave the user's shell without echo. Each is
// entered in a table, prepared outside the handler, as it is made, and taken out when its
// owner has renamed, kept or removed it. And what a thread has put in place is reported before
// the end: the line of a file renamed into place goes out with it (ReportWindow), or, when the
// line cannot go out in time, the file goes too, so that what stands in place is what was
// reported.
//
// On the first of those signals the handler waits for creations and renames under way to be
// entered, then for the reports under way to go out (half a second at most after an
// interrupt: a standard output that nobody reads must not hold the end), puts the terminal's
// mode back, removes what the windows still open put in place, every entered file, then every
// entered directory (only an empty one goes), and ends the process by the same signal with its
// default action, so the parent sees the status it expects (a shell shows 128 + the signal
// number) and a crash leaves its core file where the system keeps one.
// A crash is the faulting thread's own, which may hold a lock or be half-way through anything:
// its handler waits a tenth of a second at most for each of those steps and then goes on, runs
// with every signal blocked (a fault of its own ends the process by the default action at
// once), and raises the signal again to take effect as the handler returns. The windows and
// the interrupt handler hold the crash signals off too, so that one sent by kill goes to
// another thread; a fault on a thread inside a window ends the process by the default action,
// with nothing put right: what a window runs (a system call, the line's write) is no place
// for one. A stack overflow of a thread without an alternate signal stack, ours among them,
// ends the process the same way: no handler can run on it.
// The handlers are put in place once, at the first entry or window, for every signal whose
// action is then the default: a signal that is ignored then (nohup, a background job) stays
// ignored, and one with a handler of its own (a sanitizer's) keeps it. The handlers only read
// a table prepared beforehand and call tcsetattr, unlink, rmdir, clock_gettime, nanosleep,
// pause, sigaction and raise, all safe in a signal handler.
//
// Once a signal is ending the process, that signal is what ends it: the other threads go on
// meanwhile, and one that meets the ending (a creation, an EchoOff or a ReportWindow started
// then, a temporary file the handler removed under it, a crash of its own) waits for the end
// instead of reporting a failure (AwaitInterruptEnd), and the process's normal end waits for it
// too (ExitProcess).
//
// The rules, for whoever adds a call that makes what a signal must not leave behind:
// - A file or directory that is to be renamed, copied or removed later is made by
//   TemporaryFile or TemporaryDir (or, inside this module, MakeRemovedOnInterrupt), never by
//   a bare open(O_CREAT) or mkdir: its entry is made with it, with no moment between the two
//   at which a signal would end the process and leave it behind.
// - The maker given to MakeRemovedOnInterrupt runs inside the creation window: the signals
//   are blocked on its thread, and a handler on another thread spins until the window
//   closes. So a maker is one system call that makes the name (open, mkdir) and nothing that
//   allocates, takes a lock or may block for long: a maker that waits (on a lock, on a hung
//   mount) holds Ctrl-C as long as it waits.
// - An entry goes as soon as the name is no longer its owner's to remove: renamed, kept or
//   removed (TemporaryFile and TemporaryDir see to it).
// - A call on an entered name that fails (rename, link, unlink, rmdir) may have failed because
//   the handler removed the name: call AwaitInterruptEnd before reporting the failure, so that
//   nothing is reported that only the ending caused (TemporaryFile and TemporaryDir do).
// - What a thread puts in place for good and then reports (an object renamed to its name and
//   its "download complete" line) is done inside a ReportWindow, opened just before the step
//   and closed after the report, so that a signal in between lets the report out. The step
//   goes through the window (a TemporaryFile rename given it), and so does the line (Report):
//   a handler that stops waiting removes what the window put in place. The window holds
//   nothing that may wait long but the report's own write: the handler gives it half a
//   second at most. Nor anything that may fault: the crash signals are blocked in it.
// - The handler reads only what was prepared outside it (the table, the terminal's saved
//   mode) and calls only what is safe in a signal handler (the calls listed above); another
//   kind of thing to put right gets a place prepared beforehand, as the terminal has.
// - The process ends through ExitProcess, never exit() or a return from main, so that an end
//   and a signal at the same moment do not race.
#pragma once

#include <signal.h>

#include <cstddef>
#include <functional>
#include <string>

#include "base/file/internal/interrupt_table.h"

namespace vexlo::base::file {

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

// From a step that puts a result in place for good to the line that reports it: while the
// window is open, a signal that comes lets the line out before it ends the process, so that
// whatever stands in place has its line. The signals are blocked on this thread meanwhile,
// and the handler, on another thread, waits for every open window to close, for half a
// second at most (a tenth for a crash): a line that cannot go out (a standard output nobody
// reads) does not hold the end. When the handler stops waiting, what a window still open has
// put in place was not reported, and goes with the temporary files: the handler removes it.
// So the window must know what it put there: the step is done through it (Place, or a rename
// of TemporaryFile given the window), and the line goes out through Report. What no check can
// close: a line whose write the reader takes up in the very moment the handler gives up on
// its window goes out, and its file goes all the same. One thread opens and closes a window;
// one window at a time on a thread, and one result put in place in it.
//
//   ReportWindow report;
//   report.Open();
//   if (Status st = tmp.RenameNoReplace(to, &report); !st) return st;  // nothing in place
//   report.Report([&] { (void)streams.Outf("{} download complete\n", hash); });
//   report.Close();                                    // or when `report` goes
class ReportWindow {
 public:
  ReportWindow() = default;
  ~ReportWindow() { Close(); }
  ReportWindow(const ReportWindow&) = delete;
  ReportWindow& operator=(const ReportWindow&) = delete;

  // Opens the window; nothing when it is open already. When the process is already ending by
  // one of the signals, waits for that end instead: nothing is put in place after it.
  void Open();
  // Runs `place` (one system call that puts `to` in place for good: a rename or a link; 0 or
  // -1 with errno set) as the window's step: while it runs, a handler waits for it; once it
  // has succeeded, `to` is the window's, to be removed by a handler that gives up on the window
  // before it closes. Only what this call put there is entered, never a file that stood at `to`
  // before (a failed step enters nothing). When a handler has given up already, puts nothing
  // in place and waits for the end. -1 with ENOMEM or EMFILE when `to` cannot be entered. A
  // window that is not open only runs `place`.
  int Place(const std::string& to, const std::function<int()>& place);
  // Writes the line of what the window put in place with `write`; when a handler has given up
  // on the open windows (and so removes what this one put in place), waits for the end
  // instead, so that no line goes out for a result that is gone.
  void Report(const std::function<void()>& write);
  // Closes the window; nothing when it is not open. What it put in place stays for good.
  void Close();

 private:
  bool open_ = false;
  sigset_t old_mask_{};                      // this thread's signal mask before Open
  internal::InterruptSlot* slot_ = nullptr;  // what the window put in place, once it has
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
