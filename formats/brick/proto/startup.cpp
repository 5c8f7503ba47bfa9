// Start-up of package dravenlok.formats.brick: the number-to-name and name-to-number
// tables of its enums, built from the registered descriptors before the entry point runs.
// Nothing reads them; they come with the package's start-up, as its schema registration does.
#include <google/protobuf/descriptor.h>

#include <map>
#include <string>

#include "formats/brick/proto/brick.pb.h"

namespace vexlo::formats::brick {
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

namespace schema = ::dravenlok::formats::brick;
[[maybe_unused]] const EnumTables kCompressionSchemes = Build(schema::CompressionSchemes_descriptor());
[[maybe_unused]] const EnumTables kEncryptionSchemes = Build(schema::EncryptionSchemes_descriptor());

}  // namespace
}  // namespace vexlo::formats::brick
