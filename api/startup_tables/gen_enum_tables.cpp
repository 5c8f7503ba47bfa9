// Writes a package's start-up enum tables as constant data, from the registered schema:
//
//   vexlo_enum_tables_gen <out.cpp> <ns::Function> <schema file>...
//
// The output defines `vexlo::api::PackageEnumTables ns::Function()`, which returns the files
// as given and the tables of their enums (see api/enum_tables.h). Run by the build; the
// program then builds nothing at start-up.
#include <google/protobuf/descriptor.h>

#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "api/startup_tables/enum_layouts.h"
#include "api/startup_tables/writer.h"

namespace {

namespace st = vexlo::api::startup_tables;

std::string Generate(const std::string& function, const std::vector<std::string_view>& files,
                     const std::vector<st::EnumLayout>& layouts) {
  std::ostringstream out;
  auto [ns, name] = st::SplitQualified(function);
  out << st::kGeneratedBanner << "#include \"api/enum_tables.h\"\n\n"
      << "namespace " << ns << " {\nnamespace {\n\n"
      << "using ::vexlo::api::EnumTables;\nusing ::vexlo::api::EnumValue;\n\n";
  out << "constexpr std::string_view kFiles[] = {\n";
  for (std::string_view f : files) out << "    " << st::Literal(f) << ",\n";
  out << "};\n\n";
  for (size_t i = 0; i < layouts.size(); ++i) {
    out << "// " << layouts[i].full_name << "\n";
    out << "constexpr EnumValue kNumbers" << i << "[] = {";
    for (const auto& [number, value] : layouts[i].numbers) {
      out << "{" << number << ", " << st::Literal(value) << "}, ";
    }
    out << "};\nconstexpr EnumValue kNames" << i << "[] = {";
    for (const auto& [value, number] : layouts[i].names) {
      out << "{" << number << ", " << st::Literal(value) << "}, ";
    }
    out << "};\n";
  }
  out << "\nconstexpr EnumTables kTables[] = {\n";
  for (size_t i = 0; i < layouts.size(); ++i) {
    out << "    {" << st::Literal(layouts[i].full_name) << ", kNumbers" << i << ", kNames" << i
        << "},\n";
  }
  if (layouts.empty()) out << "    {},\n";  // a C++ array cannot be empty; the span below skips it
  out << "};\n\n}  // namespace\n\n"
      << "::vexlo::api::PackageEnumTables " << name << "() {\n"
      << "  return {kFiles, std::span(kTables, " << layouts.size() << ")};\n}\n\n"
      << "}  // namespace " << ns << "\n";
  return out.str();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) {
    std::cerr << "usage: vexlo_enum_tables_gen <out.cpp> <ns::Function> <schema file>...\n";
    return 2;
  }
  std::vector<std::string_view> files(argv + 3, argv + argc);
  auto layouts = st::CollectEnumLayouts(google::protobuf::DescriptorPool::generated_pool(), files);
  if (!layouts) {
    std::cerr << "vexlo_enum_tables_gen: " << layouts.error().message() << "\n";
    return 1;
  }
  return st::WriteIfChanged(argv[1], Generate(argv[2], files, *layouts)) ? 0 : 1;
}
