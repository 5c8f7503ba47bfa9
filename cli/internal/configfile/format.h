// Configuration file formats: reading a file's content into flat keys, and writing keys back
// in a named format. The formats are JSON, TOML, YAML (yaml, yml), Java properties
// (properties, props, prop), flat HCL (hcl, tfvars), dotenv (dotenv, env) and INI.
//
// Reading flattens nested tables into dotted keys ("server.port") and lower-cases keys, so
// that keys match without regard to case. Writing lists keys sorted by name.
//
//   auto values = ParseConfig("yaml", text);       // ConfigMap or the parser's error
//   auto text = EncodeConfig("json", values);      // "{\n  \"key\": \"value\"\n}"
#pragma once

#include <array>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/errors/errors.h"
#include "cli/internal/configfile/store.h"

namespace vexlo::cli::configfile {

// One format name: how a file of that type is read and how values are written in it.
struct ConfigFormat {
  std::string_view name;
  Result<ConfigMap> (*read)(std::string_view content);
  std::string (*write)(const ConfigMap& values);
};

// Every format name, in the order in which the configuration directory is searched.
extern const std::array<ConfigFormat, 12> kFormats;

// The format named `type`, or null.
const ConfigFormat* FindConfigFormat(std::string_view type);
bool IsConfigType(std::string_view type);

// The error for a name outside kFormats: "Unsupported Config Type \"xml\"".
Error UnsupportedConfigType(std::string_view type);

// Parses `content` in format `type`. A parse failure's message is the parser's reason.
Result<ConfigMap> ParseConfig(std::string_view type, std::string_view content);

// Writes `values` in format `type`, keys sorted.
Result<std::string> EncodeConfig(std::string_view type, const ConfigMap& values);

// YAML of the given keys in the given order, one "key: value" line each: texts plain unless
// they would read back as something else or need quoting (then double-quoted), booleans and
// numbers bare.
std::string EncodeYAMLLines(const std::vector<std::pair<std::string, ConfigValue>>& entries);

// The YAML form of one text: plain when it reads back as the same text, else double-quoted
// ("4", "true", "007" and the empty text are quoted).
std::string YAMLString(std::string_view s);

}  // namespace vexlo::cli::configfile
