// The JSON family: reading through nlohmann-json, writing in our own exact form.
#include <fmt/format.h>

#include <cmath>
#include <cstdint>
#include <exception>
#include <nlohmann/json.hpp>

#include "cli/internal/configfile/internal/formats.h"

namespace vexlo::cli::configfile::internal {
namespace {

// Thrown out of the parser when the document nests too deeply.
struct TooDeep final : std::exception {
  // Does not reach the user: ParseJSON catches this type by itself and words its own message.
  const char* what() const noexcept override { return "nesting too deep"; }
};

// Recurses once per object level, so it relies on ParseJSON having bounded the depth. A null
// matches no branch and leaves no key. Keys differing only in case collide, and the last one
// visited wins: objects iterate in byte order, so {"a": 2, "A": 1} gives 2.
void FlattenJSON(const nlohmann::json& obj, const std::string& prefix, ConfigMap& out) {
  for (const auto& [k, v] : obj.items()) {
    const std::string key = Join(prefix, k);
    if (v.is_object()) {
      FlattenJSON(v, key, out);
    } else if (v.is_array()) {
      std::vector<std::string> items;
      // Texts are taken without their quotes; anything else is kept as compact JSON, so [1, [2,
      // 3]] becomes "1" and "[2,3]".
      for (const auto& item : v)
        items.push_back(item.is_string() ? item.get<std::string>() : item.dump());
      out[key] = std::move(items);
    } else if (v.is_string()) {
      out[key] = v.get<std::string>();
    } else if (v.is_boolean()) {
      out[key] = v.get<bool>();
    } else if (v.is_number_integer() && !v.is_number_unsigned()) {
      // The library calls unsigned numbers integers too and parses 4 as unsigned, so this branch
      // is left with the negative ones.
      out[key] = v.get<int64_t>();
    } else if (v.is_number_unsigned()) {
      const uint64_t u = v.get<uint64_t>();
      // Up to 9223372036854775807 the value is kept exactly; from the next number on it becomes a
      // double and may be rounded.
      if (u <= uint64_t(INT64_MAX))
        out[key] = int64_t(u);
      else
        out[key] = double(u);
    } else if (v.is_number_float()) {
      out[key] = v.get<double>();
    }
  }
}

}  // namespace

Result<ConfigMap> ParseJSON(std::string_view content) {
  try {
    // The parser keeps its own stack, but the flattening below and the library's serializer
    // recurse: a document nested deeper than kMaxNesting is refused while it is read.
    const nlohmann::json::parser_callback_t refuse_deep =
        [](int depth, nlohmann::json::parse_event_t event, nlohmann::json&) {
          // The outermost container has depth 0, so the 512th has 511 and passes, and the 513th is
          // refused.
          if ((event == nlohmann::json::parse_event_t::object_start ||
               event == nlohmann::json::parse_event_t::array_start) &&
              depth >= kMaxNesting) {
            // Returning false would merely discard this value and parse on; throwing stops the
            // whole read.
            throw TooDeep();
          }
          return true;
        };
    nlohmann::json doc = nlohmann::json::parse(content, refuse_deep);
    if (!doc.is_object()) {
      return Fail(Errorf("json: cannot read a {} as a table of keys", doc.type_name()));
    }
    ConfigMap out;
    FlattenJSON(doc, "", out);
    return out;
  } catch (const TooDeep&) {
    // This handler must come before the general one, which would also match TooDeep.
    return Fail(Errorf("json: the document nests deeper than {} levels", kMaxNesting));
  } catch (const std::exception& e) {
    return Fail(errors::New(e.what()));
  }
}

namespace {

std::string JSONString(std::string_view s) {
  std::string out;
  base::text::AppendHTMLSafeJSONString(out, s);
  return out;
}

std::string JSONValue(const ConfigValue& v) {
  struct Visitor {
    std::string operator()(std::monostate) const { return "null"; }
    std::string operator()(bool b) const { return b ? "true" : "false"; }
    std::string operator()(int64_t i) const { return std::to_string(i); }
    std::string operator()(double d) const {
      // JSON has no form for infinities or NaN.
      if (!std::isfinite(d)) return "null";
      return fmt::format("{}", d);
    }
    std::string operator()(const std::string& s) const { return JSONString(s); }
    std::string operator()(const std::vector<std::string>& items) const {
      if (items.empty()) return "[]";
      std::string out = "[";
      for (size_t i = 0; i < items.size(); ++i) {
        // The fixed indents fit a value whose key EncodeJSON has indented by two: items stand at
        // four and the closing bracket at two.
        out += (i ? ",\n    " : "\n    ") + JSONString(items[i]);
      }
      return out + "\n  ]";
    }
  };
  return std::visit(Visitor{}, v);
}

}  // namespace

std::string EncodeJSON(const ConfigMap& values) {
  if (values.empty()) return "{}";
  std::string out = "{";
  bool first = true;
  for (const auto& [k, v] : values) {
    // The separator goes in front of each entry, so none trails after the last.
    out += first ? "\n  " : ",\n  ";
    first = false;
    out += JSONString(k) + ": " + JSONValue(v);
  }
  return out + "\n}";
}

}  // namespace vexlo::cli::configfile::internal
