// The record model of the diagnostic logger: severities, the metadata of one record, the
// destination interface, the line format, and sending one record to a list of destinations.
// Only base/log uses this; everybody else logs through base/log/log.h.
//
// A record's line: severity letter, mmdd, hh:mm:ss.uuuuuu (local time), the process id
// right-aligned in seven columns, the source file's base name and line, "] ", the message; cut
// to 14,999 bytes and ended by a line feed unless its last byte already is one.
#pragma once

#include <fmt/format.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/errors/errors.h"
#include "base/log/internal/stackdump/stackdump.h"

namespace vexlo::base::context {
class CallContext;
}

namespace vexlo::base::log::internal::logsink {

enum class Severity : uint8_t { kInfo = 0, kWarning = 1, kError = 2, kFatal = 3 };
inline constexpr int kNumSeverities = 4;

std::string_view SeverityName(Severity s);  // "INFO", "WARNING", "ERROR", "FATAL"
char SeverityLetter(Severity s);            // I, W, E, F

// The longest line, its final line feed excluded; longer lines are cut to it.
inline constexpr size_t kMaxLineBytes = 14999;

// The metadata of one record.
struct Meta {
  const context::CallContext* Context = nullptr;  // no caller passes one; nothing reads it
  std::chrono::system_clock::time_point Time;     // when the record was made
  std::string_view File = "???";                  // source file of the logging call
  int Line = 1;                                   // its line
  int Depth = 0;  // call levels between the call and the common path
  logsink::Severity Severity = logsink::Severity::kInfo;
  bool Verbose = false;
  int64_t Thread = 0;  // the process id
  std::optional<stackdump::Stack> Stack;
};

// What a destination reports for one record: the bytes it took and its first error.
struct Emitted {
  size_t n = 0;
  std::optional<Error> err;
};

// A destination of records.
class Sink {
 public:
  virtual ~Sink() = default;
  // Whether the record described by `m` goes to this destination.
  virtual bool Enabled(const Meta& m) const = 0;
  // Writes the record's finished line.
  virtual Emitted Emit(const Meta& m, std::string_view line) = 0;
};

// Appends the finished line of a record with this metadata and message to `out`.
void AppendLine(const Meta& m, std::string_view message, std::string& out);
std::string FormatLine(const Meta& m, std::string_view message);

// Sends one record to the destinations, in list order. The message is formatted only when a
// destination takes the record (or it is FATAL); a stack trace in `m` is added after a blank
// line. Returns the first error that a destination reported.
std::optional<Error> Printf(std::span<Sink* const> sinks, const Meta& m, fmt::string_view format,
                            fmt::format_args args);

}  // namespace vexlo::base::log::internal::logsink
