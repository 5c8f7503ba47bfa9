// One logger: the destinations in their fixed order (error stream, log files), the flush
// thread, the common path of every record and the fatal path. The process has one, made by
// its first record (base/log/log.cpp); tests make their own with chosen options.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <source_location>
#include <string>
#include <thread>
#include <vector>

#include "base/log/internal/logsink/logsink.h"
#include "base/log/internal/logsink/sinks.h"
#include "base/thread/thread.h"

namespace vexlo::base::log::internal::logsink {

struct LoggerOptions {
  Identity identity;
  // Every record goes to the error stream as well (TEST_UNDECLARED_OUTPUTS_DIR is set).
  bool also_to_stderr = false;
  // The error stream's descriptor; -1 when the process has none.
  int stderr_fd = 2;
  // Flush the C standard output before writing to the error stream.
  bool flush_stdout_first = false;
  // Where log files are made; empty: the temporary directory.
  std::string dir;
  std::function<Clock::time_point()> clock;  // empty: the system clock
  // Start the flush thread. When none can be had, every record above INFO writes out the
  // files of its severity and above before the logging call returns.
  bool start_flusher = true;
  std::chrono::steady_clock::duration flush_interval = std::chrono::seconds(30);
};

// The options of the process's logger that the program's start decides:
// TEST_UNDECLARED_OUTPUTS_DIR, and the standard error stream when descriptor 2 is open (a
// file the program opens later could take that number). The identity is left empty.
LoggerOptions ProcessOptions();

// Whether a record is a verbose one, and whether it carries the stack of the logging call.
enum class Verbosity : bool { kNormal, kVerbose };
enum class StackTrace : bool { kWithout, kWith };

class Logger {
 public:
  explicit Logger(LoggerOptions options);
  // Stops and joins the flush thread; the files are closed unflushed.
  ~Logger();
  Logger(const Logger&) = delete;
  Logger& operator=(const Logger&) = delete;

  // The common path of every record: `depth` is the number of call levels between the
  // logging call and this function, used for the stack trace that StackTrace::kWith asks for. A
  // record that a destination fails to write starts the fatal path.
  [[gnu::noinline]] void Ctxlogf(const context::CallContext* ctx, int depth, Severity severity,
                                 Verbosity verbosity, StackTrace stack, std::source_location loc,
                                 fmt::string_view format, fmt::format_args args);

  // Writes out the files of `threshold` and above; with `sync`, commits them to disk.
  std::optional<Error> Flush(Severity threshold, bool sync) {
    return files_.Flush(threshold, sync);
  }

  FileSink& files() { return files_; }
  FlushQueue& queue() { return queue_; }

 private:
  std::optional<Error> Send(const Meta& m, fmt::string_view format, fmt::format_args args);
  [[gnu::noinline]] void OnSinkError(const Error& err, int depth);
  [[gnu::noinline]] [[noreturn]] void RunFatal(const Error& err, int depth);
  void FlushDaemon();

  LoggerOptions options_;
  FlushQueue queue_;
  std::unique_ptr<StderrSink> stderr_;
  FileSink files_;
  std::vector<Sink*> sinks_;

  std::mutex fatal_mu_;
  bool fatal_running_ = false;
  std::thread::id fatal_thread_;

  base::thread::Thread flusher_;
  // The flush thread was asked for and could not be started.
  bool flush_inline_ = false;
};

}  // namespace vexlo::base::log::internal::logsink
