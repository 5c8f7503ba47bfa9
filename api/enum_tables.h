// Lookup tables for the enums of the core data model (package dravenlok.api).
//
// For every enum of the package with at most six values there is one table from
// value number to bare value name and one from value name to number, built once
// at start-up from the registered schema descriptors and never changed. Larger
// enums have no tables. The text form of an enum value does not use these
// tables: it always comes from the enum's descriptor.
//
// The package's three option extensions (`audit`, `should_log`,
// `must_obfuscate`) are also available here by their bare names.
//
//   const vexlo::api::EnumTables* t =
//       vexlo::api::FindEnumTables("dravenlok.api.Trigger.Condition.State");
//   t->Name(1);         // "ACTIVE"
//   t->Number("ACTIVE"); // 1
//
// Everything here is read-only after start-up and safe to read from any thread.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace google::protobuf {
class EnumDescriptor;
class FieldDescriptor;
}  // namespace google::protobuf

namespace vexlo::api {

// The two lookup tables of one enum. Names are the bare value names
// ("UNSPECIFIED", never qualified by the enum or its enclosing messages) and
// match exactly, case included. A number or name that the enum does not
// declare has no entry.
struct EnumTables {
  const google::protobuf::EnumDescriptor* descriptor = nullptr;
  std::map<std::int32_t, std::string_view> number_to_name;
  std::map<std::string_view, std::int32_t, std::less<>> name_to_number;

  // The value name of `number`, or nothing when the enum declares no such number.
  std::optional<std::string_view> Name(std::int32_t number) const;
  // The number of the value `name`, or nothing when the enum declares no such name.
  std::optional<std::int32_t> Number(std::string_view name) const;
};

// Enums with more values than this get no tables.
inline constexpr int kMaxEnumValuesWithTables = 6;

// The registered names of the schema files of package dravenlok.api.
std::span<const std::string_view> PackageSchemaFiles();

// The tables of every enum of the package that has them, file by file in the
// order of PackageSchemaFiles(); within a file, its top-level enums in declared
// order, then the enums nested in its messages, outer messages first.
const std::vector<EnumTables>& AllEnumTables();

// The tables of the enum with this full name ("dravenlok.api.Permission",
// "dravenlok.api.Trigger.Condition.State"), or nullptr when the enum has none.
const EnumTables* FindEnumTables(std::string_view enum_full_name);

// One of the package's option extensions by bare name: "audit" (field option),
// "should_log" (method option) or "must_obfuscate" (message option); nullptr
// for any other name.
const google::protobuf::FieldDescriptor* FindOptionExtension(std::string_view name);

// The tables of every enum with at most six values in the given registered files, in the
// order described for AllEnumTables(); files not in the registry are skipped. Other packages
// build their start-up tables with it.
std::vector<EnumTables> BuildEnumTables(std::span<const std::string_view> files);

// Schema files of PackageSchemaFiles() that were not found in the registry when
// the tables were built; empty in a complete build.
std::span<const std::string_view> MissingSchemaFiles();

}  // namespace vexlo::api
