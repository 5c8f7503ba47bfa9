// Diagnostic logging: leveled records, one line each, for the people who debug a run. They
// go to log files in the temporary directory (one per severity, holding that severity and
// above) and, for ERROR and above, to standard error as well; with the environment variable
// TEST_UNDECLARED_OUTPUTS_DIR set, every record also goes to standard error. Records are
// never part of a command's results. The logger needs no set-up: the first record makes it.
//
//   log::Warningf("retrying upload of {}: {}", Quote(path), err);
//   log::Errorf("upload of {} failed: {}", Quote(path), err);
//
// Formats are {fmt} formats, checked at compile time; the record names the file and line of
// the call. A background thread writes the files out every 30 seconds, and a record of
// WARNING or above asks it, without waiting, to write out the files of its severity and up.
// The entry point calls Flush() once at the normal end of main, so that the last records
// reach their files. When a record cannot be written, the process ends with status 2.
#pragma once

#include <fmt/core.h>

#include <source_location>
#include <type_traits>

#include "base/log/internal/logsink/logsink.h"
#include "base/text/format_at.h"

namespace vexlo::base::log {

using Severity = internal::logsink::Severity;

// A compile-time checked format together with the place of the logging call.
using text::FormatAt;

namespace internal {
void Logf(Severity severity, std::source_location loc, fmt::string_view format,
          fmt::format_args args);
}  // namespace internal

template <typename... A>
void Warningf(FormatAt<std::type_identity_t<A>...> f, A&&... args) {
  internal::Logf(Severity::kWarning, f.loc, fmt::string_view(f.format),
                 fmt::make_format_args(args...));
}

template <typename... A>
void Errorf(FormatAt<std::type_identity_t<A>...> f, A&&... args) {
  internal::Logf(Severity::kError, f.loc, fmt::string_view(f.format),
                 fmt::make_format_args(args...));
}

// Writes the buffered records out to their files once, without committing them to disk.
// The entry point calls it at the normal end of main.
void Flush();

}  // namespace vexlo::base::log
