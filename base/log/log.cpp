#include "base/log/log.h"

#include <atomic>
#include <utility>

#include "base/log/internal/logsink/logger.h"

namespace vexlo::base::log {
namespace {

using internal::logsink::Logger;
using internal::logsink::LoggerOptions;

// What the logger takes from the program's start, read before main: the error stream as it
// is then, and the environment.
const LoggerOptions& OptionsAtStart() {
  static const LoggerOptions options = internal::logsink::ProcessOptions();
  return options;
}
[[maybe_unused]] const bool kStartSeen = (OptionsAtStart(), true);

// Set once the process's logger exists.
std::atomic<Logger*> g_logger{nullptr};

// The process's logger, made by the first record: most runs log nothing, and need neither
// the identity lookup (host and user name) nor the flush thread. It is never destroyed: its
// flush thread runs until the process ends, and records may still arrive while static
// objects are being destroyed.
Logger& ProcessLogger() {
  static Logger* const logger = [] {
    LoggerOptions options = OptionsAtStart();
    options.identity = internal::logsink::ProcessIdentity();
    auto* made = new Logger(std::move(options));
    g_logger.store(made, std::memory_order_release);
    return made;
  }();
  return *logger;
}

}  // namespace

namespace internal {

[[gnu::noinline]] void Logf(Severity severity, std::source_location loc, fmt::string_view format,
                            fmt::format_args args) {
  // One level (this function) lies between the logging call and the common path.
  ProcessLogger().Ctxlogf(nullptr, 1, severity, internal::logsink::Verbosity::kNormal,
                          internal::logsink::StackTrace::kWithout, loc, format, args);
}

}  // namespace internal

void Flush() {
  // Without a logger there is no record to write out.
  if (Logger* logger = g_logger.load(std::memory_order_acquire))
    logger->Flush(Severity::kInfo, false);
}

}  // namespace vexlo::base::log
