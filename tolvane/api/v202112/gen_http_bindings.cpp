// Writes the public API's HTTP bindings as constant data, from the registered schema:
//
//   tolvane_http_bindings_gen <out.cpp>
//
// The output defines HttpBindings() of http_bindings.h. A template that does not compile
// stops the build with "Pattern initialization failed: <error>" and status 1.
#include <iostream>
#include <sstream>
#include <string>

#include "api/startup_tables/writer.h"
#include "tolvane/api/v202112/binding_layouts.h"

namespace {

namespace st = vexlo::api::startup_tables;
using vexlo::tolvane::api::v202112::BindingLayout;

// Accepts the pool's vector and the exclusions' set alike; a set comes out in sorted order. An
// empty list still yields one element, so the true count must be written separately, as the rows
// of kBindings do.
template <typename Strings>
void WriteStrings(std::ostringstream& out, const std::string& name, const Strings& strings) {
  out << "constexpr std::string_view " << name << "[] = {";
  for (const auto& s : strings) out << st::Literal(s) << ", ";
  if (strings.empty()) out << "\"\"";  // a C++ array cannot be empty; the span skips it
  out << "};\n";
}

// Builds the whole output in memory in two passes. The first writes the arrays of each binding,
// numbered by its index, and the second writes the rows that refer to them, so binding 3 uses
// kOps3, kPool3 and kExclusions3. Both passes must number the bindings alike.
std::string Generate(const std::vector<BindingLayout>& bindings) {
  std::ostringstream out;
  out << st::kGeneratedBanner << "#include \"tolvane/api/v202112/http_bindings.h\"\n\n"
      << "namespace vexlo::tolvane::api::v202112 {\nnamespace {\n\n";
  for (size_t i = 0; i < bindings.size(); ++i) {
    const BindingLayout& b = bindings[i];
    out << "// " << b.rpc << ": " << b.http_method << " " << b.path << "\n";
    out << "constexpr Op kOps" << i << "[] = {";
    for (const auto& op : b.compiled.ops) {
      out << "{OpCode(" << static_cast<int>(op.code) << "), " << op.operand << "}, ";
    }
    out << "};\n";
    WriteStrings(out, "kPool" + std::to_string(i), b.compiled.pool);
    // A binding without a set gets an array too, because its row names one regardless.
    const std::set<std::string> none;
    WriteStrings(out, "kExclusions" + std::to_string(i), b.query_exclusions.value_or(none));
  }
  out << "\nconstexpr HttpBinding kBindings[] = {\n";
  for (size_t i = 0; i < bindings.size(); ++i) {
    const BindingLayout& b = bindings[i];
    // An absent set and an empty one both count 0, so the row also carries a flag: nullopt gives
    // false and 0, an empty set true and 0, and {a, b} true and 2.
    size_t exclusions = b.query_exclusions ? b.query_exclusions->size() : 0;
    out << "    {" << st::Literal(b.service) << ", " << st::Literal(b.rpc) << ", "
        << st::Literal(b.http_method) << ", " << st::Literal(b.path) << ", " << st::Literal(b.body)
        << ",\n     std::span(kOps" << i << ", " << b.compiled.ops.size() << "), std::span(kPool"
        << i << ", " << b.compiled.pool.size() << "), " << st::Literal(b.compiled.verb) << ", "
        << (b.query_exclusions ? "true" : "false") << ", std::span(kExclusions" << i << ", "
        << exclusions << ")},\n";
  }
  out << "};\n\n}  // namespace\n\n"
      << "std::span<const HttpBinding> HttpBindings() { return kBindings; }\n\n"
      << "}  // namespace vexlo::tolvane::api::v202112\n";
  return out.str();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: tolvane_http_bindings_gen <out.cpp>\n";
    return 2;
  }
  // The bindings are complete before the output is touched, so a template that fails leaves an
  // earlier output file as it was.
  auto bindings = vexlo::tolvane::api::v202112::BuildHttpBindings();
  if (!bindings) {
    std::cerr << "Pattern initialization failed: " << bindings.error().message() << "\n";
    return 1;
  }
  return st::WriteIfChanged(argv[1], Generate(*bindings)) ? 0 : 1;
}
