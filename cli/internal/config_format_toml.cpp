// The TOML family (and the written form of HCL, which shares TOML's value forms): reading
// through toml++, writing in our own exact form.
#include <fmt/format.h>

#include <cmath>
#include <sstream>

// toml++'s parser is compiled into this file, reporting errors by value: an exception thrown
// inside the shared library cannot be caught here, where the C++ runtime and the unwinder are
// linked statically (it ended the process on any malformed file).
#undef TOML_HEADER_ONLY
#undef TOML_SHARED_LIB
#define TOML_HEADER_ONLY 1
#define TOML_EXCEPTIONS 0
// Without the library's internal assertions: one of them is wrong (a value that starts at "}"
// inside an array is an error the parser goes on to report) and would end the process in a
// build without NDEBUG, such as the sanitizer and fuzzing builds.
#define TOML_ASSERT(expr) static_assert(true)
#include <toml++/toml.h>

#include "cli/internal/config_format_internal.h"

namespace vexlo::cli::config_format_internal {
namespace {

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
      out[key] = TOMLText(v);
    }
  }
}

}  // namespace

errors::Result<ConfigMap> ParseTOML(std::string_view content) {
  ConfigMap out;
  toml::parse_result result = toml::parse(content);
  if (!result) {
    const auto& where = result.error().source().begin;
    return Fail(errors::Errorf("toml: line {} column {}: {}", where.line, where.column,
                               result.error().description()));
  }
  FlattenTOML(result.table(), "", out);
  return out;
}

namespace {

std::string TOMLValue(const ConfigValue& v) {
  struct Visitor {
    std::string operator()(std::monostate) const { return "\"\""; }
    std::string operator()(bool b) const { return b ? "true" : "false"; }
    std::string operator()(int64_t i) const { return std::to_string(i); }
    std::string operator()(double d) const {
      if (std::isnan(d)) return "nan";
      if (std::isinf(d)) return d < 0 ? "-inf" : "inf";
      std::string t = fmt::format("{}", d);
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

}  // namespace

std::string EncodeTOML(const ConfigMap& values) {
  std::string out;
  for (const auto& [k, v] : values) out += k + " = " + TOMLValue(v) + "\n";
  return out;
}

}  // namespace vexlo::cli::config_format_internal
