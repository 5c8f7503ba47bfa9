// The YAML family (yaml, yml): reading through yaml-cpp, writing in our own exact form.
#include <yaml-cpp/yaml.h>

#include <cctype>
#include <cmath>
#include <cstdlib>

#include "base/text/strutils/strutils.h"
#include "cli/framework/parse.h"
#include "cli/internal/configfile/format.h"
#include "cli/internal/configfile/internal/formats.h"

namespace vexlo::cli::configfile::internal {

// A YAML float in the forms the core schema knows.
bool IsYAMLFloat(std::string_view s) {
  if (!s.empty() && (s[0] == '-' || s[0] == '+')) s.remove_prefix(1);
  static constexpr std::string_view kSpecial[] = {".inf", ".Inf", ".INF", ".nan", ".NaN", ".NAN"};
  for (auto k : kSpecial) {
    if (s == k) return true;
  }
  // Digits on both sides of the point count together, so "5." and ".5" pass and a lone "." fails.
  size_t i = 0, digits = 0;
  while (i < s.size() && std::isdigit(static_cast<unsigned char>(s[i]))) ++i, ++digits;
  if (i < s.size() && s[i] == '.') {
    ++i;
    while (i < s.size() && std::isdigit(static_cast<unsigned char>(s[i]))) ++i, ++digits;
  }
  if (digits == 0) return false;
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    if (i < s.size() && (s[i] == '-' || s[i] == '+')) ++i;
    if (i == s.size()) return false;
    while (i < s.size() && std::isdigit(static_cast<unsigned char>(s[i]))) ++i;
  }
  return i == s.size();
}

// An integer in the forms YAML readers take: decimal (leading zeros too), 0x, 0o, 0b.
bool IsYAMLInt(std::string_view s) {
  if (!s.empty() && (s[0] == '-' || s[0] == '+')) s.remove_prefix(1);
  if (s.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) return IsDigits(s.substr(2), 16);
  if (s.size() > 2 && s[0] == '0' && (s[1] == 'o' || s[1] == 'O')) return IsDigits(s.substr(2), 8);
  if (s.size() > 2 && s[0] == '0' && (s[1] == 'b' || s[1] == 'B')) return IsDigits(s.substr(2), 2);
  return IsDigits(s, 10);
}

// With `include_old_forms` the words yes, no, on, off, y and n count too. ResolveYAMLPlain leaves
// them out, so a plain yes is read as text; YAMLString puts them in, so the text "yes" is written
// quoted.
bool IsYAMLBool(std::string_view s, bool include_old_forms) {
  static constexpr std::string_view kCore[] = {"true", "True", "TRUE", "false", "False", "FALSE"};
  static constexpr std::string_view kOld[] = {"y",  "Y",  "yes", "Yes", "YES", "n",   "N",   "no",
                                              "No", "NO", "on",  "On",  "ON",  "off", "Off", "OFF"};
  for (auto k : kCore) {
    if (s == k) return true;
  }
  if (include_old_forms) {
    for (auto k : kOld) {
      if (s == k) return true;
    }
  }
  return false;
}

bool IsYAMLNull(std::string_view s) {
  return s.empty() || s == "~" || s == "null" || s == "Null" || s == "NULL";
}

namespace {

// The value of a plain YAML scalar.
ConfigValue ResolveYAMLPlain(const std::string& s) {
  if (IsYAMLBool(s, false)) return s[0] == 't' || s[0] == 'T';
  if (IsYAMLInt(s)) {
    std::string_view t = s;
    bool decimal = true;
    std::string_view digits = t;
    if (!digits.empty() && (digits[0] == '-' || digits[0] == '+')) digits.remove_prefix(1);
    if (digits.size() > 2 && digits[0] == '0' &&
        std::isalpha(static_cast<unsigned char>(digits[1]))) {
      decimal = false;
    }
    if (decimal) {
      // Leading zeros are decimal here, not octal.
      std::string normalized(t.substr(0, t.size() - digits.size()));
      // ParseInt reads a leading 0 as a base prefix, so the zeros go and the sign stays: "-010"
      // becomes "-10" and gives -10, not -8. All zeros, such as "000", become "0".
      size_t nz = digits.find_first_not_of('0');
      normalized += nz == std::string_view::npos ? "0" : std::string(digits.substr(nz));
      if (auto v = framework::ParseInt(normalized)) return *v;
      // A decimal too large for int64_t becomes a double, at the cost of its low digits.
      return std::strtod(s.c_str(), nullptr);
    }
    if (auto v = framework::ParseInt(s)) return *v;
  }
  if (IsYAMLFloat(s)) {
    std::string t = s;
    std::string_view body = t;
    if (!body.empty() && (body[0] == '-' || body[0] == '+')) body.remove_prefix(1);
    // IsYAMLFloat has passed, so a leading point has at least one character after it and body[1]
    // exists.
    if (body[0] == '.' && (body[1] == 'i' || body[1] == 'I')) {
      return s[0] == '-' ? -HUGE_VAL : HUGE_VAL;
    }
    if (body[0] == '.' && (body[1] == 'n' || body[1] == 'N')) return std::nan("");
    return std::strtod(t.c_str(), nullptr);
  }
  return s;
}

ConfigValue YAMLScalarValue(const YAML::Node& node) {
  const std::string& text = node.Scalar();
  const std::string& tag = node.Tag();
  // yaml-cpp gives a plain scalar without a tag the tag "?" and a quoted one "!", so a quoted
  // "8080" skips the type rules and stays text, while a plain 8080 becomes an integer.
  if (tag == "?") return ResolveYAMLPlain(text);
  if (tag == "tag:yaml.org,2002:int" || tag == "!!int") {
    if (auto v = framework::ParseInt(text)) return *v;
  }
  if (tag == "tag:yaml.org,2002:bool" || tag == "!!bool") {
    if (IsYAMLBool(text, true)) return ResolveYAMLPlain(text);
  }
  if (tag == "tag:yaml.org,2002:float" || tag == "!!float")
    return std::strtod(text.c_str(), nullptr);
  return text;
}

// Thrown out of FlattenYAML at a mapping nested deeper than kMaxNesting.
struct TooDeep {};

// `map`, at `depth` mappings below the top (1 for the document's own). The library bounds how
// deeply a document nests, but an alias names a node wherever it stands, its own mapping
// included, so that following aliases can go down without end.
void FlattenYAML(const YAML::Node& map, const std::string& prefix, int depth, ConfigMap& out) {
  // A path of exactly kMaxNesting mappings is accepted; one more throws through all the recursive
  // calls up to ParseYAML.
  if (depth > kMaxNesting) throw TooDeep();
  for (const auto& kv : map) {
    const std::string key = Join(prefix, kv.first.Scalar());
    const YAML::Node& v = kv.second;
    switch (v.Type()) {
      case YAML::NodeType::Map:
        FlattenYAML(v, key, depth + 1, out);
        break;
      case YAML::NodeType::Sequence: {
        std::vector<std::string> items;
        // List items keep their text without type rules: [1, true, ~] gives "1", "true" and "".
        // Nested lists and mappings also become "", which keeps the positions of the other items.
        for (const auto& item : v) items.push_back(item.IsScalar() ? item.Scalar() : "");
        out[key] = std::move(items);
        break;
      }
      case YAML::NodeType::Scalar:
        out[key] = YAMLScalarValue(v);
        break;
      default:
        break;  // null: the key has no value
    }
  }
}

}  // namespace

// Failures come back as a Result: yaml-cpp reports bad syntax by throwing, and the catch blocks
// turn that into an error text. A map that was partly filled is dropped with the exception.
Result<ConfigMap> ParseYAML(std::string_view content) {
  try {
    YAML::Node root = YAML::Load(std::string(content));
    ConfigMap out;
    // An empty document loads as null and counts as a file without keys, not as an error.
    if (root.IsNull()) return out;
    if (!root.IsMap()) return Fail(errors::New("yaml: the document is not a mapping of keys"));
    FlattenYAML(root, "", 1, out);
    return out;
  } catch (const TooDeep&) {
    return Fail(Errorf("yaml: the document nests deeper than {} levels", kMaxNesting));
  } catch (const std::exception& e) {
    return Fail(Errorf("yaml: {}", e.what()));
  }
}

namespace {

// Writes one entry as complete lines, each ending in a newline. `key` must already be in YAML
// form, because it is copied in as given; both callers pass it through YAMLString first.
std::string YAMLValue(const ConfigValue& v, const std::string& key) {
  struct Visitor {
    const std::string& key;
    std::string operator()(std::monostate) const { return key + ": null\n"; }
    std::string operator()(bool b) const { return key + (b ? ": true\n" : ": false\n"); }
    std::string operator()(int64_t i) const { return key + ": " + std::to_string(i) + "\n"; }
    std::string operator()(double d) const { return key + ": " + DoubleText(d) + "\n"; }
    std::string operator()(const std::string& s) const { return key + ": " + YAMLString(s) + "\n"; }
    std::string operator()(const std::vector<std::string>& items) const {
      // A key with nothing after it would read back as null, so an empty list is spelled out.
      if (items.empty()) return key + ": []\n";
      std::string out = key + ":\n";
      for (const auto& i : items) out += "- " + YAMLString(i) + "\n";
      return out;
    }
  };
  return std::visit(Visitor{key}, v);
}

}  // namespace

// Entries come out in the map's key order, one flat key each; the nesting that FlattenYAML folded
// into joined keys is not rebuilt.
std::string EncodeYAML(const ConfigMap& values) {
  std::string out;
  for (const auto& [k, v] : values) out += YAMLValue(v, YAMLString(k));
  return out;
}

}  // namespace vexlo::cli::configfile::internal

namespace vexlo::cli::configfile {

using namespace internal;

// Starts from plain and looks for a reason to quote: text that would read as null, a boolean, a
// number or YAML syntax. So "8080" is quoted and "a:b" is not.
std::string YAMLString(std::string_view s) {
  bool plain = !s.empty() && !IsYAMLNull(s) && !IsYAMLBool(s, true) && !IsYAMLInt(s) &&
               !IsYAMLFloat(s) && base::text::ValidUTF8(s);
  if (plain) {
    const char first = s.front();
    // A missing second character counts as a space, so a lone "-" is caught like "- x", while "-x"
    // stays plain.
    const char second = s.size() > 1 ? s[1] : ' ';
    static constexpr std::string_view kIndicators = ",[]{}#&*!|>'\"%@`";
    if (kIndicators.find(first) != std::string_view::npos) plain = false;
    if ((first == '-' || first == '?' || first == ':') && second == ' ') plain = false;
    if (s == "-" || s == "?" || s == ":" || s == "<<" || s == "=") plain = false;
    if (s.starts_with("---") || s.starts_with("...")) plain = false;
    if (std::isspace(static_cast<unsigned char>(first)) ||
        std::isspace(static_cast<unsigned char>(s.back()))) {
      plain = false;
    }
    // A colon or number sign is syntax only beside a space or, for the colon, at the end: "a: b"
    // and "a #b" need quotes, "a#b" does not.
    if (s.find(": ") != std::string_view::npos || s.find(" #") != std::string_view::npos ||
        s.back() == ':') {
      plain = false;
    }
    // The byte must be unsigned: UTF-8 bytes from 0x80 up would be negative in a signed char and
    // count as control characters.
    for (unsigned char c : s) {
      if (c < 0x20 || c == 0x7F) plain = false;
    }
  }
  if (plain) return std::string(s);
  return DoubleQuoted(s);
}

// Keeps the caller's order and writes a repeated key as often as it occurs, unlike EncodeYAML,
// whose map sorts its keys and holds each once.
std::string EncodeYAMLLines(const std::vector<std::pair<std::string, ConfigValue>>& entries) {
  std::string out;
  for (const auto& [k, v] : entries) out += YAMLValue(v, YAMLString(k));
  return out;
}

}  // namespace vexlo::cli::configfile
