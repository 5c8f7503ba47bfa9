#include "base/log/log.h"

#include "base/log/internal/logsink/logger.h"

namespace vexlo::base::log {
namespace {

using internal::logsink::Logger;

// The process's logger. It is never destroyed: its flush thread runs until the process ends,
// and records may still arrive while static objects are being destroyed.
Logger& ProcessLogger() {
  static Logger* const logger = new Logger(internal::logsink::ProcessOptions());
  return *logger;
}

// Start the logger, and with it the flush thread, before main.
[[maybe_unused]] const bool kStarted = (ProcessLogger(), true);

}  // namespace

namespace internal {

[[gnu::noinline]] void Logf(Severity severity, std::source_location loc, fmt::string_view format,
                            fmt::format_args args) {
  // One level (this function) lies between the logging call and the common path.
  ProcessLogger().Ctxlogf(nullptr, 1, severity, false, false, loc, format, args);
}

}  // namespace internal

void Flush() { ProcessLogger().Flush(Severity::kInfo, false); }

}  // namespace vexlo::base::log
