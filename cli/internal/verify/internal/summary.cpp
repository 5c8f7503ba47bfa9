#include "cli/internal/verify/internal/summary.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstdint>

namespace vexlo::cli::verify::internal {
namespace {

size_t Runes(std::string_view s) {
  size_t n = 0;
  for (unsigned char c : s) n += (c & 0xC0) != 0x80;
  return n;
}

}  // namespace

std::chrono::milliseconds RoundToMillis(std::chrono::nanoseconds d) {
  const int64_t m = 1'000'000;
  int64_t ns = d.count();
  const bool negative = ns < 0;
  if (negative) ns = -ns;
  const int64_t r = ns % m;
  ns = r + r < m ? ns - r : ns + (m - r);
  return std::chrono::milliseconds((negative ? -ns : ns) / m);
}

std::string FormatDuration(std::chrono::milliseconds d) {
  int64_t ms = d.count();
  if (ms == 0) return "0s";
  std::string sign;
  if (ms < 0) {
    sign = "-";
    ms = -ms;
  }
  if (ms < 1000) return fmt::format("{}{}ms", sign, ms);
  const int64_t hours = ms / 3'600'000;
  const int64_t minutes = ms / 60'000 % 60;
  const int64_t seconds = ms / 1000 % 60;
  const int64_t frac = ms % 1000;
  std::string out = sign;
  if (hours > 0) out += fmt::format("{}h", hours);
  if (hours > 0 || minutes > 0) out += fmt::format("{}m", minutes);
  out += std::to_string(seconds);
  if (frac > 0) {
    std::string digits = fmt::format("{:03}", frac);
    while (digits.back() == '0') digits.pop_back();
    out += "." + digits;
  }
  return out + "s";
}

std::string TrimErr(std::string_view text) {
  std::string out(text);
  std::replace(out.begin(), out.end(), '\n', ' ');
  if (out.size() > 120) out = out.substr(0, 120) + "...";
  return out;
}

std::string FormatSummary(const std::vector<ProbeResult>& results) {
  std::vector<std::vector<std::string>> rows = {
      {"RESULT", "KIND", "ENDPOINT", "LATENCY", "DETAIL"}};
  for (const ProbeResult& r : results) {
    std::string kind = r.p->kind;
    while (!kind.empty() && kind.back() == ' ') kind.pop_back();
    while (!kind.empty() && kind.front() == ' ') kind.erase(kind.begin());
    const char* verdict = !r.err ? "PASS" : (r.p->advisory ? "WARN" : "FAIL");
    rows.push_back({verdict, kind, r.p->addr, FormatDuration(RoundToMillis(r.elapsed)),
                    r.err ? TrimErr(r.err->message()) : ""});
  }
  // Every column but the last is as wide as its widest cell and two blanks.
  std::vector<size_t> widths(rows.front().size() - 1, 0);
  for (const auto& row : rows) {
    for (size_t c = 0; c < widths.size(); ++c) widths[c] = std::max(widths[c], Runes(row[c]));
  }
  std::string out;
  for (const auto& row : rows) {
    for (size_t c = 0; c < widths.size(); ++c) {
      out += row[c];
      out.append(widths[c] + 2 - Runes(row[c]), ' ');
    }
    out += row.back();
    out += '\n';
  }
  return out;
}

Status PrintSummary(base::io::Streams& out, const std::vector<ProbeResult>& results) {
  return out.Out(FormatSummary(results));
}

}  // namespace vexlo::cli::verify::internal
