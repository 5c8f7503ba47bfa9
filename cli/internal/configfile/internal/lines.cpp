// The line-based families, our own readers and writers: Java properties (properties, props,
// prop), dotenv (dotenv, env) and INI.
#include <algorithm>
#include <cctype>
#include <string>
#include <utility>
#include <vector>

#include "base/text/strutils/strutils.h"
#include "cli/internal/configfile/internal/formats.h"

namespace vexlo::cli::configfile::internal {

// ---- properties ----

// Java properties: "key=value", "key: value" or "key value"; '#' and '!' comments; a line
// ending in an odd number of backslashes continues on the next.
namespace {

// `s` without the blanks that the properties format skips at the start of a line and around
// the separator: space, tab and form feed.
std::string_view SkipPropertiesBlanks(std::string_view s) {
  while (!s.empty() && (s[0] == ' ' || s[0] == '\t' || s[0] == '\f')) s.remove_prefix(1);
  return s;
}

// The logical line that starts at lines[i]: a line that ends in an odd number of backslashes
// goes on in the next one, whose leading blanks are dropped. `i` ends at its last line.
std::string JoinContinuedLines(const std::vector<std::string_view>& lines, size_t& i) {
  std::string logical;
  std::string_view part = lines[i];
  while (true) {
    size_t backslashes = 0;
    while (backslashes < part.size() && part[part.size() - 1 - backslashes] == '\\') ++backslashes;
    if (backslashes % 2 == 1 && i + 1 < lines.size()) {
      logical += part.substr(0, part.size() - 1);
      part = SkipPropertiesBlanks(lines[++i]);
      continue;
    }
    logical += part;
    return logical;
  }
}

// A key or value with its escapes decoded: \t \n \r \f, \uXXXX, and a backslash before any
// other character standing for that character.
Result<std::string> UnescapeProperties(std::string_view t) {
  std::string r;
  for (size_t j = 0; j < t.size(); ++j) {
    if (t[j] != '\\' || j + 1 == t.size()) {
      r.push_back(t[j]);
      continue;
    }
    const char c = t[++j];
    switch (c) {
      case 't':
        r.push_back('\t');
        break;
      case 'n':
        r.push_back('\n');
        break;
      case 'r':
        r.push_back('\r');
        break;
      case 'f':
        r.push_back('\f');
        break;
      case 'u': {
        const std::optional<uint32_t> code = HexPrefix(t.substr(j + 1), 4);
        if (!code) return Fail(errors::New("properties: invalid unicode literal"));
        base::text::AppendRune(r, *code);
        j += 4;
        break;
      }
      default:
        r.push_back(c);
    }
  }
  return r;
}

// A logical line's raw key and raw value: the key ends at the first unescaped '=', ':' or
// blank; blanks, one separator and blanks again come before the value.
std::pair<std::string_view, std::string_view> SplitProperty(std::string_view s) {
  size_t k = 0;
  while (k < s.size()) {
    if (s[k] == '\\') {
      k += 2;
      continue;
    }
    if (s[k] == '=' || s[k] == ':' || s[k] == ' ' || s[k] == '\t' || s[k] == '\f') break;
    ++k;
  }
  std::string_view raw_key = s.substr(0, std::min(k, s.size()));
  std::string_view rest = SkipPropertiesBlanks(k < s.size() ? s.substr(k) : std::string_view{});
  if (!rest.empty() && (rest[0] == '=' || rest[0] == ':')) rest.remove_prefix(1);
  return {raw_key, SkipPropertiesBlanks(rest)};
}

}  // namespace

Result<ConfigMap> ParseProperties(std::string_view content) {
  ConfigMap out;
  const auto lines = SplitLines(content);
  for (size_t i = 0; i < lines.size(); ++i) {
    std::string_view first = Trim(lines[i]);
    if (first.empty() || first[0] == '#' || first[0] == '!') continue;
    const std::string logical = JoinContinuedLines(lines, i);
    auto [raw_key, raw_value] = SplitProperty(SkipPropertiesBlanks(logical));
    auto key = UnescapeProperties(raw_key);
    if (!key) return Fail(key.error());
    auto value = UnescapeProperties(raw_value);
    if (!value) return Fail(value.error());
    out[Lower(*key)] = *value;
  }
  return out;
}

namespace {

std::string PropertiesEscape(std::string_view s, bool key) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    const char c = s[i];
    switch (c) {
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\f':
        out += "\\f";
        break;
      case '=':
      case ':':
      case '#':
      case '!':
        if (key) out.push_back('\\');
        out.push_back(c);
        break;
      case ' ':
        if (key || i == 0) out.push_back('\\');
        out.push_back(c);
        break;
      default:
        out.push_back(c);
    }
  }
  return out;
}

}  // namespace

std::string EncodeProperties(const ConfigMap& values) {
  std::string out;
  for (const auto& [k, v] : values) {
    out += PropertiesEscape(k, true) + " = " + PropertiesEscape(PlainText(v), false) + "\n";
  }
  return out;
}

// ---- dotenv ----

namespace {

// Decodes the escape whose letter is at v[j] in a double-quoted dotenv value onto `out`, and
// returns the index of its last character. The writer's escapes are \n \t \r, \uXXXX (other
// control characters) and \xNN (a byte that is not UTF-8); a backslash before any other
// character, or before a \u or \x without its hex digits, stands for that character.
size_t DotenvEscape(std::string_view v, size_t j, std::string& out) {
  const char c = v[j];
  if (c == 'u' || c == 'x') {
    const size_t digits = c == 'u' ? 4 : 2;
    if (const std::optional<uint32_t> code = HexPrefix(v.substr(j + 1), digits)) {
      if (c == 'u')
        base::text::AppendRune(out, *code);
      else
        out.push_back(static_cast<char>(*code));
      return j + digits;
    }
  }
  out.push_back(c == 'n' ? '\n' : c == 't' ? '\t' : c == 'r' ? '\r' : c);
  return j;
}

}  // namespace

// dotenv: "KEY=value" lines, an optional "export " in front; values plain (an inline " #"
// comment dropped), in single quotes (literal) or in double quotes (with escapes).
Result<ConfigMap> ParseDotenv(std::string_view content) {
  ConfigMap out;
  const auto lines = SplitLines(content);
  for (size_t i = 0; i < lines.size(); ++i) {
    std::string_view s = Trim(lines[i]);
    if (s.empty() || s[0] == '#') continue;
    if (s.starts_with("export ")) s = Trim(s.substr(7));
    const size_t eq = s.find('=');
    if (eq == std::string_view::npos || Trim(s.substr(0, eq)).empty()) {
      return Fail(Errorf("line {}: expected KEY=VALUE, found {}", i + 1, Quote(s)));
    }
    const std::string key = Lower(Trim(s.substr(0, eq)));
    std::string_view v = Trim(s.substr(eq + 1));
    std::string value;
    if (!v.empty() && (v[0] == '"' || v[0] == '\'')) {
      const char q = v[0];
      size_t j = 1;
      bool closed = false;
      for (; j < v.size(); ++j) {
        if (q == '"' && v[j] == '\\' && j + 1 < v.size()) {
          j = DotenvEscape(v, j + 1, value);
          continue;
        }
        if (v[j] == q) {
          closed = true;
          break;
        }
        value.push_back(v[j]);
      }
      if (!closed) return Fail(Errorf("line {}: unterminated quoted value", i + 1));
    } else {
      if (size_t hash = v.find(" #"); hash != std::string_view::npos) v = Trim(v.substr(0, hash));
      value = std::string(v);
    }
    out[key] = std::move(value);
  }
  return out;
}

std::string EncodeDotenv(const ConfigMap& values) {
  std::string out;
  for (const auto& [k, v] : values) {
    const std::string key = base::text::Upper(k);
    std::string text = PlainText(v);
    // Bare, a value loses blanks at its ends and everything from " #" on, and it ends at a
    // line end.
    if (text.find_first_of(" #\"'\n\\") != std::string::npos || text != Trim(text)) {
      text = DoubleQuoted(text);
    }
    out += key + "=" + text + "\n";
  }
  return out;
}

// ---- INI ----

// INI: "[section]" headers, "key = value" or "key: value"; ';' and '#' comments. Keys of a
// section are "section.key"; those before any section (or in [DEFAULT]) are plain.
Result<ConfigMap> ParseINI(std::string_view content) {
  ConfigMap out;
  std::string section;
  const auto lines = SplitLines(content);
  for (size_t i = 0; i < lines.size(); ++i) {
    std::string_view s = Trim(lines[i]);
    if (i == 0 && s.starts_with("\xEF\xBB\xBF")) s = Trim(s.substr(3));
    if (s.empty() || s[0] == ';' || s[0] == '#') continue;
    if (s[0] == '[') {
      const size_t close = s.find(']');
      if (close == std::string_view::npos) {
        return Fail(Errorf("unclosed section: {}", s));
      }
      section = std::string(Trim(s.substr(1, close - 1)));
      if (section == "DEFAULT") section.clear();
      continue;
    }
    const size_t delim = s.find_first_of("=:");
    if (delim == std::string_view::npos) {
      return Fail(Errorf("key-value delimiter not found: {}", s));
    }
    const std::string key = Join(Lower(section), Trim(s.substr(0, delim)));
    std::string_view v = Trim(s.substr(delim + 1));
    std::string value;
    if (v.starts_with("\"\"\"")) {
      // A value in triple quotes may run over several lines; each line is taken as it stands,
      // the blanks at the end of the first one too. The value ends at the last three quotes
      // of the first run of three or more, so that it may end in quotes of its own.
      std::string text(lines[i].substr(v.data() + 3 - lines[i].data()));
      size_t close;
      while ((close = text.find("\"\"\"")) == std::string::npos) {
        if (++i >= lines.size()) return Fail(Errorf("unclosed multi-line value: {}", key));
        text += "\n" + std::string(lines[i]);
      }
      while (close + 3 < text.size() && text[close + 3] == '"') ++close;
      out[key] = text.substr(0, close);
      continue;
    }
    if (v.size() >= 2 && (v[0] == '"' || v[0] == '`' || v[0] == '\'')) {
      const size_t close = v.find(v[0], 1);
      value = std::string(close == std::string_view::npos ? v : v.substr(1, close - 1));
    } else {
      for (std::string_view marker : {" ;", " #"}) {
        if (size_t at = v.find(marker); at != std::string_view::npos) v = Trim(v.substr(0, at));
      }
      value = std::string(v);
    }
    out[key] = std::move(value);
  }
  return out;
}

namespace {

// Whether ParseINI gives `text` back unchanged when it stands bare after "key = ". The
// writer also quotes any text holding ";", "#" or '"'.
bool INIReadsBare(std::string_view text) {
  const bool quoted = text.size() >= 2 && (text[0] == '`' || text[0] == '\'') &&
                      text.find(text[0], 1) != std::string_view::npos;
  return !quoted && text.find_first_of(";#\n\"") == std::string_view::npos && text == Trim(text);
}

// A text in one of the reader's quoted forms: backticks, else triple quotes (which may run
// over lines), else double or single quotes. A text that no form can hold (one holding """
// together with a line break or with both ` and ', or "\r\n") is written in triple quotes all
// the same.
std::string INIValue(const ConfigValue& v) {
  std::string text = PlainText(v);
  if (INIReadsBare(text)) return text;
  const bool one_line = text.find('\n') == std::string::npos;
  if (one_line && text.find('`') == std::string::npos) return "`" + text + "`";
  const bool triple_holds =
      text.find("\"\"\"") == std::string::npos && text.find("\r\n") == std::string::npos;
  if (!triple_holds && one_line) {
    if (text.find('"') == std::string::npos) return "\"" + text + "\"";
    if (text.find('\'') == std::string::npos) return "'" + text + "'";
  }
  return "\"\"\"" + text + "\"\"\"";
}

}  // namespace

std::string EncodeINI(const ConfigMap& values) {
  std::string out;
  for (const auto& [k, v] : values) out += k + " = " + INIValue(v) + "\n";
  return out;
}

}  // namespace vexlo::cli::configfile::internal
