#include "shared-frontend/webapi/startup.h"

#include <google/protobuf/descriptor.h>

#include <array>

namespace vexlo::shared_frontend::webapi {
namespace {

constexpr std::array<std::string_view, 28> kFiles = {
    "shared-frontend/webapi/asset_management.proto", "shared-frontend/webapi/assets.proto",
    "shared-frontend/webapi/auth.proto",             "shared-frontend/webapi/dashboard.proto",
    "shared-frontend/webapi/detonation.proto",       "shared-frontend/webapi/edr.proto",
    "shared-frontend/webapi/environments.proto",     "shared-frontend/webapi/importer.proto",
    "shared-frontend/webapi/intake.proto",           "shared-frontend/webapi/integration.proto",
    "shared-frontend/webapi/labs.proto",             "shared-frontend/webapi/legal_documents.proto",
    "shared-frontend/webapi/notifications.proto",    "shared-frontend/webapi/objects.proto",
    "shared-frontend/webapi/organizations.proto",    "shared-frontend/webapi/preference.proto",
    "shared-frontend/webapi/query.proto",            "shared-frontend/webapi/registration.proto",
    "shared-frontend/webapi/relation.proto",         "shared-frontend/webapi/rules.proto",
    "shared-frontend/webapi/scan.proto",             "shared-frontend/webapi/tags.proto",
    "shared-frontend/webapi/threat_reports.proto",   "shared-frontend/webapi/trakk.proto",
    "shared-frontend/webapi/triggers.proto",         "shared-frontend/webapi/ugc.proto",
    "shared-frontend/webapi/user.proto",             "shared-frontend/webapi/wendrip.proto",
};

const std::vector<api::EnumTables>& Tables() {
  static const std::vector<api::EnumTables> tables = api::BuildEnumTables(kFiles);
  return tables;
}

// Built on the start-up thread; the descriptors are registered by initializers that run first.
[[maybe_unused]] const bool kBuiltAtStartup = (Tables(), true);

}  // namespace

const std::vector<api::EnumTables>& FrontendEnumTables() { return Tables(); }

const api::EnumTables* FindFrontendEnumTables(std::string_view enum_full_name) {
  for (const auto& t : Tables()) {
    if (t.descriptor->full_name() == enum_full_name) return &t;
  }
  return nullptr;
}

}  // namespace vexlo::shared_frontend::webapi
