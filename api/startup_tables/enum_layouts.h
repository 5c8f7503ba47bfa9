// The start-up enum tables of a package as the registered schema descriptors give them: what
// the build-time generator writes out as constant data, and what the tests compare that data
// with. Not linked into the program.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "api/enum_tables.h"
#include "base/errors/errors.h"

namespace google::protobuf {
class DescriptorPool;
}  // namespace google::protobuf

namespace vexlo::api::startup_tables {

// The tables of one enum in owned form.
struct EnumLayout {
  std::string full_name;
  std::vector<std::pair<std::int32_t, std::string>> numbers;  // ascending numbers
  std::vector<std::pair<std::string, std::int32_t>> names;    // ascending names
  friend bool operator==(const EnumLayout&, const EnumLayout&) = default;
};

// The tables of every enum with at most kMaxEnumValuesWithTables values in `files`, in the
// order PackageEnumTables describes. A file missing from `pool` is an error.
Result<std::vector<EnumLayout>> CollectEnumLayouts(const google::protobuf::DescriptorPool* pool,
                                                   std::span<const std::string_view> files);

// The owned form of constant tables.
std::vector<EnumLayout> LayoutsOf(std::span<const EnumTables> tables);

// Empty when `got` holds exactly the tables that the generated pool's descriptors of
// `got.files` give, else a description of the first difference.
std::string DiffFromDescriptors(const PackageEnumTables& got);

}  // namespace vexlo::api::startup_tables
