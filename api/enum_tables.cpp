#include "api/enum_tables.h"

#include <google/protobuf/descriptor.h>

#include <algorithm>
#include <array>
#include <map>
#include <string>

namespace vexlo::api {
namespace {

namespace pb = google::protobuf;

// The package's option extensions: bare name and full name.
constexpr std::array<std::pair<std::string_view, std::string_view>, 3> kOptionExtensions = {{
    {"audit", "dravenlok.api.audit"},
    {"should_log", "dravenlok.api.should_log"},
    {"must_obfuscate", "dravenlok.api.must_obfuscate"},
}};

}  // namespace

std::optional<std::string_view> EnumTables::Name(std::int32_t number) const {
  auto it = std::ranges::lower_bound(numbers, number, {}, &EnumValue::number);
  if (it == numbers.end() || it->number != number) return std::nullopt;
  return it->name;
}

std::optional<std::int32_t> EnumTables::Number(std::string_view name) const {
  auto it = std::ranges::lower_bound(names, name, {}, &EnumValue::name);
  if (it == names.end() || it->name != name) return std::nullopt;
  return it->number;
}

const EnumTables* PackageEnumTables::Find(std::string_view enum_full_name) const {
  auto it = std::ranges::find(tables, enum_full_name, &EnumTables::full_name);
  return it == tables.end() ? nullptr : &*it;
}

// PackageTables() itself is written by the generator at build time.

std::span<const std::string_view> PackageSchemaFiles() { return PackageTables().files; }

std::span<const EnumTables> AllEnumTables() { return PackageTables().tables; }

const EnumTables* FindEnumTables(std::string_view enum_full_name) {
  return PackageTables().Find(enum_full_name);
}

const google::protobuf::FieldDescriptor* FindOptionExtension(std::string_view name) {
  // Looking the extensions up builds the descriptors of their files, so it waits for the
  // first caller instead of running at start-up.
  static const std::map<std::string_view, const pb::FieldDescriptor*, std::less<>> kBound = [] {
    std::map<std::string_view, const pb::FieldDescriptor*, std::less<>> bound;
    const pb::DescriptorPool* pool = pb::DescriptorPool::generated_pool();
    for (const auto& [bare, full] : kOptionExtensions) {
      if (const pb::FieldDescriptor* x = pool->FindExtensionByName(std::string(full))) {
        bound.emplace(bare, x);
      }
    }
    return bound;
  }();
  auto it = kBound.find(name);
  return it == kBound.end() ? nullptr : it->second;
}

}  // namespace vexlo::api
