// The flat HCL family (hcl, tfvars): our own reader; the written form is TOML's.
#include <fmt/format.h>

#include <cctype>
#include <cstdlib>

#include "base/text/strutils/strutils.h"
#include "cli/framework/parse.h"
#include "cli/internal/configfile/internal/formats.h"

namespace vexlo::cli::configfile::internal {
namespace {

// Flat HCL: "key = value" with texts in double quotes (escapes \n \t \r \uNNNN \UNNNNNNNN, and a
// backslash before any other character standing for it), numbers, booleans and lists of them;
// "name { ... }" blocks give dotted keys; '#', '//' and '/* */' comments.
class HCLParser {
 public:
  // Keeps a view, not a copy, so the text must outlive the parser.
  explicit HCLParser(std::string_view s) : s_(s) {}

  // Works once per object, since pos_ starts at 0 and is not reset. All blocks write into the one
  // map, and the first error drops it.
  Result<ConfigMap> Parse() {
    ConfigMap out;
    if (auto st = Body("", out, 0); !st) return Fail(st.error());
    return out;
  }

 private:
  // Line and column are counted afresh from pos_, so call this while pos_ still stands at the
  // trouble. Both start at 1 and columns count bytes: for "a b", pos_ is 2 when '=' is missed,
  // giving 1:3.
  Error Err(std::string_view what) const {
    size_t line = 1, col = 1;
    for (size_t i = 0; i < pos_ && i < s_.size(); ++i) {
      if (s_[i] == '\n')
        ++line, col = 1;
      else
        ++col;
    }
    return Errorf("At {}:{}: {}", line, col, what);
  }

  void Skip() {
    while (pos_ < s_.size()) {
      const char c = s_[pos_];
      // A comma counts as a blank, so list items and block entries may be parted by commas, blanks
      // or line ends alike.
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

  // Expects pos_ on the opening quote and leaves it just past the closing one.
  Result<std::string> String() {
    ++pos_;  // opening quote
    std::string out;
    while (pos_ < s_.size() && s_[pos_] != '"') {
      char c = s_[pos_++];
      if (c == '\n') return Fail(Err("literal not terminated"));
      // A backslash as the very last character falls through as plain text, and the check after
      // the loop then reports the missing quote.
      if (c == '\\' && pos_ < s_.size()) {
        c = s_[pos_++];
        switch (c) {
          case 'n':
            out.push_back('\n');
            break;
          case 't':
            out.push_back('\t');
            break;
          case 'r':
            out.push_back('\r');
            break;
          case 'u':
          case 'U': {
            // \uNNNN and \UNNNNNNNN name a Unicode scalar value.
            const size_t digits = c == 'u' ? 4 : 8;
            const std::optional<uint32_t> code = HexPrefix(s_.substr(pos_), digits);
            if (!code || (*code >= 0xD800 && *code <= 0xDFFF) || *code > 0x10FFFF) {
              return Fail(Err("invalid escape sequence"));
            }
            base::text::AppendRune(out, *code);
            pos_ += digits;
            break;
          }
          default:
            out.push_back(c);
        }
        continue;
      }
      out.push_back(c);
    }
    if (pos_ >= s_.size()) return Fail(Err("literal not terminated"));
    ++pos_;
    return out;
  }

  // May return an empty text without moving pos_. Callers must treat that as an error, or the loop
  // in Body would never advance.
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

  // A '[' or '{' here gives an empty word and so an error, which is why lists cannot hold lists or
  // blocks.
  Result<ConfigValue> Scalar() {
    if (pos_ < s_.size() && s_[pos_] == '"') {
      auto str = String();
      if (!str) return Fail(str.error());
      return ConfigValue(*str);
    }
    const std::string w = Word();
    if (w.empty()) return Fail(Err("expected a value"));
    if (w == "true") return ConfigValue(true);
    if (w == "false") return ConfigValue(false);
    // Integers come before floats, so that 4 is stored as an integer and not as a double.
    if (auto i = framework::ParseInt(w)) return ConfigValue(*i);
    if (IsYAMLFloat(w)) return ConfigValue(std::strtod(w.c_str(), nullptr));
    return Fail(Err(fmt::format("unexpected value {}", Quote(w))));
  }

  // The keys of one body: the file itself at `depth` 0, a block's inside one deeper.
  Status Body(const std::string& prefix, ConfigMap& out, int depth) {
    // Decides what an ending means: a block must meet its '}' before the text ends, while the file
    // itself must not meet one.
    const bool in_block = depth > 0;
    while (true) {
      Skip();
      if (pos_ >= s_.size()) {
        if (in_block) return Fail(Err("block not closed"));
        return {};
      }
      if (s_[pos_] == '}') {
        if (!in_block) return Fail(Err("unexpected '}'"));
        // The closing brace is consumed here, so the caller of Block goes on right after it.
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
        // "server = { port = 443 }" and "server { port = 443 }" take the same path and both give
        // "server.port". The block's own name gets no entry, so an empty block leaves nothing.
        if (pos_ < s_.size() && s_[pos_] == '{') {
          if (auto st = Block(key, out, depth); !st) return st;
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
            auto v = Scalar();
            if (!v) return Fail(v.error());
            // Items are kept as text: ["a", 2] is stored as "a" and "2".
            items.push_back(ValueToString(*v));
          }
          out[key] = std::move(items);
          continue;
        }
        auto v = Scalar();
        if (!v) return Fail(v.error());
        // A key given twice keeps its last value.
        out[key] = *v;
        continue;
      }
      if (pos_ < s_.size() && s_[pos_] == '{') {
        if (auto st = Block(key, out, depth); !st) return st;
        continue;
      }
      return Fail(Err(fmt::format("expected '=' after {}", Quote(name))));
    }
  }

  // A block opened at pos_ ('{') inside a body at `depth`; refused beyond kMaxNesting blocks.
  Status Block(const std::string& key, ConfigMap& out, int depth) {
    // Checked before recursing. A body at depth 511 may open one more block, whose body runs at
    // 512; a block inside that one is refused with pos_ still on its brace.
    if (depth >= kMaxNesting)
      return Fail(Err(fmt::format("blocks nest deeper than {} levels", kMaxNesting)));
    ++pos_;
    return Body(key, out, depth + 1);
  }

  std::string_view s_;
  // Never passes s_.size(): each step forward follows a bounds check or a match, so substr(pos_)
  // is valid even at the end.
  size_t pos_ = 0;
};

}  // namespace

Result<ConfigMap> ParseHCL(std::string_view content) { return HCLParser(content).Parse(); }

}  // namespace vexlo::cli::configfile::internal
