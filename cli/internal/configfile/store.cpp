/*
 * Finds the value of a configuration key among several sources and converts it to the type the
 * caller asks for. Lookup stops at the first source that sets the key, and Get falls back to the
 * bound flag's default. Keys are lowered when flags and overrides are stored and again when read,
 * but a file's map is taken as it is, so its keys must already be in lower case. Flags and the
 * environment are consulted at each lookup, so later changes to them are seen.
 */
#include "cli/internal/configfile/store.h"

#include <fmt/format.h>

#include <cctype>
#include <cmath>
#include <cstdlib>
#include <limits>

#include "base/text/strutils/strutils.h"
#include "cli/framework/parse.h"

namespace vexlo::cli::configfile {
namespace {

using base::text::Lower;

// A flag's text converted to a value of the flag's type.
ConfigValue FromFlagText(const framework::Flag& f, const std::string& text) {
  const std::string type = f.value->Type();
  if (type == "bool") return framework::ParseBool(text).value_or(false);
  if (type == "int") return framework::ParseInt(text).value_or(0);
  if (type == "strings") {
    std::vector<std::string> items;
    // The list text carries one enclosing character at each end, which is cut off: "[a,b]" becomes
    // "a,b" and then the items "a" and "b". "[]" leaves nothing, so the loop is skipped and the
    // list is empty.
    std::string inner = text.size() >= 2 ? text.substr(1, text.size() - 2) : "";
    size_t start = 0;
    while (!inner.empty()) {
      size_t comma = inner.find(',', start);
      items.push_back(inner.substr(start, comma - start));
      if (comma == std::string::npos) break;
      start = comma + 1;
    }
    return items;
  }
  return text;
}

std::string DoubleText(double d) {
  // Whole numbers are written without a point or exponent, so 4.0 gives "4"; from 1e21 up, the
  // general form gives "1e+21".
  if (std::isfinite(d) && d == std::trunc(d) && std::fabs(d) < 1e21) {
    return fmt::format("{:.0f}", d);
  }
  return fmt::format("{}", d);
}

}  // namespace

std::string ValueToString(const ConfigValue& v) {
  struct Visitor {
    std::string operator()(std::monostate) const { return ""; }
    std::string operator()(bool b) const { return b ? "true" : "false"; }
    std::string operator()(int64_t i) const { return std::to_string(i); }
    std::string operator()(double d) const { return DoubleText(d); }
    std::string operator()(const std::string& s) const { return s; }
    std::string operator()(const std::vector<std::string>&) const { return ""; }
  };
  return std::visit(Visitor{}, v);
}

bool ValueToBool(const ConfigValue& v) {
  struct Visitor {
    bool operator()(std::monostate) const { return false; }
    bool operator()(bool b) const { return b; }
    bool operator()(int64_t i) const { return i != 0; }
    bool operator()(double d) const { return d != 0; }
    bool operator()(const std::string& s) const { return framework::ParseBool(s).value_or(false); }
    bool operator()(const std::vector<std::string>&) const { return false; }
  };
  return std::visit(Visitor{}, v);
}

int64_t ValueToInt(const ConfigValue& v) {
  struct Visitor {
    int64_t operator()(std::monostate) const { return 0; }
    int64_t operator()(bool b) const { return b ? 1 : 0; }
    int64_t operator()(int64_t i) const { return i; }
    int64_t operator()(double d) const {
      // Converting a double outside the range of int64_t is undefined behaviour, so values near
      // the limit of about 9.22e18 and beyond give 0, as do infinities and NaN.
      if (!std::isfinite(d) || std::fabs(d) >= 9.2e18) return 0;
      return static_cast<int64_t>(d);
    }
    int64_t operator()(const std::string& s) const {
      // "4.0", "4.000" read as 4: a point followed only by zeros is dropped.
      std::string_view t = s;
      // "4.5" keeps its fraction, so ParseInt refuses it and the result is 0, while the double 4.5
      // is cut to 4.
      if (size_t dot = t.rfind('.'); dot != std::string_view::npos && dot + 1 < t.size() &&
                                     t.find_first_not_of('0', dot + 1) == std::string_view::npos) {
        t = t.substr(0, dot);
      }
      return framework::ParseInt(t).value_or(0);
    }
    int64_t operator()(const std::vector<std::string>&) const { return 0; }
  };
  return std::visit(Visitor{}, v);
}

ConfigStore::ConfigStore(std::string env_prefix) : prefix_(std::move(env_prefix)) {}

void ConfigStore::BindFlag(std::string key, const framework::Flag* flag) {
  flags_[Lower(key)] = flag;
}

void ConfigStore::SetOverride(std::string key, ConfigValue value) {
  overrides_[Lower(key)] = std::move(value);
}

// Replaces the whole file layer; values from an earlier call are not merged in.
void ConfigStore::SetFile(ConfigMap values) { file_ = std::move(values); }

std::string ConfigStore::EnvName(std::string_view key) const {
  return prefix_ + "_" + base::text::Upper(key);
}

std::optional<ConfigValue> ConfigStore::Lookup(std::string_view key_in) const {
  const std::string key = Lower(key_in);
  if (auto it = overrides_.find(key); it != overrides_.end()) return it->second;
  // What counts is that the flag was given, not what it holds: a flag set to empty text still
  // hides the environment and the file.
  if (auto it = flags_.find(key); it != flags_.end() && it->second->changed) {
    return FromFlagText(*it->second, it->second->value->String());
  }
  if (const char* env = std::getenv(EnvName(key).c_str()); env && *env) {
    return std::string(env);
  }
  if (auto it = file_.find(key); it != file_.end()) return it->second;
  return std::nullopt;
}

ConfigValue ConfigStore::Get(std::string_view key) const {
  if (auto v = Lookup(key)) return *v;
  if (auto it = flags_.find(Lower(key)); it != flags_.end()) {
    return FromFlagText(*it->second, it->second->default_text);
  }
  return std::monostate{};
}

}  // namespace vexlo::cli::configfile
