#include "api/enum_tables.h"

#include <array>
#include <string>

#include <google/protobuf/descriptor.h>

namespace vexlo::api {
namespace {

namespace pb = google::protobuf;

// Every schema file of package dravenlok.api, by registered name.
constexpr std::array<std::string_view, 48> kPackageFiles = {
    "api/asset.proto",
    "api/audit.proto",
    "api/auth.proto",
    "api/avscan.proto",
    "api/behavior.proto",
    "api/c2.proto",
    "api/capa.proto",
    "api/coverage.proto",
    "api/edr_alert.proto",
    "api/entropy.proto",
    "api/entrypoint.proto",
    "api/environment.proto",
    "api/events.proto",
    "api/forwarder.proto",
    "api/forwarder_events.proto",
    "api/forwarder_mode.proto",
    "api/identifier.proto",
    "api/intake.proto",
    "api/intake_policy.proto",
    "api/legal_documents.proto",
    "api/magic.proto",
    "api/malware_index.proto",
    "api/metadata.proto",
    "api/object.proto",
    "api/opswat.proto",
    "api/options.proto",
    "api/organization.proto",
    "api/pefile.proto",
    "api/preference.proto",
    "api/query.proto",
    "api/relationship.proto",
    "api/rule.proto",
    "api/scan_report.proto",
    "api/scarvel.proto",
    "api/status_details.proto",
    "api/tag.proto",
    "api/threat_intel.proto",
    "api/timeofday.proto",
    "api/token.proto",
    "api/trakk.proto",
    "api/trigger.proto",
    "api/ugc.proto",
    "api/unpacker.proto",
    "api/url.proto",
    "api/user_settings.proto",
    "api/wendrip.proto",
    "api/x509.proto",
    "api/xor_content.proto",
};

// The package's option extensions: bare name and full name.
constexpr std::array<std::pair<std::string_view, std::string_view>, 3> kOptionExtensions = {{
    {"audit", "dravenlok.api.audit"},
    {"should_log", "dravenlok.api.should_log"},
    {"must_obfuscate", "dravenlok.api.must_obfuscate"},
}};

struct PackageTables {
  std::vector<EnumTables> enums;
  std::map<std::string_view, std::size_t, std::less<>> by_full_name;  // index into `enums`
  std::map<std::string_view, const pb::FieldDescriptor*, std::less<>> options;
  std::vector<std::string_view> missing_files;
};

void AddEnum(const pb::EnumDescriptor* e, std::vector<EnumTables>& out) {
  if (e->value_count() > kMaxEnumValuesWithTables) return;
  EnumTables t;
  t.descriptor = e;
  // Values go in declared order; with aliases the first-declared name of a
  // number would win, as it does in the text form.
  for (int i = 0; i < e->value_count(); ++i) {
    const pb::EnumValueDescriptor* v = e->value(i);
    t.number_to_name.emplace(v->number(), v->name());
  }
  for (int i = 0; i < e->value_count(); ++i) {
    const pb::EnumValueDescriptor* v = e->value(i);
    t.name_to_number.emplace(v->name(), v->number());
  }
  out.push_back(std::move(t));
}

// Nested enums of a message and of the messages inside it, outer first.
void AddNestedEnums(const pb::Descriptor* m, std::vector<EnumTables>& out) {
  for (int i = 0; i < m->enum_type_count(); ++i) AddEnum(m->enum_type(i), out);
  for (int i = 0; i < m->nested_type_count(); ++i) AddNestedEnums(m->nested_type(i), out);
}

void AddFile(const pb::FileDescriptor* f, std::vector<EnumTables>& out) {
  for (int i = 0; i < f->enum_type_count(); ++i) AddEnum(f->enum_type(i), out);
  for (int i = 0; i < f->message_type_count(); ++i) AddNestedEnums(f->message_type(i), out);
}

PackageTables Build() {
  PackageTables p;
  const pb::DescriptorPool* pool = pb::DescriptorPool::generated_pool();
  for (std::string_view name : kPackageFiles) {
    const pb::FileDescriptor* f = pool->FindFileByName(std::string(name));
    if (f == nullptr) {
      p.missing_files.push_back(name);
      continue;
    }
    AddFile(f, p.enums);
  }
  for (std::size_t i = 0; i < p.enums.size(); ++i) {
    p.by_full_name.emplace(p.enums[i].descriptor->full_name(), i);
  }
  for (const auto& [bare, full] : kOptionExtensions) {
    if (const pb::FieldDescriptor* x = pool->FindExtensionByName(std::string(full))) {
      p.options.emplace(bare, x);
    }
  }
  return p;
}

const PackageTables& Tables() {
  static const PackageTables tables = Build();
  return tables;
}

// Build the tables on the start-up thread, before the entry point runs. The
// schema descriptors are added to the registry by initializers of higher
// priority, so they are all there by now.
[[maybe_unused]] const bool kBuiltAtStartup = (Tables(), true);

}  // namespace

std::optional<std::string_view> EnumTables::Name(std::int32_t number) const {
  auto it = number_to_name.find(number);
  if (it == number_to_name.end()) return std::nullopt;
  return it->second;
}

std::optional<std::int32_t> EnumTables::Number(std::string_view name) const {
  auto it = name_to_number.find(name);
  if (it == name_to_number.end()) return std::nullopt;
  return it->second;
}

std::span<const std::string_view> PackageSchemaFiles() { return kPackageFiles; }

std::vector<EnumTables> BuildEnumTables(std::span<const std::string_view> files) {
  std::vector<EnumTables> out;
  const pb::DescriptorPool* pool = pb::DescriptorPool::generated_pool();
  for (std::string_view name : files) {
    if (const pb::FileDescriptor* f = pool->FindFileByName(std::string(name))) AddFile(f, out);
  }
  return out;
}

const std::vector<EnumTables>& AllEnumTables() { return Tables().enums; }

const EnumTables* FindEnumTables(std::string_view enum_full_name) {
  const PackageTables& p = Tables();
  auto it = p.by_full_name.find(enum_full_name);
  if (it == p.by_full_name.end()) return nullptr;
  return &p.enums[it->second];
}

const google::protobuf::FieldDescriptor* FindOptionExtension(std::string_view name) {
  const PackageTables& p = Tables();
  auto it = p.options.find(name);
  return it == p.options.end() ? nullptr : it->second;
}

std::span<const std::string_view> MissingSchemaFiles() { return Tables().missing_files; }

}  // namespace vexlo::api
