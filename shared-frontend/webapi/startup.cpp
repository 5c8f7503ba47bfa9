/*
 * Both lookups read the table set that FrontendStartupTables() returns: one hands out its whole
 * span, the other searches by name.
 */
#include "shared-frontend/webapi/startup.h"

namespace vexlo::shared_frontend::webapi {

std::span<const api::EnumTables> FrontendEnumTables() { return FrontendStartupTables().tables; }

const api::EnumTables* FindFrontendEnumTables(std::string_view enum_full_name) {
  return FrontendStartupTables().Find(enum_full_name);
}

}  // namespace vexlo::shared_frontend::webapi
