// Machinery of the configuration file formats (configfile/format.h): one reader and one writer
// per format family, each in a file of its own (internal/<family>.cpp), and the text helpers
// they share. Only configfile/format.cpp calls these.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/errors/errors.h"
#include "base/text/strutils/strutils.h"
#include "cli/internal/configfile/store.h"

namespace vexlo::cli::configfile::internal {

// How deeply tables and lists may nest in a file that our own code walks: deeper is refused
// as a malformed file is, never followed down the stack.
inline constexpr int kMaxNesting = 512;

// ---- shared text helpers ----

using base::text::Lower;
using base::text::Trim;
// "prefix.key" with the key lower-cased; the key alone without a prefix.
std::string Join(std::string_view prefix, std::string_view key);
// True when `s` is a non-empty run of digits of `base` (up to 16).
bool IsDigits(std::string_view s, int base);
// The number written as exactly `digits` hex digits (up to 8) at the start of `s`, if they are
// there: the code of a \uXXXX or \xNN escape.
std::optional<uint32_t> HexPrefix(std::string_view s, size_t digits);
// The lines of `content`, one carriage return before a line end dropped.
std::vector<std::string_view> SplitLines(std::string_view content);
// A float as YAML and the flat formats write it (".nan", ".inf", "-.inf", else the shortest form).
std::string DoubleText(double d);
// A double-quoted text with escapes for '"', '\' and control characters, and invalid UTF-8
// bytes as \xNN: the quoted form of YAML, TOML and the flat formats. (JSON writes its texts
// with base::text::AppendHTMLSafeJSONString.)
std::string DoubleQuoted(std::string_view s);
// A value as the flat formats write it: list items joined by ",".
std::string PlainText(const ConfigValue& v);

// The YAML core schema's scalar forms (HCL reads its numbers the same way).
bool IsYAMLFloat(std::string_view s);
bool IsYAMLInt(std::string_view s);
bool IsYAMLBool(std::string_view s, bool include_old_forms);
bool IsYAMLNull(std::string_view s);

// ---- the families: reading flattens to dotted, lower-cased keys; writing lists keys sorted ----

Result<ConfigMap> ParseYAML(std::string_view content);
std::string EncodeYAML(const ConfigMap& values);

Result<ConfigMap> ParseJSON(std::string_view content);
std::string EncodeJSON(const ConfigMap& values);

Result<ConfigMap> ParseTOML(std::string_view content);
// TOML and HCL share their written form.
std::string EncodeTOML(const ConfigMap& values);

Result<ConfigMap> ParseHCL(std::string_view content);

Result<ConfigMap> ParseProperties(std::string_view content);
std::string EncodeProperties(const ConfigMap& values);
Result<ConfigMap> ParseDotenv(std::string_view content);
std::string EncodeDotenv(const ConfigMap& values);
Result<ConfigMap> ParseINI(std::string_view content);
std::string EncodeINI(const ConfigMap& values);

}  // namespace vexlo::cli::configfile::internal
