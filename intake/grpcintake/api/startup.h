// Start-up of package dravenlok.corumbel.intake.grpc.api: the number-to-name and name-to-number
// tables of its enums of at most six values, written at build time as constant data (see
// api/enum_tables.h). Nothing reads them; they come with the package, as its schema registration
// does.
#pragma once

#include "api/enum_tables.h"

namespace vexlo::intake::grpcintake::api {

// The package's files and tables; written by the generator at build time.
vexlo::api::PackageEnumTables StartupEnumTables();

}  // namespace vexlo::intake::grpcintake::api
