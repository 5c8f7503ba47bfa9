/*
 * Builds a record's finished line and hands it to the destinations that want it. Printf asks the
 * sinks first, formats the message once, lets AppendLine put the prefix in front, and passes the
 * same line to each taker. Message and line live in per-thread buffers, so a sink must copy what
 * it keeps, and its Emit must not call Printf on the same thread while it still reads the line.
 */
#include "base/log/internal/logsink/logsink.h"

#include <time.h>

namespace vexlo::base::log::internal::logsink {

std::string_view SeverityName(Severity s) {
  static constexpr std::string_view kNames[] = {"INFO", "WARNING", "ERROR", "FATAL"};
  return kNames[static_cast<int>(s)];
}

char SeverityLetter(Severity s) { return "IWEF"[static_cast<int>(s)]; }

void AppendLine(const Meta& m, std::string_view message, std::string& out) {
  const size_t start = out.size();
  const auto since_epoch = m.Time.time_since_epoch();
  // Rounding down, not toward zero, keeps the microseconds in 0..999999 before the epoch too:
  // -0.25 s gives second -1 and 750000 microseconds.
  const time_t secs =
      static_cast<time_t>(std::chrono::floor<std::chrono::seconds>(since_epoch).count());
  const auto micros = std::chrono::duration_cast<std::chrono::microseconds>(
                          since_epoch - std::chrono::floor<std::chrono::seconds>(since_epoch))
                          .count();
  struct tm t {};
  localtime_r(&secs, &t);
  std::string_view file = m.File.empty() ? std::string_view("???") : m.File;
  if (size_t slash = file.rfind('/'); slash != std::string_view::npos)
    file.remove_prefix(slash + 1);
  fmt::format_to(std::back_inserter(out), "{}{:02}{:02} {:02}:{:02}:{:02}.{:06} {:>7} {}:{}] ",
                 SeverityLetter(m.Severity), t.tm_mon + 1, t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec,
                 micros, m.Thread, file, m.Line);
  out.append(message);
  // The size counts from `start`, so text already in `out` neither shortens the line nor gets cut.
  if (out.size() - start > kMaxLineBytes) out.resize(start + kMaxLineBytes);
  if (out.back() != '\n') out.push_back('\n');
}

std::string FormatLine(const Meta& m, std::string_view message) {
  std::string out;
  AppendLine(m, message, out);
  return out;
}

std::optional<Error> Printf(std::span<Sink* const> sinks, const Meta& m, fmt::string_view format,
                            fmt::format_args args) {
  uint64_t taking = 0;  // bit i: destination i takes the record
  for (size_t i = 0; i < sinks.size() && i < 64; ++i) {
    if (sinks[i]->Enabled(m)) taking |= uint64_t{1} << i;
  }
  if (taking == 0 && m.Severity != Severity::kFatal) return std::nullopt;

  // One reusable buffer per thread for the message and one for the line.
  thread_local std::string message;
  thread_local std::string line;
  message.clear();
  line.clear();
  try {
    fmt::vformat_to(std::back_inserter(message), format, args);
  } catch (const fmt::format_error& e) {
    // A bad format must not lose the record: the half-built message is replaced by the raw format
    // text and the reason.
    message = fmt::format("{} (bad log format: {})", std::string_view(format.data(), format.size()),
                          e.what());
  }
  if (m.Stack) {
    message += "\n\n";
    message += m.Stack->text;
    message += "\n";
  }
  AppendLine(m, message, line);

  std::optional<Error> first;
  for (size_t i = 0; i < sinks.size() && i < 64; ++i) {
    if ((taking & (uint64_t{1} << i)) == 0) continue;
    Emitted e = sinks[i]->Emit(m, line);
    // A failing sink does not stop the loop; later sinks still get the line.
    if (e.err && !first) first = e.err;
  }
  return first;
}

}  // namespace vexlo::base::log::internal::logsink
