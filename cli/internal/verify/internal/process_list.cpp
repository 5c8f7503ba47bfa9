#include "cli/internal/verify/internal/process_list.h"

#include <dirent.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <memory>
#include <optional>
#include <utility>

#include "base/file/file.h"
#include "base/text/strutils/strutils.h"
#include "cli/internal/verify/internal/csv.h"
#include "cli/internal/verify/internal/process.h"
#include "cli/internal/verify/internal/system.h"

namespace vexlo::cli::verify::internal {

namespace {

using base::context::CallContext;
using base::text::Trim;

// A decimal integer with an optional sign, nothing else.
std::optional<int64_t> ParseDecimal(std::string_view s) {
  if (s.starts_with('+')) s.remove_prefix(1);
  if (s.empty() || s.starts_with('+')) return std::nullopt;
  int64_t v = 0;
  const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return v;
}

}  // namespace

Result<std::vector<Process>> ParseProcessList(std::string_view csv) {
  auto records = ReadCSV(csv);
  if (!records) return Fail(Errorf("parse tasklist csv: {}", W(records.error())));
  std::vector<Process> out;
  for (const CSVRecord& r : *records) {
    if (r.size() < 2) continue;
    auto pid = ParseDecimal(Trim(r[1]));
    if (!pid) continue;
    out.push_back(Process{*pid, std::string(Trim(r[0]))});
  }
  return out;
}

Result<std::vector<Process>> TasklistProcesses(const CallContext& ctx) {
  auto out = RunProgram(ctx, "tasklist", {"/fo", "csv", "/nh"});
  if (!out) return Fail(Errorf("tasklist: {}", W(out.error())));
  return ParseProcessList(*out);
}

Result<std::vector<Process>> ReadProcesses(const std::string& proc_dir) {
  using base::file::NewSystemError;
  std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(proc_dir.c_str()), ::closedir);
  if (!dir) return Fail(NewSystemError("open", proc_dir, errno));
  std::vector<Process> out;
  for (;;) {
    errno = 0;
    const dirent* entry = ::readdir(dir.get());
    if (entry == nullptr) {
      if (errno != 0) return Fail(NewSystemError("readdirent", proc_dir, errno));
      break;
    }
    const std::string_view name = entry->d_name;
    const bool digits = !name.empty() && std::all_of(name.begin(), name.end(),
                                                     [](char c) { return c >= '0' && c <= '9'; });
    const auto pid = digits ? ParseDecimal(name) : std::nullopt;
    if (!pid) continue;
    const std::string comm_path =
        base::file::JoinPath(base::file::JoinPath(proc_dir, name), "comm");
    auto fd = base::file::OpenForReading(comm_path);
    if (!fd) continue;  // the process has ended
    auto comm = base::file::ReadAll(fd->get(), comm_path);
    if (!comm) continue;
    if (comm->ends_with('\n')) comm->pop_back();
    out.push_back(Process{*pid, *std::move(comm)});
  }
  std::sort(out.begin(), out.end(),
            [](const Process& a, const Process& b) { return a.pid < b.pid; });
  return out;
}

Result<std::vector<Process>> ListProcesses(const CallContext& ctx) {
  if constexpr (kCheckedOS == "windows") {
    return TasklistProcesses(ctx);
  } else {
    return ReadProcesses("/proc");
  }
}

}  // namespace vexlo::cli::verify::internal
