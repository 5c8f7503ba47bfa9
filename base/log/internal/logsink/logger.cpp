#include "base/log/internal/logsink/logger.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "base/file/file.h"
#include "base/file/interrupt_cleanup.h"
#include "base/thread/thread.h"

namespace vexlo::base::log::internal::logsink {
namespace {

// Writes `text` to `fd`, when there is one; a failure is not reported: this is the last
// word of a process that could not log.
void WriteFd(int fd, std::string_view text) {
  if (fd >= 0) (void)file::WriteAll(fd, text, "/dev/stderr");
}

}  // namespace

LoggerOptions ProcessOptions() {
  LoggerOptions o;
  o.also_to_stderr = std::getenv("TEST_UNDECLARED_OUTPUTS_DIR") != nullptr;
  o.stderr_fd = ::fcntl(STDERR_FILENO, F_GETFD) != -1 ? STDERR_FILENO : -1;
  o.flush_stdout_first = true;
  return o;
}

Logger::Logger(LoggerOptions options)
    : options_(std::move(options)),
      files_(FileSink::Options{options_.identity, options_.dir, options_.clock, &queue_}) {
  if (options_.stderr_fd >= 0) {
    stderr_ = std::make_unique<StderrSink>(options_.stderr_fd, options_.also_to_stderr,
                                           options_.flush_stdout_first);
    sinks_.push_back(stderr_.get());
  }
  sinks_.push_back(&files_);
  if (options_.start_flusher) {
    Result<base::thread::Thread> flusher = base::thread::Start([this] { FlushDaemon(); });
    // Without a thread to flush, each record's flush request is done by the record's thread.
    flush_inline_ = !flusher;
    if (flusher) flusher_ = *std::move(flusher);
  }
}

Logger::~Logger() {
  queue_.Stop();
  if (flusher_.joinable()) flusher_.join();
}

void Logger::FlushDaemon() {
  auto next_tick = std::chrono::steady_clock::now() + options_.flush_interval;
  while (!queue_.stopped()) {
    std::optional<Severity> request = queue_.WaitUntil(next_tick);
    if (queue_.stopped()) return;
    if (request) {
      files_.Flush(*request, true);
      continue;
    }
    if (std::chrono::steady_clock::now() < next_tick) continue;
    files_.Flush(Severity::kInfo, true);
    next_tick += options_.flush_interval;
    if (const auto now = std::chrono::steady_clock::now(); next_tick <= now)
      next_tick = now + options_.flush_interval;
  }
}

std::optional<Error> Logger::Send(const Meta& m, fmt::string_view format, fmt::format_args args) {
  return Printf(sinks_, m, format, args);
}

void Logger::Ctxlogf(const context::CallContext* ctx, int depth, Severity severity,
                     Verbosity verbosity, StackTrace stack, std::source_location loc,
                     fmt::string_view format, fmt::format_args args) {
  Meta m;
  m.Context = ctx;
  m.Time = options_.clock ? options_.clock() : Clock::now();
  m.File = loc.file_name() != nullptr && loc.file_name()[0] != '\0' ? loc.file_name() : "???";
  m.Line = loc.line() > 0 ? static_cast<int>(loc.line()) : 1;
  m.Depth = depth;
  m.Severity = severity;
  m.Verbose = verbosity == Verbosity::kVerbose;
  m.Thread = options_.identity.pid;
  // Leave out this function's frame and the `depth` levels above it.
  if (stack == StackTrace::kWith) m.Stack = stackdump::Caller(1 + depth);
  if (auto err = Send(m, format, args)) OnSinkError(*err, depth);
  if (flush_inline_) {
    if (std::optional<Severity> request = queue_.Take()) files_.Flush(*request, true);
  }
}

void Logger::OnSinkError(const Error& err, int depth) {
  {
    std::unique_lock lock(fatal_mu_);
    if (fatal_running_) {
      // A record of the fatal path itself failed: carry on with the fatal path.
      if (fatal_thread_ == std::this_thread::get_id()) return;
      // Any other thread waits for the fatal path to end the process.
      lock.unlock();
      for (;;) std::this_thread::sleep_for(std::chrono::hours(1));
    }
    fatal_running_ = true;
    fatal_thread_ = std::this_thread::get_id();
  }
  RunFatal(err, depth);
}

void Logger::RunFatal(const Error& err, int depth) {
  const std::source_location here = std::source_location::current();
  Meta m;
  m.Time = options_.clock ? options_.clock() : Clock::now();
  m.File = here.file_name();
  m.Line = static_cast<int>(here.line());
  m.Severity = Severity::kFatal;
  m.Thread = options_.identity.pid;
  // Start at the code that logged: leave out this function, OnSinkError, Ctxlogf and the
  // levels between Ctxlogf and the logging call.
  m.Stack = stackdump::Caller(3 + depth);
  const std::string text = err.message();
  Send(m, "log: exiting because of error writing previous log to sinks: {}",
       fmt::make_format_args(text));
  Flush(Severity::kInfo, true);

  // Ending the process by an abort signal would give it the status of that signal, not 2;
  // the logger reports that it does not send one, as on a system that refuses it.
  const std::string refusal = "abort signal not sent: the process exits with status 2";
  Ctxlogf(nullptr, 0, Severity::kError, Verbosity::kNormal, StackTrace::kWithout,
          std::source_location::current(), "abortProcess returned unexpectedly: {}",
          fmt::make_format_args(refusal));
  Flush(Severity::kInfo, true);

  WriteFd(stderr_ ? stderr_->fd() : -1, stackdump::AllThreads());
  std::fflush(stdout);
  // Unless a signal is ending the process: then that signal ends it.
  file::ExitProcess(2);
}

}  // namespace vexlo::base::log::internal::logsink
