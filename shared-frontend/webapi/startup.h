// Start-up tables of the front-end package (dravenlok.corumbel.frontend.api): a number-to-name
// and a name-to-number table for every enum of the package with at most six values, written
// at build time as constant data (see api/enum_tables.h). Nothing reads them to print: an
// enum's text form comes from its descriptor.
#pragma once

#include <span>
#include <string_view>

#include "api/enum_tables.h"

namespace vexlo::shared_frontend::webapi {

// The package's files and tables; written by the generator at build time.
api::PackageEnumTables FrontendStartupTables();

std::span<const api::EnumTables> FrontendEnumTables();
// The tables of an enum by full name, or nullptr when it has none.
const api::EnumTables* FindFrontendEnumTables(std::string_view enum_full_name);

}  // namespace vexlo::shared_frontend::webapi
