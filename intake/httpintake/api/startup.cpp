// Start-up of package dravenlok.corumbel.intake.http.api: the number-to-name and name-to-number tables of its enums of
// at most six values, built from the registered descriptors before the entry point runs.
// Nothing reads them; they come with the package's start-up, as its schema registration does.
#include <array>
#include <string_view>
#include <vector>

#include "api/enum_tables.h"

namespace vexlo::intake::httpintake::api {
namespace {

constexpr std::array<std::string_view, 1> kFiles = {
    "intake/httpintake/api/intake.proto",
};

[[maybe_unused]] const std::vector<vexlo::api::EnumTables> kTables =
    vexlo::api::BuildEnumTables(kFiles);

}  // namespace
}  // namespace vexlo::intake::httpintake::api
