/*
 * Prints one parsed rule back as YARA source, built front to back in a single string: modifiers
 * and name, tags, meta, strings, condition. Each name is checked just before it is appended, and
 * the first part that has no source form ends the run with an error, so a caller never gets half a
 * rule. Quoted texts go through one escaping routine and hex strings through a recursive one,
 * while regular expressions and the condition are copied as they stand.
 */
#include "cli/internal/yara/syntax/writer.h"

#include <fmt/format.h>

#include <algorithm>

#include "cli/internal/yara/syntax/internal/grammar.h"

namespace vexlo::cli::yara::syntax {
namespace {

using internal::IsIdentChar;
using internal::IsIdentifier;
using internal::IsKeyword;
using internal::Trim;

// Each half of the mask decides its own digit: value 0x0A with mask 0x0F gives "?A", and mask 0xFF
// on 0x4D gives "4D".
std::string HexByte(uint8_t value, uint8_t mask) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string out;
  out.push_back((mask & 0xF0) ? kDigits[value >> 4] : '?');
  out.push_back((mask & 0x0F) ? kDigits[value & 0x0F] : '?');
  return out;
}

// Appends to `out` as it goes, so after a failure `out` holds a partial sequence that the caller
// must drop. The empty check also covers every branch of an alternative, since each branch comes
// back through here.
Status WriteHex(std::string& out, const std::vector<HexToken>& seq) {
  if (seq.empty()) return Fail(errors::New("empty hex sequence"));
  for (size_t i = 0; i < seq.size(); ++i) {
    if (i > 0) out += ' ';
    const HexToken& t = seq[i];
    switch (t.kind) {
      case HexToken::Kind::kByte:
        out += HexByte(t.value, t.mask);
        break;
      case HexToken::Kind::kNotByte:
        out += '~';
        out += HexByte(t.value, t.mask);
        break;
      case HexToken::Kind::kJump:
        // A negative `max` means no upper bound. So 4 and 4 print as "[4]", 2 and 6 as "[2-6]",
        // and 1 with a negative `max` as "[1-]".
        if (t.max >= 0 && t.min == t.max) {
          out += fmt::format("[{}]", t.min);
        } else if (t.max >= 0) {
          out += fmt::format("[{}-{}]", t.min, t.max);
        } else {
          out += fmt::format("[{}-]", t.min);
        }
        break;
      case HexToken::Kind::kAlternatives:
        out += "( ";
        for (size_t a = 0; a < t.alternatives.size(); ++a) {
          if (a > 0) out += " | ";
          if (auto s = WriteHex(out, t.alternatives[a]); !s) return s;
        }
        out += " )";
        break;
    }
  }
  return {};
}

}  // namespace

std::string QuoteText(std::string_view text) {
  std::string out = "\"";
  for (char ch : text) {
    // Where char is signed, a byte such as 0xC3 would be negative and format as a signed number
    // instead of "c3".
    unsigned char c = static_cast<unsigned char>(ch);
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\r':
        out += "\\r";
        break;
      default:
        // Every byte outside printable ASCII keeps the escape form: it is the same byte to
        // YARA, and the rule's source stays ASCII, so valid UTF-8 whatever the bytes were.
        if (c < 0x20 || c >= 0x7F) {
          // Two digits are always written, so 0x01 becomes "\x01" and a following character cannot
          // be taken for part of the escape.
          out += fmt::format("\\x{:02x}", c);
        } else {
          out.push_back(ch);
        }
    }
  }
  out += '"';
  return out;
}

Result<std::string> WriteRule(const Rule& rule) {
  auto bad = [](std::string what, std::string_view text) {
    return Fail(errors::New(fmt::format("{} \"{}\" cannot be written", what, text)));
  };
  // Keywords are refused besides malformed names: "condition" has the shape of an identifier but
  // would not parse as a rule name.
  if (!IsIdentifier(rule.identifier) || IsKeyword(rule.identifier)) {
    return bad("rule identifier", rule.identifier);
  }
  std::string out;
  if (rule.is_private) out += "private ";
  if (rule.is_global) out += "global ";
  out += "rule " + rule.identifier;
  if (!rule.tags.empty()) {
    out += " :";
    for (const std::string& tag : rule.tags) {
      if (!IsIdentifier(tag) || IsKeyword(tag)) return bad("tag", tag);
      out += ' ' + tag;
    }
  }
  out += "\n{\n";
  if (!rule.meta.empty()) {
    out += "    meta:\n";
    for (const Meta& m : rule.meta) {
      if (!IsIdentifier(m.key) || IsKeyword(m.key)) return bad("meta identifier", m.key);
      out += "        " + m.key + " = ";
      switch (m.type) {
        case MetaType::kText:
          out += QuoteText(m.text);
          break;
        case MetaType::kInteger:
          out += std::to_string(m.integer);
          break;
        case MetaType::kBoolean:
          out += m.boolean ? "true" : "false";
          break;
      }
      out += '\n';
    }
  }
  if (!rule.strings.empty()) {
    out += "    strings:\n";
    for (const String& s : rule.strings) {
      std::string_view name = std::string_view(s.identifier).substr(1);
      // A bare "$", YARA's anonymous string, passes. Keywords are not refused here, since the
      // dollar sign already sets the name apart.
      if (!s.identifier.starts_with('$') ||
          (!name.empty() && !std::all_of(name.begin(), name.end(), IsIdentChar))) {
        return bad("string identifier", s.identifier);
      }
      out += "        " + s.identifier + " = ";
      switch (s.type) {
        case StringType::kText:
          // The message carries the identifier, as the text itself is empty and would name
          // nothing.
          if (s.text.empty()) return bad("empty string", s.identifier);
          out += QuoteText(s.text);
          break;
        case StringType::kHex:
          out += "{ ";
          if (auto st = WriteHex(out, s.hex); !st) return Fail(st.error());
          out += " }";
          break;
        case StringType::kRegex:
          // A line feed would break the literal, which has to stay on one line. The text goes
          // between the slashes unescaped, so it must already be in source form.
          if (s.text.empty() || s.text.find('\n') != std::string::npos) {
            return bad("regular expression", s.text);
          }
          out += "/" + s.text + "/";
          if (s.regex_nocase) out += 'i';
          if (s.regex_dotall) out += 's';
          break;
      }
      const StringModifiers& m = s.modifiers;
      if (m.nocase) out += " nocase";
      if (m.ascii) out += " ascii";
      if (m.wide) out += " wide";
      if (m.fullword) out += " fullword";
      if (m.is_private) out += " private";
      // `xor_args` tells how many bounds are printed: 0 gives "xor", 1 gives "xor(1)", 2 gives
      // "xor(1-2)".
      if (m.is_xor) {
        out += " xor";
        if (m.xor_args == 1) out += fmt::format("({})", m.xor_min);
        if (m.xor_args == 2) out += fmt::format("({}-{})", m.xor_min, m.xor_max);
      }
      // One alphabet serves both base64 modifiers; when it is empty they are written without
      // parentheses.
      std::string alphabet =
          m.base64_alphabet.empty() ? "" : "(" + QuoteText(m.base64_alphabet) + ")";
      if (m.base64) out += " base64" + alphabet;
      if (m.base64wide) out += " base64wide" + alphabet;
      out += '\n';
    }
  }
  // Trimming serves only this check; the condition is written with its own blanks and line feeds.
  if (Trim(rule.condition).empty()) return bad("condition of rule", rule.identifier);
  out += "    condition:\n        " + rule.condition + "\n}\n";
  return out;
}

}  // namespace vexlo::cli::yara::syntax
