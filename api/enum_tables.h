// Lookup tables for the enums of the core data model (package dravenlok.api).
//
// For every enum of the package with at most six values there is one table from value number
// to bare value name and one from value name to number. The tables are constant data, written
// at build time from the schema descriptors by a generator (api/startup_tables), so nothing is
// built at start-up; a test checks them against the registered descriptors. Larger enums have
// no tables. The text form of an enum value does not use these tables: it always comes from
// the enum's descriptor.
//
// The package's three option extensions (`audit`, `should_log`, `must_obfuscate`) are also
// available here by their bare names.
//
//   const vexlo::api::EnumTables* t =
//       vexlo::api::FindEnumTables("dravenlok.api.Trigger.Condition.State");
//   t->Name(1);         // "ACTIVE"
//   t->Number("ACTIVE"); // 1
//
// Everything here is read-only and safe to read from any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace google::protobuf {
class FieldDescriptor;
}  // namespace google::protobuf

namespace vexlo::api {

// One entry of a table: a declared number and a bare value name.
struct EnumValue {
  std::int32_t number = 0;
  std::string_view name;
};

// The two lookup tables of one enum. Names are the bare value names ("UNSPECIFIED", never
// qualified by the enum or its enclosing messages) and match exactly, case included. A number
// or name that the enum does not declare has no entry.
struct EnumTables {
  std::string_view full_name;          // "dravenlok.api.Permission"
  std::span<const EnumValue> numbers;  // number to name: ascending numbers, one entry each
                                       // (with aliases, the first-declared name)
  std::span<const EnumValue> names;    // name to number: ascending names

  // The value name of `number`, or nothing when the enum declares no such number.
  std::optional<std::string_view> Name(std::int32_t number) const;
  // The number of the value `name`, or nothing when the enum declares no such name.
  std::optional<std::int32_t> Number(std::string_view name) const;
};

// Enums with more values than this get no tables.
inline constexpr int kMaxEnumValuesWithTables = 6;

// The start-up tables of one package: its schema files by registered name, and the tables of
// its enums file by file in that order; within a file, its top-level enums in declared order,
// then the enums nested in its messages, outer messages first.
struct PackageEnumTables {
  std::span<const std::string_view> files;
  std::span<const EnumTables> tables;

  // The tables of the enum with this full name, or nullptr when it has none.
  const EnumTables* Find(std::string_view enum_full_name) const;
};

// The tables of package dravenlok.api.
PackageEnumTables PackageTables();

// The registered names of the schema files of package dravenlok.api.
std::span<const std::string_view> PackageSchemaFiles();

// The tables of every enum of the package that has them, in the order of PackageEnumTables.
std::span<const EnumTables> AllEnumTables();

// The tables of the enum with this full name ("dravenlok.api.Permission",
// "dravenlok.api.Trigger.Condition.State"), or nullptr when the enum has none.
const EnumTables* FindEnumTables(std::string_view enum_full_name);

// One of the package's option extensions by bare name: "audit" (field option), "should_log"
// (method option) or "must_obfuscate" (message option); nullptr for any other name. Bound on
// the first call, from the registered descriptors.
const google::protobuf::FieldDescriptor* FindOptionExtension(std::string_view name);

}  // namespace vexlo::api
