// Start-up of package dravenlok.corumbel.intake.http.api: the number-to-name and name-to-number
// tables of its enums, built from the registered descriptors before the entry point runs.
// Nothing reads them; they come with the package's start-up, as its schema registration does.
#include <google/protobuf/descriptor.h>

#include <map>
#include <string>

#include "intake/httpintake/api/intake.pb.h"

namespace vexlo::intake::httpintake::api {
namespace {

struct EnumTables {
  std::map<int, std::string> number_to_name;
  std::map<std::string, int> name_to_number;
};

EnumTables Build(const google::protobuf::EnumDescriptor* e) {
  EnumTables t;
  for (int i = 0; i < e->value_count(); ++i) {
    t.number_to_name.emplace(e->value(i)->number(), e->value(i)->name());
    t.name_to_number.emplace(e->value(i)->name(), e->value(i)->number());
  }
  return t;
}

namespace schema = ::dravenlok::corumbel::intake::http::api;
[[maybe_unused]] const EnumTables kFileFormat = Build(schema::File_Format_descriptor());
[[maybe_unused]] const EnumTables kFileAction = Build(schema::FileAction_Action_descriptor());
[[maybe_unused]] const EnumTables kFileMethod = Build(schema::FileAction_Method_descriptor());
[[maybe_unused]] const EnumTables kStagingTier = Build(schema::StagingTier_descriptor());

}  // namespace
}  // namespace vexlo::intake::httpintake::api
