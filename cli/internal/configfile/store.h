// The layered configuration store under Settings. A key's value comes from the first source
// that has it: a value the program set, the key's flag when given on the command line, a
// non-empty environment variable PREFIX_KEY, the configuration file, then the flag's default.
// Values keep the type of their source (a flag's type, text from the environment, the file
// format's types) and are converted when read.
//
//   ConfigStore store("VEXLO");
//   store.BindFlag("parallel", flags.Lookup("parallel"));
//   store.SetFile(*ParseConfig("yaml", text));
//   int64_t n = store.GetInt("parallel");
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "cli/framework/flags.h"

namespace vexlo::cli::configfile {

// A configuration value as its source gave it; std::monostate is "no value".
using ConfigValue =
    std::variant<std::monostate, bool, int64_t, double, std::string, std::vector<std::string>>;
// Keys in lower case, sorted.
using ConfigMap = std::map<std::string, ConfigValue, std::less<>>;

// Conversions when a value is read. Text reads as a boolean only in the forms "1", "t", "T",
// "TRUE", "true", "True" (and the false ones), anything else is false; as an integer with an
// optional sign and base prefix and an optional trailing ".0…", anything else is 0; a
// fraction is cut to its whole part. Booleans read as text are "true"/"false", numbers in
// decimal, lists as empty text.
std::string ValueToString(const ConfigValue& v);
bool ValueToBool(const ConfigValue& v);
int64_t ValueToInt(const ConfigValue& v);

class ConfigStore {
 public:
  explicit ConfigStore(std::string env_prefix);

  // Binds `key` to a flag; the flag must outlive the store.
  void BindFlag(std::string key, const framework::Flag* flag);
  // A value set by the program; it outranks every other source.
  void SetOverride(std::string key, ConfigValue value);
  // The configuration file's values (keys in lower case).
  void SetFile(ConfigMap values);

  // The environment variable that gives `key` ("VEXLO_AUTH_TOKEN" for "auth_token").
  std::string EnvName(std::string_view key) const;

  // The value from a source that sets the key (the flag's default does not), if any.
  std::optional<ConfigValue> Lookup(std::string_view key) const;
  bool IsSet(std::string_view key) const { return Lookup(key).has_value(); }
  // The effective value, the flag's default included; std::monostate when there is none.
  ConfigValue Get(std::string_view key) const;

  std::string GetString(std::string_view key) const { return ValueToString(Get(key)); }
  bool GetBool(std::string_view key) const { return ValueToBool(Get(key)); }
  int64_t GetInt(std::string_view key) const { return ValueToInt(Get(key)); }

 private:
  std::string prefix_;
  std::map<std::string, const framework::Flag*, std::less<>> flags_;
  ConfigMap overrides_;
  ConfigMap file_;
};

}  // namespace vexlo::cli::configfile
