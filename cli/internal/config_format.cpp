/*
 * Translates configuration text to and from a flat ConfigMap in the JSON, TOML, YAML, properties,
 * HCL, dotenv and INI formats. ParseConfig picks a parser by type name; the parsers lower-case
 * keys and join nested names with dots, so that one setting has one key whatever the format.
 * EncodeConfig goes the other way and writes dotted keys as they stand, without rebuilding the
 * nesting. The YAML writer quotes with the same scalar tests the YAML reader resolves with, so a
 * change to those tests affects both directions. Exceptions of the JSON, YAML and TOML libraries
 * are turned into error results here.
 */
#include "cli/internal/config_format.h"

#include <fmt/format.h>
#include <yaml-cpp/yaml.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <nlohmann/json.hpp>
#include <toml++/toml.h>

#include "base/text/strutils/strutils.h"
#include "cli/framework/parse.h"

namespace vexlo::cli {
namespace errors = base::errors;
namespace {

using base::text::Lower;
using base::text::Trim;

// Join("net", "Port") gives "net.port". Only the key is lowered, so a caller must pass a prefix
// that is in lower case already.
std::string Join(std::string_view prefix, std::string_view key) {
  return prefix.empty() ? Lower(key) : std::string(prefix) + "." + Lower(key);
}

// Accepts no sign and no empty text. A character that is no hex digit counts as 99, which is
// beyond every base used here; 'f' counts as 15 and passes for base 16 only.
bool IsDigits(std::string_view s, int base) {
  if (s.empty()) return false;
  for (char c : s) {
    const int d = std::isdigit(static_cast<unsigned char>(c))   ? c - '0'
                  : std::isxdigit(static_cast<unsigned char>(c)) ? std::tolower(c) - 'a' + 10
                                                                  : 99;
    if (d >= base) return false;
  }
  return true;
}

// A YAML float in the forms the core schema knows.
bool IsYAMLFloat(std::string_view s) {
  if (!s.empty() && (s[0] == '-' || s[0] == '+')) s.remove_prefix(1);
  static constexpr std::string_view kSpecial[] = {".inf", ".Inf", ".INF", ".nan", ".NaN", ".NAN"};
  for (auto k : kSpecial) {
    if (s == k) return true;
  }
  // Digits on both sides of the point are counted together: "1." and ".5" pass, "." does not.
  // Whole numbers such as "12" pass too, so callers have to test for an integer first.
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
    // "1e" and "1e+" have no exponent digits and are not numbers.
    if (i == s.size()) return false;
    while (i < s.size() && std::isdigit(static_cast<unsigned char>(s[i]))) ++i;
  }
  // Something left over, such as the second point of "1.2.3", makes it a text.
  return i == s.size();
}

// An integer in the forms YAML readers take: decimal (leading zeros too), 0x, 0o, 0b.
bool IsYAMLInt(std::string_view s) {
  if (!s.empty() && (s[0] == '-' || s[0] == '+')) s.remove_prefix(1);
  // A bare "0x" is too short for this test and then fails the decimal one at the letter.
  if (s.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) return IsDigits(s.substr(2), 16);
  if (s.size() > 2 && s[0] == '0' && (s[1] == 'o' || s[1] == 'O')) return IsDigits(s.substr(2), 8);
  if (s.size() > 2 && s[0] == '0' && (s[1] == 'b' || s[1] == 'B')) return IsDigits(s.substr(2), 2);
  return IsDigits(s, 10);
}

// The reader resolves plain scalars without the old forms, so `on` stays a text. The writer
// includes them and quotes "on", because YAML 1.1 readers would take it for a boolean.
bool IsYAMLBool(std::string_view s, bool include_old_forms) {
  static constexpr std::string_view kCore[] = {"true", "True", "TRUE", "false", "False", "FALSE"};
  static constexpr std::string_view kOld[] = {"y",   "Y",   "yes", "Yes", "YES", "n",   "N",
                                              "no",  "No",  "NO",  "on",  "On",  "ON",  "off",
                                              "Off", "OFF"};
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

// YAMLString quotes such texts; written plain, they would read back as no value.
bool IsYAMLNull(std::string_view s) {
  return s.empty() || s == "~" || s == "null" || s == "Null" || s == "NULL";
}

// The value of a plain YAML scalar.
ConfigValue ResolveYAMLPlain(const std::string& s) {
  // The first letter is enough, as only the spellings of true and false get past the test.
  if (IsYAMLBool(s, false)) return s[0] == 't' || s[0] == 'T';
  if (IsYAMLInt(s)) {
    std::string_view t = s;
    bool decimal = true;
    std::string_view digits = t;
    if (!digits.empty() && (digits[0] == '-' || digits[0] == '+')) digits.remove_prefix(1);
    // IsYAMLInt has passed, so a letter after the leading zero can only be a base prefix.
    if (digits.size() > 2 && digits[0] == '0' && std::isalpha(static_cast<unsigned char>(digits[1]))) {
      decimal = false;
    }
    if (decimal) {
      // Leading zeros are decimal here, not octal.
      std::string normalized(t.substr(0, t.size() - digits.size()));
      // ParseInt takes a leading zero for octal, so the zeros go and the sign stays: "-007"
      // becomes "-7". A text of zeros only keeps one.
      size_t nz = digits.find_first_not_of('0');
      normalized += nz == std::string_view::npos ? "0" : std::string(digits.substr(nz));
      if (auto v = framework::ParseInt(normalized)) return *v;
      // A decimal beyond 64 bits, such as 9223372036854775808, becomes a double and loses
      // precision.
      return std::strtod(s.c_str(), nullptr);
    }
    // A prefixed number beyond 64 bits falls through; IsYAMLFloat stops at the prefix letter, and
    // the value stays a text.
    if (auto v = framework::ParseInt(s)) return *v;
  }
  if (IsYAMLFloat(s)) {
    std::string t = s;
    std::string_view body = t;
    if (!body.empty() && (body[0] == '-' || body[0] == '+')) body.remove_prefix(1);
    // Reading body[1] is within bounds: IsYAMLFloat refuses a lone ".". These special forms are
    // matched by hand because strtod does not know the spelling with a leading point.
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
  // yaml-cpp tags an untagged plain scalar "?" and a quoted one "!". Quoted "5" therefore skips
  // the resolution and stays a text.
  if (tag == "?") return ResolveYAMLPlain(text);
  if (tag == "tag:yaml.org,2002:int" || tag == "!!int") {
    // A text that does not fit its tag is no error; it falls through to the last line and is kept
    // as text.
    if (auto v = framework::ParseInt(text)) return *v;
  }
  if (tag == "tag:yaml.org,2002:bool" || tag == "!!bool") {
    if (IsYAMLBool(text, true)) return ResolveYAMLPlain(text);
  }
  if (tag == "tag:yaml.org,2002:float" || tag == "!!float") return std::strtod(text.c_str(), nullptr);
  return text;
}

// Adds the leaves of the map to `out`; a nested map gives only the keys below it, so an empty one
// leaves no trace. Keys that differ only in case meet in one entry, where the later value replaces
// the earlier.
void FlattenYAML(const YAML::Node& map, const std::string& prefix, ConfigMap& out) {
  for (const auto& kv : map) {
    const std::string key = Join(prefix, kv.first.Scalar());
    const YAML::Node& v = kv.second;
    switch (v.Type()) {
      case YAML::NodeType::Map:
        FlattenYAML(v, key, out);
        break;
      case YAML::NodeType::Sequence: {
        std::vector<std::string> items;
        // List items keep their spelling: [1, 0x10] gives "1" and "0x10". An item that is no
        // scalar, null included, becomes an empty text, which keeps the positions of the others.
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

errors::Result<ConfigMap> ParseYAML(std::string_view content) {
  // yaml-cpp reports bad input by throwing, from loading as well as from reading nodes, so both
  // steps are inside the try.
  try {
    YAML::Node root = YAML::Load(std::string(content));
    ConfigMap out;
    // An empty document, or one of comments only, is a configuration without keys and not an
    // error.
    if (root.IsNull()) return out;
    if (!root.IsMap()) return Fail(errors::New("yaml: the document is not a mapping of keys"));
    FlattenYAML(root, "", out);
    return out;
  } catch (const std::exception& e) {
    return Fail(errors::Errorf("yaml: {}", e.what()));
  }
}

void FlattenJSON(const nlohmann::json& obj, const std::string& prefix, ConfigMap& out) {
  // nlohmann::json iterates an object in sorted key order, not in the order of the text. With
  // {"a": 1, "A": 2} the capital comes first, so "a" ends up as 1. A null value matches no branch
  // below and leaves the key unset.
  for (const auto& [k, v] : obj.items()) {
    const std::string key = Join(prefix, k);
    if (v.is_object()) {
      FlattenJSON(v, key, out);
    } else if (v.is_array()) {
      std::vector<std::string> items;
      // Items that are not strings are kept as their JSON text: [1, true, "x"] gives "1", "true"
      // and "x".
      for (const auto& item : v) items.push_back(item.is_string() ? item.get<std::string>() : item.dump());
      out[key] = std::move(items);
    } else if (v.is_string()) {
      out[key] = v.get<std::string>();
    } else if (v.is_boolean()) {
      out[key] = v.get<bool>();
    } else if (v.is_number_integer() && !v.is_number_unsigned()) {
      // The library's parser stores numbers without a minus sign as unsigned, and
      // is_number_integer holds for those too. So -5 arrives here and 5 in the next branch.
      out[key] = v.get<int64_t>();
    } else if (v.is_number_unsigned()) {
      const uint64_t u = v.get<uint64_t>();
      // INT64_MAX is the last value kept exact; one more no longer fits int64_t and becomes a
      // double.
      if (u <= uint64_t(INT64_MAX)) out[key] = int64_t(u);
      else out[key] = double(u);
    } else if (v.is_number_float()) {
      out[key] = v.get<double>();
    }
  }
}

errors::Result<ConfigMap> ParseJSON(std::string_view content) {
  try {
    nlohmann::json doc = nlohmann::json::parse(content);
    if (!doc.is_object()) {
      return Fail(errors::Errorf("json: cannot read a {} as a table of keys", doc.type_name()));
    }
    ConfigMap out;
    FlattenJSON(doc, "", out);
    return out;
  } catch (const std::exception& e) {
    // The library's message already says that it comes from JSON, so no prefix is added.
    return Fail(errors::New(e.what()));
  }
}

// Gives a string without its quotes and the other scalars in their written form. A nested array or
// table matches no branch and gives the empty text.
std::string TOMLText(const toml::node& n) {
  if (auto s = n.as_string()) return s->get();
  std::ostringstream os;
  if (auto d = n.as_date()) os << d->get();
  else if (auto t = n.as_time()) os << t->get();
  else if (auto dt = n.as_date_time()) os << dt->get();
  else if (auto i = n.as_integer()) os << i->get();
  else if (auto f = n.as_floating_point()) os << f->get();
  else if (auto b = n.as_boolean()) os << (b->get() ? "true" : "false");
  return os.str();
}

void FlattenTOML(const toml::table& table, const std::string& prefix, ConfigMap& out) {
  for (const auto& [k, v] : table) {
    const std::string key = Join(prefix, k.str());
    if (auto t = v.as_table()) {
      FlattenTOML(*t, key, out);
    } else if (auto a = v.as_array()) {
      std::vector<std::string> items;
      for (const auto& item : *a) items.push_back(TOMLText(item));
      out[key] = std::move(items);
    } else if (auto b = v.as_boolean()) {
      out[key] = b->get();
    } else if (auto i = v.as_integer()) {
      out[key] = int64_t(i->get());
    } else if (auto f = v.as_floating_point()) {
      out[key] = f->get();
    } else {
      // Dates and times end here, since none of the branches above takes them: 1979-05-27 is
      // stored as that text.
      out[key] = TOMLText(v);
    }
  }
}

errors::Result<ConfigMap> ParseTOML(std::string_view content) {
  ConfigMap out;
#if TOML_EXCEPTIONS
  // toml++ throws on bad input in a build with exceptions and returns a result object in one
  // without. Both branches word the error alike, so a change to one belongs in the other.
  try {
    toml::table table = toml::parse(content);
    FlattenTOML(table, "", out);
  } catch (const toml::parse_error& e) {
    const auto& where = e.source().begin;
    return Fail(errors::Errorf("toml: line {} column {}: {}", where.line, where.column,
                               e.description()));
  } catch (const std::exception& e) {
    return Fail(errors::Errorf("toml: {}", e.what()));
  }
#else
  toml::parse_result result = toml::parse(content);
  if (!result) {
    const auto& where = result.error().source().begin;
    return Fail(errors::Errorf("toml: line {} column {}: {}", where.line, where.column,
                               result.error().description()));
  }
  FlattenTOML(result.table(), "", out);
#endif
  return out;
}

// The lines are views into `content`, which has to outlive them. A line feed at the very end adds
// no empty line: "a\nb\n" gives two lines.
std::vector<std::string_view> SplitLines(std::string_view content) {
  std::vector<std::string_view> lines;
  while (!content.empty()) {
    size_t nl = content.find('\n');
    std::string_view line = content.substr(0, nl);
    // Drops the carriage return of a CRLF line end; one elsewhere in the line stays.
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    if (nl == std::string_view::npos) break;
    content.remove_prefix(nl + 1);
  }
  return lines;
}

// Java properties: "key=value", "key: value" or "key value"; '#' and '!' comments; a line
// ending in an odd number of backslashes continues on the next.
errors::Result<ConfigMap> ParseProperties(std::string_view content) {
  ConfigMap out;
  const auto lines = SplitLines(content);
  for (size_t i = 0; i < lines.size(); ++i) {
    // Only the start of a logical line is tested for a comment, so a continuation line that begins
    // with '#' is part of the value.
    std::string_view first = Trim(lines[i]);
    if (first.empty() || first[0] == '#' || first[0] == '!') continue;
    // Join continued lines.
    std::string logical;
    // The untrimmed line is used, as blanks at the end of a value belong to it.
    std::string_view part = lines[i];
    while (true) {
      // Backslashes are counted from the end: two are one escaped backslash and end the value, one
      // or three continue it. On the last line nothing can follow, and the backslash stays.
      size_t backslashes = 0;
      while (backslashes < part.size() && part[part.size() - 1 - backslashes] == '\\') ++backslashes;
      if (backslashes % 2 == 1 && i + 1 < lines.size()) {
        logical += part.substr(0, part.size() - 1);
        // Moves the outer loop's index as well, so that the joined line is not read again as an
        // entry.
        part = lines[++i];
        while (!part.empty() && (part[0] == ' ' || part[0] == '\t' || part[0] == '\f')) {
          part.remove_prefix(1);
        }
        continue;
      }
      logical += part;
      break;
    }
    std::string_view s = logical;
    while (!s.empty() && (s[0] == ' ' || s[0] == '\t' || s[0] == '\f')) s.remove_prefix(1);
    // Runs on key and value only after they have been split, since an escaped separator would
    // otherwise look like a real one. A backslash at the very end stands for itself.
    auto unescape = [](std::string_view t) -> errors::Result<std::string> {
      std::string r;
      for (size_t j = 0; j < t.size(); ++j) {
        if (t[j] != '\\' || j + 1 == t.size()) {
          r.push_back(t[j]);
          continue;
        }
        const char c = t[++j];
        switch (c) {
          case 't': r.push_back('\t'); break;
          case 'n': r.push_back('\n'); break;
          case 'r': r.push_back('\r'); break;
          case 'f': r.push_back('\f'); break;
          case 'u': {
            const std::string hex(t.substr(j + 1, 4));
            if (hex.size() != 4 || !IsDigits(hex, 16)) {
              return Fail(errors::New("properties: invalid unicode literal"));
            }
            base::text::AppendRune(r, static_cast<char32_t>(std::stoul(hex, nullptr, 16)));
            j += 4;
            break;
          }
          // For other characters the backslash just goes: "\:" gives ":".
          default: r.push_back(c);
        }
      }
      return r;
    };
    size_t k = 0;
    while (k < s.size()) {
      if (s[k] == '\\') {
        k += 2;
        continue;
      }
      if (s[k] == '=' || s[k] == ':' || s[k] == ' ' || s[k] == '\t' || s[k] == '\f') break;
      ++k;
    }
    // A backslash as the last character leaves k one past the end, hence the min.
    std::string_view raw_key = s.substr(0, std::min(k, s.size()));
    std::string_view rest = k < s.size() ? s.substr(k) : std::string_view{};
    while (!rest.empty() && (rest[0] == ' ' || rest[0] == '\t' || rest[0] == '\f')) rest.remove_prefix(1);
    // At most one '=' or ':' belongs to the separator: "a = =b" gives "=b".
    if (!rest.empty() && (rest[0] == '=' || rest[0] == ':')) rest.remove_prefix(1);
    while (!rest.empty() && (rest[0] == ' ' || rest[0] == '\t' || rest[0] == '\f')) rest.remove_prefix(1);
    auto key = unescape(raw_key);
    if (!key) return Fail(key.error());
    auto value = unescape(rest);
    if (!value) return Fail(value.error());
    out[Lower(*key)] = *value;
  }
  return out;
}

// dotenv: "KEY=value" lines, an optional "export " in front; values plain (an inline " #"
// comment dropped), in single quotes (literal) or in double quotes (with escapes).
errors::Result<ConfigMap> ParseDotenv(std::string_view content) {
  ConfigMap out;
  const auto lines = SplitLines(content);
  for (size_t i = 0; i < lines.size(); ++i) {
    std::string_view s = Trim(lines[i]);
    if (s.empty() || s[0] == '#') continue;
    // The name is trimmed again, as more blanks may follow "export".
    if (s.starts_with("export ")) s = Trim(s.substr(7));
    const size_t eq = s.find('=');
    if (eq == std::string_view::npos || Trim(s.substr(0, eq)).empty()) {
      // Lines are counted from 1 in messages, the index from 0.
      return Fail(errors::Errorf("line {}: expected KEY=VALUE, found {}", i + 1, Quote(s)));
    }
    const std::string key = Lower(Trim(s.substr(0, eq)));
    std::string_view v = Trim(s.substr(eq + 1));
    std::string value;
    if (!v.empty() && (v[0] == '"' || v[0] == '\'')) {
      const char q = v[0];
      size_t j = 1;
      bool closed = false;
      for (; j < v.size(); ++j) {
        // Escapes count in double quotes only. Besides n, t and r the escaped character stands for
        // itself, so that \" does not close the value.
        if (q == '"' && v[j] == '\\' && j + 1 < v.size()) {
          const char c = v[++j];
          value.push_back(c == 'n' ? '\n' : c == 't' ? '\t' : c == 'r' ? '\r' : c);
          continue;
        }
        if (v[j] == q) {
          closed = true;
          break;
        }
        value.push_back(v[j]);
      }
      // A quoted value has to close on its own line. What follows the closing quote is ignored, so
      // a comment may stand there.
      if (!closed) return Fail(errors::Errorf("line {}: unterminated quoted value", i + 1));
    } else {
      // The blank is part of the marker: "a#b" stays whole, "a #b" gives "a".
      if (size_t hash = v.find(" #"); hash != std::string_view::npos) v = Trim(v.substr(0, hash));
      value = std::string(v);
    }
    out[key] = std::move(value);
  }
  return out;
}

// INI: "[section]" headers, "key = value" or "key: value"; ';' and '#' comments. Keys of a
// section are "section.key"; those before any section (or in [DEFAULT]) are plain.
errors::Result<ConfigMap> ParseINI(std::string_view content) {
  ConfigMap out;
  std::string section;
  const auto lines = SplitLines(content);
  for (size_t i = 0; i < lines.size(); ++i) {
    std::string_view s = Trim(lines[i]);
    // A UTF-8 byte order mark can only stand at the start of the content; left in place it would
    // become part of the first key or hide a section header.
    if (i == 0 && s.starts_with("\xEF\xBB\xBF")) s = Trim(s.substr(3));
    if (s.empty() || s[0] == ';' || s[0] == '#') continue;
    if (s[0] == '[') {
      const size_t close = s.find(']');
      if (close == std::string_view::npos) {
        return Fail(errors::Errorf("unclosed section: {}", s));
      }
      section = std::string(Trim(s.substr(1, close - 1)));
      // Matched in capitals only; [default] is a section like others and gives keys such as
      // "default.port".
      if (section == "DEFAULT") section.clear();
      continue;
    }
    // Whichever of the two comes first divides the line: "url: a=b" has the key "url" and the
    // value "a=b".
    const size_t delim = s.find_first_of("=:");
    if (delim == std::string_view::npos) {
      return Fail(errors::Errorf("key-value delimiter not found: {}", s));
    }
    // Join lowers the key alone, so the section is lowered here: "Port" in [Net] becomes
    // "net.port".
    const std::string key = Join(Lower(section), Trim(s.substr(0, delim)));
    std::string_view v = Trim(s.substr(delim + 1));
    std::string value;
    if (v.starts_with("\"\"\"")) {
      // A value in triple quotes may run over several lines.
      std::string text(v.substr(3));
      size_t close;
      // Appends whole lines, untrimmed, until the closing quotes turn up, and moves the outer
      // index past them. The rest of the closing line is dropped.
      while ((close = text.find("\"\"\"")) == std::string::npos) {
        if (++i >= lines.size()) return Fail(errors::Errorf("unclosed multi-line value: {}", key));
        text += "\n" + std::string(lines[i]);
      }
      out[key] = text.substr(0, close);
      continue;
    }
    if (v.size() >= 2 && (v[0] == '"' || v[0] == '`' || v[0] == '\'')) {
      // Ends at the next quote of the same kind. Without one the text is kept as it is, opening
      // quote included.
      const size_t close = v.find(v[0], 1);
      value = std::string(close == std::string_view::npos ? v : v.substr(1, close - 1));
    } else {
      // Both markers are tried in turn, each on what the other left: "a #b ;c" becomes "a #b" and
      // then "a".
      for (std::string_view marker : {" ;", " #"}) {
        if (size_t at = v.find(marker); at != std::string_view::npos) v = Trim(v.substr(0, at));
      }
      value = std::string(v);
    }
    out[key] = std::move(value);
  }
  return out;
}

// Flat HCL: "key = value" with texts in double quotes, numbers, booleans and lists of them;
// "name { ... }" blocks give dotted keys; '#', '//' and '/* */' comments.
class HCLParser {
 public:
  explicit HCLParser(std::string_view s) : s_(s) {}

  errors::Result<ConfigMap> Parse() {
    ConfigMap out;
    if (auto st = Body("", out, false); !st) return Fail(st.error());
    return out;
  }

 private:
  // Finds line and column by counting from the start up to pos_, which costs time only when
  // something fails. Columns count bytes, from 1.
  errors::Error Err(std::string_view what) const {
    size_t line = 1, col = 1;
    for (size_t i = 0; i < pos_ && i < s_.size(); ++i) {
      if (s_[i] == '\n') ++line, col = 1;
      else ++col;
    }
    return errors::Errorf("At {}:{}: {}", line, col, what);
  }

  // Commas count as white space, so list items may be parted by commas or blanks, and a trailing
  // comma does no harm. An unclosed block comment runs to the end of the text.
  void Skip() {
    while (pos_ < s_.size()) {
      const char c = s_[pos_];
      if (std::isspace(static_cast<unsigned char>(c)) || c == ',') {
        ++pos_;
      } else if (c == '#' || (c == '/' && pos_ + 1 < s_.size() && s_[pos_ + 1] == '/')) {
        while (pos_ < s_.size() && s_[pos_] != '\n') ++pos_;
      } else if (c == '/' && pos_ + 1 < s_.size() && s_[pos_ + 1] == '*') {
        const size_t end = s_.find("*/", pos_ + 2);
        pos_ = end == std::string_view::npos ? s_.size() : end + 2;
      } else {
        break;
      }
    }
  }

  // Must be called with pos_ on the opening quote; on success pos_ is just behind the closing one.
  errors::Result<std::string> String() {
    ++pos_;  // opening quote
    std::string out;
    while (pos_ < s_.size() && s_[pos_] != '"') {
      char c = s_[pos_++];
      if (c == '\n') return Fail(Err("literal not terminated"));
      if (c == '\\' && pos_ < s_.size()) {
        c = s_[pos_++];
        switch (c) {
          case 'n': out.push_back('\n'); break;
          case 't': out.push_back('\t'); break;
          case 'r': out.push_back('\r'); break;
          default: out.push_back(c);
        }
        continue;
      }
      out.push_back(c);
    }
    if (pos_ >= s_.size()) return Fail(Err("literal not terminated"));
    ++pos_;
    return out;
  }

  // Reads names, numbers and true or false alike, hence the signs and the point. Anything else
  // gives an empty word without moving pos_, which callers must treat as an error or their loops
  // would not advance.
  std::string Word() {
    const size_t start = pos_;
    while (pos_ < s_.size()) {
      const char c = s_[pos_];
      if (std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '-' || c == '.' ||
          c == '+') {
        ++pos_;
      } else {
        break;
      }
    }
    return std::string(s_.substr(start, pos_ - start));
  }

  errors::Result<ConfigValue> Scalar() {
    if (pos_ < s_.size() && s_[pos_] == '"') {
      auto str = String();
      if (!str) return Fail(str.error());
      return ConfigValue(*str);
    }
    const std::string w = Word();
    if (w.empty()) return Fail(Err("expected a value"));
    if (w == "true") return ConfigValue(true);
    if (w == "false") return ConfigValue(false);
    // Integers are tried first because IsYAMLFloat accepts whole numbers too; one beyond 64 bits
    // fails here and becomes a double below.
    if (auto i = framework::ParseInt(w)) return ConfigValue(*i);
    if (IsYAMLFloat(w)) return ConfigValue(std::strtod(w.c_str(), nullptr));
    return Fail(Err(fmt::format("unexpected value {}", Quote(w))));
  }

  // Reads entries up to the end of the text or, when in_block is set, up to and including the
  // closing brace; the other ending is an error in each case. It calls itself for blocks, all
  // levels writing to the same map: server { port = 80 } sets "server.port" to 80.
  errors::Status Body(const std::string& prefix, ConfigMap& out, bool in_block) {
    while (true) {
      Skip();
      if (pos_ >= s_.size()) {
        if (in_block) return Fail(Err("block not closed"));
        return {};
      }
      if (s_[pos_] == '}') {
        if (!in_block) return Fail(Err("unexpected '}'"));
        ++pos_;
        return {};
      }
      std::string name;
      if (s_[pos_] == '"') {
        auto str = String();
        if (!str) return Fail(str.error());
        name = *str;
      } else {
        name = Word();
        if (name.empty()) return Fail(Err(fmt::format("unexpected {}", Quote(s_.substr(pos_, 1)))));
      }
      const std::string key = Join(prefix, name);
      Skip();
      if (pos_ < s_.size() && s_[pos_] == '=') {
        ++pos_;
        Skip();
        if (pos_ < s_.size() && s_[pos_] == '{') {
          ++pos_;
          if (auto st = Body(key, out, true); !st) return st;
          continue;
        }
        if (pos_ < s_.size() && s_[pos_] == '[') {
          ++pos_;
          std::vector<std::string> items;
          while (true) {
            Skip();
            if (pos_ >= s_.size()) return Fail(Err("list not closed"));
            if (s_[pos_] == ']') {
              ++pos_;
              break;
            }
            // Items are scalars only; a list inside a list fails here, because Word finds nothing
            // at the '['.
            auto v = Scalar();
            if (!v) return Fail(v.error());
            items.push_back(ValueToString(*v));
          }
          out[key] = std::move(items);
          continue;
        }
        auto v = Scalar();
        if (!v) return Fail(v.error());
        out[key] = *v;
        continue;
      }
      if (pos_ < s_.size() && s_[pos_] == '{') {
        ++pos_;
        if (auto st = Body(key, out, true); !st) return st;
        continue;
      }
      // Only '=' or '{' may follow a name, so a block with a label, as in a "b" { }, ends here.
      return Fail(Err(fmt::format("expected '=' after {}", Quote(name))));
    }
  }

  // A view of the caller's text, which must outlive the parser.
  std::string_view s_;
  // The next unread byte, shared by the methods above. Nothing sets it back, so one parser serves
  // one Parse call.
  size_t pos_ = 0;
};

// ---- writers ----

std::string DoubleText(double d) {
  // The special values use the spellings that IsYAMLFloat accepts, so they read back as numbers.
  if (std::isnan(d)) return ".nan";
  if (std::isinf(d)) return d < 0 ? "-.inf" : ".inf";
  return fmt::format("{}", d);
}

// A double-quoted text with escapes for '"', '\' and control characters.
std::string DoubleQuoted(std::string_view s, bool json_html) {
  std::string out = "\"";
  while (!s.empty()) {
    size_t n;
    const char32_t r = base::text::DecodeRune(s, n);
    const unsigned char c = static_cast<unsigned char>(s[0]);
    // An invalid byte decodes to the error rune with length 1; a real U+FFFD in the text is three
    // bytes long and is copied as it is. JSON has no \x escape and gets the replacement character,
    // the other formats get the byte, such as \xFF.
    if (r == base::text::kRuneError && n == 1) {
      out += json_html ? "\\ufffd" : fmt::format("\\x{:02X}", c);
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
    } else if (json_html && (r == '<' || r == '>' || r == '&' || r == 0x2028 || r == 0x2029)) {
      // JSON allows these characters unescaped, but in an HTML page or a script they can be read
      // as markup or line ends.
      out += fmt::format("\\u{:04x}", static_cast<unsigned>(r));
    } else {
      out.append(s.substr(0, n));
    }
    s.remove_prefix(n);
  }
  return out + "\"";
}

std::string JSONValue(const ConfigValue& v) {
  struct Visitor {
    std::string operator()(std::monostate) const { return "null"; }
    std::string operator()(bool b) const { return b ? "true" : "false"; }
    std::string operator()(int64_t i) const { return std::to_string(i); }
    std::string operator()(double d) const {
      // JSON has no spelling for infinity or not-a-number.
      if (!std::isfinite(d)) return "null";
      return fmt::format("{}", d);
    }
    std::string operator()(const std::string& s) const { return DoubleQuoted(s, true); }
    std::string operator()(const std::vector<std::string>& items) const {
      if (items.empty()) return "[]";
      std::string out = "[";
      for (size_t i = 0; i < items.size(); ++i) {
        // The indents assume that the list stands directly in EncodeJSON's object: four blanks for
        // items, two for the closing bracket.
        out += (i ? ",\n    " : "\n    ") + DoubleQuoted(items[i], true);
      }
      return out + "\n  ]";
    }
  };
  return std::visit(Visitor{}, v);
}

std::string EncodeJSON(const ConfigMap& values) {
  if (values.empty()) return "{}";
  std::string out = "{";
  bool first = true;
  for (const auto& [k, v] : values) {
    // The comma goes before each entry but the first, so none trails. Unlike the line formats, the
    // result ends without a line feed.
    out += first ? "\n  " : ",\n  ";
    first = false;
    out += DoubleQuoted(k, true) + ": " + JSONValue(v);
  }
  return out + "\n}";
}

// The key is written as given, so callers pass it through YAMLString first.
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

// TOML and HCL share their value forms.
std::string TOMLValue(const ConfigValue& v) {
  struct Visitor {
    // TOML has no null; a missing value is written as an empty text.
    std::string operator()(std::monostate) const { return "\"\""; }
    std::string operator()(bool b) const { return b ? "true" : "false"; }
    std::string operator()(int64_t i) const { return std::to_string(i); }
    std::string operator()(double d) const {
      if (std::isnan(d)) return "nan";
      if (std::isinf(d)) return d < 0 ? "-inf" : "inf";
      std::string t = fmt::format("{}", d);
      // Without a point or an exponent the number would read back as an integer, so "3" becomes
      // "3.0" while "1e+20" stays.
      if (t.find_first_of(".e") == std::string::npos) t += ".0";
      return t;
    }
    std::string operator()(const std::string& s) const { return DoubleQuoted(s, false); }
    std::string operator()(const std::vector<std::string>& items) const {
      std::string out = "[";
      for (size_t i = 0; i < items.size(); ++i) out += (i ? ", " : "") + DoubleQuoted(items[i], false);
      return out + "]";
    }
  };
  return std::visit(Visitor{}, v);
}

// For the formats without lists: the items "a" and "b" become "a,b", which their parsers read back
// as one text.
std::string PlainText(const ConfigValue& v) {
  if (auto items = std::get_if<std::vector<std::string>>(&v)) {
    std::string out;
    for (size_t i = 0; i < items->size(); ++i) out += (i ? "," : "") + (*items)[i];
    return out;
  }
  if (auto d = std::get_if<double>(&v)) return fmt::format("{}", *d);
  return ValueToString(v);
}

std::string PropertiesEscape(std::string_view s, bool key) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    const char c = s[i];
    switch (c) {
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\f': out += "\\f"; break;
      // The reader ends a key at '=' or ':' and takes a leading '#' or '!' for a comment. Inside a
      // value they mean nothing special.
      case '=': case ':': case '#': case '!':
        if (key) out.push_back('\\');
        out.push_back(c);
        break;
      case ' ':
        if (key || i == 0) out.push_back('\\');
        out.push_back(c);
        break;
      default: out.push_back(c);
    }
  }
  return out;
}

std::string INIValue(const ConfigValue& v) {
  std::string text = PlainText(v);
  // Written bare, these values would be cut at a comment marker, stripped of blanks at the ends or
  // read as quoted.
  const bool needs_quotes =
      text.find_first_of(";#\n\"") != std::string::npos ||
      (!text.empty() && (std::isspace(static_cast<unsigned char>(text.front())) ||
                         std::isspace(static_cast<unsigned char>(text.back()))));
  if (!needs_quotes) return text;
  // Backquotes do for a single line without a backquote of its own: "a;b" is written as `a;b`.
  // Otherwise triple quotes, which the parser follows over several lines.
  if (text.find('`') == std::string::npos && text.find('\n') == std::string::npos) {
    return "`" + text + "`";
  }
  return "\"\"\"" + text + "\"\"\"";
}

}  // namespace

// Compares exactly, case included. A name added to kConfigTypes also needs a branch in ParseConfig
// and EncodeConfig, or both answer with UnsupportedConfigType.
bool IsConfigType(std::string_view type) {
  return std::find(kConfigTypes.begin(), kConfigTypes.end(), type) != kConfigTypes.end();
}

errors::Error UnsupportedConfigType(std::string_view type) {
  return errors::Errorf("Unsupported Config Type {}", Quote(type));
}

errors::Result<ConfigMap> ParseConfig(std::string_view type, std::string_view content) {
  if (type == "json") return ParseJSON(content);
  if (type == "toml") return ParseTOML(content);
  if (type == "yaml" || type == "yml") return ParseYAML(content);
  if (type == "properties" || type == "props" || type == "prop") return ParseProperties(content);
  if (type == "hcl" || type == "tfvars") return HCLParser(content).Parse();
  if (type == "dotenv" || type == "env") return ParseDotenv(content);
  if (type == "ini") return ParseINI(content);
  return Fail(UnsupportedConfigType(type));
}

errors::Result<std::string> EncodeConfig(std::string_view type, const ConfigMap& values) {
  std::string out;
  if (type == "json") return EncodeJSON(values);
  if (type == "yaml" || type == "yml") {
    // Keys are quoted by the same rules as values: a key "on" would otherwise be a boolean to some
    // readers.
    for (const auto& [k, v] : values) out += YAMLValue(v, YAMLString(k));
    return out;
  }
  if (type == "toml" || type == "hcl" || type == "tfvars") {
    // A dotted key such as a.b reads back unchanged: TOML makes a nested table of it that
    // FlattenTOML joins again, and HCL takes it as one word.
    for (const auto& [k, v] : values) out += k + " = " + TOMLValue(v) + "\n";
    return out;
  }
  if (type == "properties" || type == "props" || type == "prop") {
    for (const auto& [k, v] : values) {
      out += PropertiesEscape(k, true) + " = " + PropertiesEscape(PlainText(v), false) + "\n";
    }
    return out;
  }
  if (type == "dotenv" || type == "env") {
    for (const auto& [k, v] : values) {
      std::string key;
      // Variable names are written in capitals, asset_id as ASSET_ID; ParseDotenv lowers them
      // again.
      for (char c : k) key.push_back(static_cast<char>(std::toupper(static_cast<unsigned char>(c))));
      std::string text = PlainText(v);
      if (text.find_first_of(" #\"'\n\\") != std::string::npos) text = DoubleQuoted(text, false);
      out += key + "=" + text + "\n";
    }
    return out;
  }
  if (type == "ini") {
    // No section headers are written; a dotted key before any section reads back as the same key.
    for (const auto& [k, v] : values) out += k + " = " + INIValue(v) + "\n";
    return out;
  }
  return Fail(UnsupportedConfigType(type));
}

std::string YAMLString(std::string_view s) {
  // Stays plain only if a reader would not take the text for another type: "5", "yes" and the
  // empty text are quoted.
  bool plain = !s.empty() && !IsYAMLNull(s) && !IsYAMLBool(s, true) && !IsYAMLInt(s) &&
               !IsYAMLFloat(s) && base::text::ValidUTF8(s);
  if (plain) {
    const char first = s.front();
    // A single character counts as followed by a blank, so "-" is treated like "- x", while "-x"
    // may stay plain.
    const char second = s.size() > 1 ? s[1] : ' ';
    static constexpr std::string_view kIndicators = ",[]{}#&*!|>'\"%@`";
    if (kIndicators.find(first) != std::string_view::npos) plain = false;
    if ((first == '-' || first == '?' || first == ':') && second == ' ') plain = false;
    // "<<" and "=" are the merge and value keys of YAML 1.1.
    if (s == "-" || s == "?" || s == ":" || s == "<<" || s == "=") plain = false;
    if (s.starts_with("---") || s.starts_with("...")) plain = false;
    if (std::isspace(static_cast<unsigned char>(first)) ||
        std::isspace(static_cast<unsigned char>(s.back()))) {
      plain = false;
    }
    // A colon matters only before a blank or at the end, so "host:443" stays plain while "a: b"
    // and "a:" are quoted.
    if (s.find(": ") != std::string_view::npos || s.find(" #") != std::string_view::npos ||
        s.back() == ':') {
      plain = false;
    }
    for (unsigned char c : s) {
      if (c < 0x20 || c == 0x7F) plain = false;
    }
  }
  if (plain) return std::string(s);
  return DoubleQuoted(s, false);
}

// Writes the entries in the order given, where EncodeConfig follows the map's; a key that occurs
// twice is written twice.
std::string EncodeYAMLLines(const std::vector<std::pair<std::string, ConfigValue>>& entries) {
  std::string out;
  for (const auto& [k, v] : entries) out += YAMLValue(v, YAMLString(k));
  return out;
}

}  // namespace vexlo::cli
