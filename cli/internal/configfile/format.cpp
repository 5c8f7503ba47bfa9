/*
 * Holds the text helpers that the format readers and writers share, and the table that ties each
 * format name to one reader and one writer. ParseConfig and EncodeConfig look the name up there
 * and call the function found, so both refuse an unknown name with the same error before touching
 * the content or values. Nothing here keeps state between calls.
 */
#include "cli/internal/configfile/format.h"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>

#include "base/text/strutils/strutils.h"
#include "cli/internal/configfile/internal/formats.h"

namespace vexlo::cli::configfile::internal {

using base::text::Lower;

// Only the new key is lower-cased; the prefix is kept as given, so nested callers pass one already
// built here. "server" and "Port" give "server.port", and an empty prefix adds no leading dot.
std::string Join(std::string_view prefix, std::string_view key) {
  return prefix.empty() ? Lower(key) : std::string(prefix) + "." + Lower(key);
}

bool IsDigits(std::string_view s, int base) {
  if (s.empty()) return false;
  for (char c : s) {
    // Letters map to 10 to 15, so 'a' fails in base 10 but passes in base 16. The 99 makes other
    // characters fail in either base.
    const int d = std::isdigit(static_cast<unsigned char>(c))    ? c - '0'
                  : std::isxdigit(static_cast<unsigned char>(c)) ? std::tolower(c) - 'a' + 10
                                                                 : 99;
    if (d >= base) return false;
  }
  return true;
}

// Reads exactly the first `digits` characters and ignores what follows: "00e9xyz" with 4 gives
// 233. Checking them first means from_chars cannot stop early on a bad character.
std::optional<uint32_t> HexPrefix(std::string_view s, size_t digits) {
  if (s.size() < digits || !IsDigits(s.substr(0, digits), 16)) return std::nullopt;
  uint32_t n = 0;
  std::from_chars(s.data(), s.data() + digits, n, 16);
  return n;
}

// The views point into `content`, which must outlive them. "a\r\n\nb\n" gives "a", "" and "b":
// blank lines are kept, but a final newline adds no empty line.
std::vector<std::string_view> SplitLines(std::string_view content) {
  std::vector<std::string_view> lines;
  while (!content.empty()) {
    size_t nl = content.find('\n');
    std::string_view line = content.substr(0, nl);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    if (nl == std::string_view::npos) break;
    content.remove_prefix(nl + 1);
  }
  return lines;
}

std::string DoubleText(double d) {
  if (std::isnan(d)) return ".nan";
  if (std::isinf(d)) return d < 0 ? "-.inf" : ".inf";
  return fmt::format("{}", d);
}

std::string DoubleQuoted(std::string_view s) {
  std::string out = "\"";
  while (!s.empty()) {
    size_t n;
    const char32_t r = base::text::DecodeRune(s, n);
    const unsigned char c = static_cast<unsigned char>(s[0]);
    // The length tells a malformed byte from a real U+FFFD, which takes three bytes in UTF-8 and
    // is copied unchanged below.
    if (r == base::text::kRuneError && n == 1) {
      out += fmt::format("\\x{:02X}", c);
    } else if (r == '"') {
      out += "\\\"";
    } else if (r == '\\') {
      out += "\\\\";
    } else if (r == '\n') {
      out += "\\n";
    } else if (r == '\r') {
      out += "\\r";
    } else if (r == '\t') {
      out += "\\t";
    } else if (r < 0x20 || r == 0x7F) {
      out += fmt::format("\\u{:04x}", static_cast<unsigned>(r));
    } else {
      out.append(s.substr(0, n));
    }
    s.remove_prefix(n);
  }
  return out + "\"";
}

// A list is joined with bare commas, and an empty one gives empty text. Doubles skip DoubleText,
// so NaN is "nan" here, not ".nan".
std::string PlainText(const ConfigValue& v) {
  if (auto items = std::get_if<std::vector<std::string>>(&v)) {
    std::string out;
    for (size_t i = 0; i < items->size(); ++i) out += (i ? "," : "") + (*items)[i];
    return out;
  }
  if (auto d = std::get_if<double>(&v)) return fmt::format("{}", *d);
  return ValueToString(v);
}

}  // namespace vexlo::cli::configfile::internal

namespace vexlo::cli::configfile {

using namespace internal;

// TOML and HCL share their written form.
constexpr std::array<ConfigFormat, 12> kFormats = {{
    {"json", ParseJSON, EncodeJSON},
    {"toml", ParseTOML, EncodeTOML},
    {"yaml", ParseYAML, EncodeYAML},
    {"yml", ParseYAML, EncodeYAML},
    {"properties", ParseProperties, EncodeProperties},
    {"props", ParseProperties, EncodeProperties},
    {"prop", ParseProperties, EncodeProperties},
    {"hcl", ParseHCL, EncodeTOML},
    {"tfvars", ParseHCL, EncodeTOML},
    {"dotenv", ParseDotenv, EncodeDotenv},
    {"env", ParseDotenv, EncodeDotenv},
    {"ini", ParseINI, EncodeINI},
}};

// The match is exact, so "JSON" finds nothing. The pointer refers to the static table and stays
// valid; callers must check for null.
const ConfigFormat* FindConfigFormat(std::string_view type) {
  auto it = std::ranges::find(kFormats, type, &ConfigFormat::name);
  return it == kFormats.end() ? nullptr : &*it;
}

bool IsConfigType(std::string_view type) { return FindConfigFormat(type) != nullptr; }

Error UnsupportedConfigType(std::string_view type) {
  return Errorf("Unsupported Config Type {}", Quote(type));
}

Result<ConfigMap> ParseConfig(std::string_view type, std::string_view content) {
  const ConfigFormat* format = FindConfigFormat(type);
  if (format == nullptr) return Fail(UnsupportedConfigType(type));
  return format->read(content);
}

Result<std::string> EncodeConfig(std::string_view type, const ConfigMap& values) {
  const ConfigFormat* format = FindConfigFormat(type);
  if (format == nullptr) return Fail(UnsupportedConfigType(type));
  return format->write(values);
}

}  // namespace vexlo::cli::configfile
