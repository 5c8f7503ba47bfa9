// Start-up of package dravenlok.corumbel.intake.grpc.api: the number-to-name and name-to-number
// tables of its enums, built from the registered descriptors before the entry point runs.
// Nothing reads them; they come with the package's start-up, as its schema registration does.
#include <google/protobuf/descriptor.h>

#include <map>
#include <string>

#include "intake/grpcintake/api/intake.pb.h"

namespace vexlo::intake::grpcintake::api {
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

namespace schema = ::dravenlok::corumbel::intake::grpc::api;
[[maybe_unused]] const EnumTables kArchiveType = Build(schema::ArchiveAttributes_Type_descriptor());
[[maybe_unused]] const EnumTables kAckMessage = Build(schema::AddObjectAck_Message_descriptor());

}  // namespace
}  // namespace vexlo::intake::grpcintake::api
