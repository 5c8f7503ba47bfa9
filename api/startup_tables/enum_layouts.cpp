/*
 * Derives enum tables from schema descriptors and compares them with a given set of constant
 * tables. CollectEnumLayouts walks the files in the order given and LayoutsOf copies the constant
 * tables into the same owned form, so DiffFromDescriptors can compare the two lists position by
 * position. Order therefore counts as much as content.
 */
#include "api/startup_tables/enum_layouts.h"

#include <google/protobuf/descriptor.h>

#include <algorithm>
#include <map>

#include "base/text/strutils/strutils.h"

namespace vexlo::api::startup_tables {
namespace {

namespace pb = google::protobuf;

void AddEnum(const pb::EnumDescriptor* e, std::vector<EnumLayout>& out) {
  if (e->value_count() > kMaxEnumValuesWithTables) return;
  EnumLayout layout;
  layout.full_name = e->full_name();
  // Values in declared order: with aliases the first-declared name of a number wins, as it
  // does in the text form.
  std::map<std::int32_t, std::string> numbers;
  // The maps do the sorting that the binary searches in EnumTables rely on. With A and B both
  // declared as 1, numbers holds only 1 to A, while names holds both.
  std::map<std::string, std::int32_t> names;
  for (int i = 0; i < e->value_count(); ++i) {
    numbers.emplace(e->value(i)->number(), e->value(i)->name());
    names.emplace(e->value(i)->name(), e->value(i)->number());
  }
  layout.numbers.assign(numbers.begin(), numbers.end());
  layout.names.assign(names.begin(), names.end());
  out.push_back(std::move(layout));
}

// Nested enums of a message and of the messages inside it, outer first.
void AddNestedEnums(const pb::Descriptor* m, std::vector<EnumLayout>& out) {
  for (int i = 0; i < m->enum_type_count(); ++i) AddEnum(m->enum_type(i), out);
  for (int i = 0; i < m->nested_type_count(); ++i) AddNestedEnums(m->nested_type(i), out);
}

}  // namespace

Result<std::vector<EnumLayout>> CollectEnumLayouts(const pb::DescriptorPool* pool,
                                                   std::span<const std::string_view> files) {
  std::vector<EnumLayout> out;
  for (std::string_view name : files) {
    const pb::FileDescriptor* f = pool->FindFileByName(std::string(name));
    // One unregistered file fails the whole collection, so no caller gets a partial list.
    if (f == nullptr) return Fail(Errorf("schema file {} is not registered", Quote(name)));
    for (int i = 0; i < f->enum_type_count(); ++i) AddEnum(f->enum_type(i), out);
    for (int i = 0; i < f->message_type_count(); ++i) AddNestedEnums(f->message_type(i), out);
  }
  return out;
}

// Copies the names into strings, so the result does not depend on the storage behind the views.
std::vector<EnumLayout> LayoutsOf(std::span<const EnumTables> tables) {
  std::vector<EnumLayout> out;
  for (const EnumTables& t : tables) {
    EnumLayout layout;
    layout.full_name = t.full_name;
    for (const EnumValue& v : t.numbers) layout.numbers.emplace_back(v.number, v.name);
    for (const EnumValue& v : t.names) layout.names.emplace_back(v.name, v.number);
    out.push_back(std::move(layout));
  }
  return out;
}

std::string DiffFromDescriptors(const PackageEnumTables& got) {
  Result<std::vector<EnumLayout>> want =
      CollectEnumLayouts(pb::DescriptorPool::generated_pool(), got.files);
  if (!want) return want.error().message();
  std::vector<EnumLayout> have = LayoutsOf(got.tables);
  // Runs to the longer length so that a surplus on either side is reported: with 64 tables against
  // 65 layouts and no earlier difference, index 64 names the missing one.
  for (size_t i = 0; i < std::max(have.size(), want->size()); ++i) {
    if (i >= have.size()) return "missing the tables of " + (*want)[i].full_name;
    if (i >= want->size())
      return "tables of " + have[i].full_name + " that the schema does not give";
    // Names are compared before entries, so a table that is out of place is reported as such and
    // not as one with wrong entries.
    if (have[i].full_name != (*want)[i].full_name) {
      return fmt::format("table {} is {}, the schema gives {}", i, have[i].full_name,
                         (*want)[i].full_name);
    }
    if (have[i] != (*want)[i]) return "the entries of " + have[i].full_name + " differ";
  }
  return "";
}

}  // namespace vexlo::api::startup_tables
