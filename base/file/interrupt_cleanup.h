// What SIGINT, SIGTERM, SIGHUP or SIGQUIT would leave behind when it ends the process is put
// right first: the temporary files and directories of this module (temporary_file.h), written
// and then renamed into place (downloads in progress, the atomic writes of base/file) or copied
// into place (localblob), which would otherwise stay behind under their temporary names with
// whatever they hold, and a terminal whose echo is off while a secret is typed (EchoOff), which
// would leave the user's shell without echo. Each is entered in a table, prepared outside the
// handler, as it is made, and taken out when its owner has renamed, kept or removed it. And
// what a thread has put in place is reported before the end: the line of a file renamed into
// place goes out with it (ReportWindow).
//
// On the first of those signals the handler waits for creations under way to be entered, then
// for the reports under way to go out (half a second at most: a standard output that nobody
// reads must not hold the end), puts the terminal's mode back, removes every entered file,
// then every entered directory (only an empty one goes), and ends the process by the same
// signal with its default action, so the parent sees the status it expects (a shell shows
// 128 + the signal number).
// The handler is put in place once, at the first entry or window, for every signal whose
// action is then the default: a signal that is ignored then (nohup, a background job) stays
// ignored, and one with a handler of its own keeps it. The handler only reads a table
// prepared beforehand and calls tcsetattr, unlink, rmdir, clock_gettime, nanosleep, pause,
// sigaction and raise, all safe in a signal handler.
//
// Once a signal is ending the process, that signal is what ends it: the other threads go on
// meanwhile, and one that meets the ending (a creation, an EchoOff or a ReportWindow started
// then, a temporary file the handler removed under it) waits for the end instead of reporting
// a failure (AwaitInterruptEnd), and the process's normal end waits for it too (ExitProcess).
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
//   and closed after the report, so that a signal in between lets the report out. The window
//   holds nothing that may wait long but the report's own write: the handler gives it half a
//   second at most.
// - The handler reads only what was prepared outside it (the table, the terminal's saved
//   mode) and calls only what is safe in a signal handler (the calls listed above); another
//   kind of thing to put right gets a place prepared beforehand, as the terminal has.
// - The process ends through ExitProcess, never exit() or a return from main, so that an end
//   and a signal at the same moment do not race.
#pragma once

#include <signal.h>

#include <cstddef>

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
// second at most: a line that cannot go out (a standard output nobody reads) does not hold
// the end. One thread opens and closes a window; one window at a time on a thread.
//
//   ReportWindow report;
//   report.Open();
//   if (Status st = tmp.Rename(to); !st) return st;   // nothing in place: no need to wait
//   (void)streams.Outf("{} download complete\n", hash);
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
  // Closes the window; nothing when it is not open.
  void Close();

 private:
  bool open_ = false;
  sigset_t old_mask_{};  // this thread's signal mask before Open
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
