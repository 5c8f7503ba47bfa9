/*
 * Checks the build-time enum tables and the bound option extensions against the descriptors
 * registered in protobuf's generated pool. One test compares the whole data set through
 * DiffFromDescriptors; the others pin counts, chosen entries and names that must have no result,
 * so an error shared by the generator and the comparison can still show up. The helpers walk the
 * descriptors themselves and take only the list of files from the code under test. The expected
 * counts and entries are written out by hand and have to follow the schema when it changes.
 */
#include "api/enum_tables.h"

#include <google/protobuf/descriptor.h>
#include <google/protobuf/descriptor.pb.h>
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <utility>
#include <vector>

#include "api/audit.pb.h"
#include "api/events.pb.h"
#include "api/identifier.pb.h"
#include "api/options.pb.h"
#include "api/startup_tables/enum_layouts.h"

namespace vexlo::api {
namespace {

namespace pb = google::protobuf;

// Gives nullptr for a name the pool does not know, which lets a test tell a misspelled enum from
// one that has no tables.
const pb::EnumDescriptor* FindEnum(const std::string& full_name) {
  return pb::DescriptorPool::generated_pool()->FindEnumTypeByName(full_name);
}

// Appends the enums declared directly in the message, then recurses, so an outer message's enums
// come before those of the messages nested in it.
void CollectEnums(const pb::Descriptor* m, std::vector<const pb::EnumDescriptor*>& out) {
  for (int i = 0; i < m->enum_type_count(); ++i) out.push_back(m->enum_type(i));
  for (int i = 0; i < m->nested_type_count(); ++i) CollectEnums(m->nested_type(i), out);
}

// Walks every listed file without a size limit, so the result also holds the enums that are too
// large to have tables.
std::vector<const pb::EnumDescriptor*> AllPackageEnums() {
  std::vector<const pb::EnumDescriptor*> out;
  for (std::string_view name : PackageSchemaFiles()) {
    const pb::FileDescriptor* f =
        pb::DescriptorPool::generated_pool()->FindFileByName(std::string(name));
    // A file that is not registered is passed over here; EveryPackageFileIsRegisteredInPackage is
    // the test that reports it.
    if (f == nullptr) continue;
    for (int i = 0; i < f->enum_type_count(); ++i) out.push_back(f->enum_type(i));
    for (int i = 0; i < f->message_type_count(); ++i) CollectEnums(f->message_type(i), out);
  }
  return out;
}

// The tables are written at build time; they are what the registered descriptors give.
TEST(EnumTablesTest, MatchTheDescriptors) {
  // The function returns text describing the first difference, so comparing it with an empty
  // string puts that description into the failure message.
  EXPECT_EQ(startup_tables::DiffFromDescriptors(PackageTables()), "");
}

TEST(EnumTablesTest, EveryPackageFileIsRegisteredInPackage) {
  // Pinned by hand: adding or removing a schema file changes this number as well as the enum
  // counts further down if the file declares enums.
  EXPECT_EQ(PackageSchemaFiles().size(), 48u);
  for (std::string_view name : PackageSchemaFiles()) {
    const pb::FileDescriptor* f =
        pb::DescriptorPool::generated_pool()->FindFileByName(std::string(name));
    // Fatal, because the next line reads through the pointer.
    ASSERT_NE(f, nullptr) << name;
    EXPECT_EQ(f->package(), "dravenlok.api") << name;
  }
}

TEST(EnumTablesTest, SmallEnumsHaveTablesLargeOnesDoNot) {
  std::vector<const pb::EnumDescriptor*> all = AllPackageEnums();
  // All enums of the package, whatever their size: the 65 with tables counted below plus the 17
  // listed in EnumsWithoutTables.
  EXPECT_EQ(all.size(), 82u);
  int with_tables = 0;
  for (const pb::EnumDescriptor* e : all) {
    const EnumTables* t = FindEnumTables(e->full_name());
    // The limit is a literal and does not follow kMaxEnumValuesWithTables, so this test holds its
    // own view of which enums are small.
    if (e->value_count() <= 6) {
      ++with_tables;
      ASSERT_NE(t, nullptr) << e->full_name();
      EXPECT_EQ(t->full_name, e->full_name());
      // The number table keeps one entry per distinct number, so this equality also says that no
      // small enum has aliases. An enum with two names for one number would have one entry fewer
      // here than declared values.
      EXPECT_EQ(t->numbers.size(), static_cast<size_t>(e->value_count())) << e->full_name();
      EXPECT_EQ(t->names.size(), static_cast<size_t>(e->value_count())) << e->full_name();
      // The two tables are inverse one-to-one mappings.
      for (const auto& [number, name] : t->numbers) {
        // Both tables have as many entries as the enum has values, so when each number comes back
        // through its name, nothing is left over on either side.
        EXPECT_EQ(t->Number(name), number) << e->full_name() << " " << name;
      }
    } else {
      EXPECT_EQ(t, nullptr) << e->full_name();
    }
  }
  // The first count comes from walking the descriptors, the second from the tables. Their
  // agreement shows that there is no table for an enum outside the walk.
  EXPECT_EQ(with_tables, 65);
  EXPECT_EQ(AllEnumTables().size(), 65u);
}

TEST(EnumTablesTest, EnumsWithoutTables) {
  const char* kLarge[] = {
      "dravenlok.api.UpdateStatus",
      "dravenlok.api.UserType",
      "dravenlok.api.AVResult.Verdict",
      "dravenlok.api.AVResult.DetectionType",
      "dravenlok.api.DetonationRecord.Status",
      "dravenlok.api.RegistryKeyAction.RegistryKeyHive",
      "dravenlok.api.Capa.CapaFileState",
      "dravenlok.api.EventType",
      "dravenlok.api.MagicNumber",
      "dravenlok.api.MetadataScanner",
      "dravenlok.api.DNSLookupResult.Status",
      "dravenlok.api.ProcessingResult",
      "dravenlok.api.RelationshipType",
      "dravenlok.api.HashedRuleStatus",
      "dravenlok.api.ThreatReportSource",
      "dravenlok.api.TriggerNotification.MatchType",
      "dravenlok.api.OpinionVerdict",
  };
  for (const char* name : kLarge) {
    // Finding the descriptor first proves that the enum exists, so the nullptr expected from
    // FindEnumTables is due to its size and not to a mistyped name.
    EXPECT_NE(FindEnum(name), nullptr) << name;
    EXPECT_EQ(FindEnumTables(name), nullptr) << name;
  }
}

TEST(EnumTablesTest, NumberToNameLookups) {
  struct Case {
    const char* enum_name;
    std::vector<std::pair<int, const char*>> entries;  // exactly the table's entries
  };
  // A null name means that the number must be present but its name is not compared. Gaps are
  // deliberate test data: UnpackerType has no 1, and TransportProtocol jumps from 0 to 6 and then
  // to 17, so a lookup that used the number as an index would fail.
  const Case kCases[] = {
      {"dravenlok.api.UnpackerType",
       {{0, "UNPACKER_UNSPECIFIED"},
        {2, "UNPACKER_7Z"},
        {3, "UNPACKER_TAR"},
        {4, "UNPACKER_UPX"},
        {5, "UNPACKER_MUTOOL"},
        {6, "UNPACKER_ASAR"}}},
      {"dravenlok.api.TransportProtocol", {{0, nullptr}, {6, "TCP"}, {17, "UDP"}}},
      {"dravenlok.api.BandwidthLimit", {{0, nullptr}, {3, nullptr}, {6, nullptr}}},
      {"dravenlok.api.Permission",
       {{0, "PERMISSION_UNSPECIFIED"},
        {1, "READ"},
        {2, "READ_WRITE"},
        {3, "READ_RESTRICT_RULE_BODY"},
        {4, "PERMISSION_NONE"}}},
      {"dravenlok.api.ThreatReportSummary.Status",
       {{0, "UNSPECIFIED"}, {1, "PENDING"}, {2, "IN_PROGRESS"}, {3, "DONE"}, {4, "ERROR"}}},
      {"dravenlok.api.AuthToken.Usecase",
       {{0, "USECASE_UNSPECIFIED"},
        {1, "WEB"},
        {2, "CLI"},
        {3, "SERVICE_ACCOUNT"},
        {4, "INTERNAL_DRAVENLOK_SERVICE"},
        {5, "DETONATION"}}},
      {"dravenlok.api.Trigger.Condition.AuditEventType",
       {{0, "AUDIT_EVENT_TYPE_UNSPECIFIED"},
        {1, "AUDIT_EVENT_TYPE_AUTH_MODIFY_USER_ROLE"},
        {2, "AUDIT_EVENT_TYPE_AUTH_GENERATE_AUTH_TOKEN"},
        {3, "AUDIT_EVENT_TYPE_AUTH_REVOKE_AUTH_TOKEN"},
        {4, "AUDIT_EVENT_TYPE_TRIGGER_ADMIN"},
        {5, "AUDIT_EVENT_TYPE_ENVIRONMENT_ADMIN"}}},
      {"dravenlok.api.CommentAction",
       {{0, "UNSPECIFIED_COMMENT_ACTION"},
        {1, "CREATED_RELATIONSHIP"},
        {2, "DELETED_RELATIONSHIP"}}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.enum_name);
    const EnumTables* t = FindEnumTables(c.enum_name);
    ASSERT_NE(t, nullptr);
    std::set<int> numbers;
    for (const auto& [number, name] : c.entries) {
      numbers.insert(number);
      std::optional<std::string_view> got = t->Name(number);
      // has_value must hold before the result is dereferenced below.
      ASSERT_TRUE(got.has_value()) << number;
      if (name != nullptr) {
        EXPECT_EQ(*got, name) << number;
      }
    }
    // Each listed number was found above and the listed numbers are distinct, so equal sizes mean
    // that the table has no further entries.
    EXPECT_EQ(t->numbers.size(), c.entries.size());
    // Numbers in between and around have no entry.
    for (int n = -1; n <= 18; ++n) {
      // The range runs from one below the smallest listed number, 0, to one above the largest, 17.
      // For TransportProtocol it tries -1, 1 to 5, 7 to 16 and 18, which covers lower_bound
      // landing on a larger number as well as on the end.
      if (!numbers.contains(n)) {
        EXPECT_FALSE(t->Name(n).has_value()) << n;
      }
    }
  }
}

TEST(EnumTablesTest, NameToNumberLookupsAreExact) {
  struct Case {
    const char* enum_name;
    const char* name;
    std::optional<int> number;
  };
  // The rejected spellings of ACTIVE differ in case, carry a prefix or are qualified by the
  // enclosing messages. HTML appears for two enums with the numbers 3 and 1, which shows that a
  // name is looked up within its own enum.
  const Case kCases[] = {
      {"dravenlok.api.Trigger.Condition.State", "ACTIVE", 1},
      {"dravenlok.api.Trigger.Condition.State", "DISABLED", 2},
      {"dravenlok.api.Trigger.Condition.State", "active", std::nullopt},
      {"dravenlok.api.Trigger.Condition.State", "STATE_ACTIVE", std::nullopt},
      {"dravenlok.api.Trigger.Condition.State", "Trigger.Condition.ACTIVE", std::nullopt},
      {"dravenlok.api.Trigger.Action.Type", "DETONATION", 3},
      {"dravenlok.api.Permission", "READ_WRITE", 2},
      {"dravenlok.api.Permission", "READ_RESTRICT_RULE_BODY", 3},
      {"dravenlok.api.ThreatReportFileFormat", "HTML", 3},
      {"dravenlok.api.ThreatReportSummaryMetadata.ThreatReportSummaryFileType", "HTML", 1},
      {"dravenlok.api.SavedSetting.EntityType", "USER", 1},
      {"dravenlok.api.Environment.Type", "WELL_KNOWN", 4},
      {"dravenlok.api.OrganizationType", "ORGANIZATION_TYPE_CUSTOMER", 4},
      {"dravenlok.api.OpswatAnalysisSource", "VXINTEL", 2},
      {"dravenlok.api.OpswatAnalysisSource", "", std::nullopt},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(std::string(c.enum_name) + " " + c.name);
    const EnumTables* t = FindEnumTables(c.enum_name);
    ASSERT_NE(t, nullptr);
    // Compares optionals, so one check covers both a wrong number and a name that should have no
    // entry.
    EXPECT_EQ(t->Number(c.name), c.number);
  }
}

TEST(EnumTablesTest, UnknownEnumNamesHaveNoTables) {
  // The lookup compares the whole full name: a bare enum name, the package alone or a different
  // letter case finds nothing.
  for (const char* name :
       {"", "Permission", "dravenlok.api", "dravenlok.api.permission", "dravenlok.api.User",
        "dravenlok.corumbel.frontend.api.OrderDirection"}) {
    EXPECT_EQ(FindEnumTables(name), nullptr) << name;
  }
}

TEST(EnumTablesTest, OptionExtensionsByName) {
  struct Case {
    const char* name;
    int number;
    const pb::Descriptor* extends;
    const char* full_name;
  };
  // The numbers are the extensions' field numbers, which identify the options in serialized
  // descriptors.
  const Case kCases[] = {
      {"audit", 87717, pb::FieldOptions::descriptor(), "dravenlok.api.audit"},
      {"should_log", 50001, pb::MethodOptions::descriptor(), "dravenlok.api.should_log"},
      {"must_obfuscate", 67832, pb::MessageOptions::descriptor(), "dravenlok.api.must_obfuscate"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    const pb::FieldDescriptor* x = FindOptionExtension(c.name);
    ASSERT_NE(x, nullptr);
    EXPECT_TRUE(x->is_extension());
    EXPECT_EQ(x->number(), c.number);
    // Comparing pointers is enough, since the generated pool holds a single descriptor object for
    // each message type.
    EXPECT_EQ(x->containing_type(), c.extends);
    EXPECT_EQ(x->full_name(), c.full_name);
    EXPECT_EQ(x->type(), pb::FieldDescriptor::TYPE_BOOL);
  }
  // Only the three bare names are keys of the map, so neither another option's name nor the full
  // name of a known one is found.
  EXPECT_EQ(FindOptionExtension("typescript_package"), nullptr);
  EXPECT_EQ(FindOptionExtension("dravenlok.api.audit"), nullptr);
}

// The bound extensions read the options stored in the registered descriptors.
TEST(EnumTablesTest, OptionExtensionsReadRegisteredOptions) {
  // A Reflection object serves every message of its type, so the one taken from the default
  // instance can read the options of any field or message.
  const pb::Reflection* field_refl = pb::FieldOptions::default_instance().GetReflection();
  const pb::Reflection* msg_refl = pb::MessageOptions::default_instance().GetReflection();
  const pb::FieldDescriptor* audit = FindOptionExtension("audit");
  const pb::FieldDescriptor* obfuscate = FindOptionExtension("must_obfuscate");
  ASSERT_NE(audit, nullptr);
  ASSERT_NE(obfuscate, nullptr);

  struct FieldCase {
    const pb::Descriptor* message;
    const char* field;
    bool audit;
  };
  // Both outcomes occur within one message: UserId has user_id marked and id not, so a reader that
  // gave one answer per message would fail.
  const FieldCase kFields[] = {
      {dravenlok::api::UserId::descriptor(), "user_id", true},
      {dravenlok::api::UserId::descriptor(), "id", false},
      {dravenlok::api::UploadToken::descriptor(), "asset_id", false},
      {dravenlok::api::ObjectId::descriptor(), "sha3_256", true},
      {dravenlok::api::IntelligenceSourceId::descriptor(), "name", false},
      {dravenlok::api::EntityId::descriptor(), "rule_id", false},
      {dravenlok::api::ExclusionId::descriptor(), "exclusion_id", true},
  };
  for (const FieldCase& c : kFields) {
    SCOPED_TRACE(std::string(c.message->name()) + "." + c.field);
    const pb::FieldDescriptor* f = c.message->FindFieldByName(c.field);
    ASSERT_NE(f, nullptr);
    // Reads the option twice, through the descriptor bound by name and through the generated
    // extension identifier, and both must give the same value. An option that is not set reads as
    // its default.
    EXPECT_EQ(field_refl->GetBool(f->options(), audit), c.audit);
    EXPECT_EQ(f->options().GetExtension(dravenlok::api::audit), c.audit);
  }

  struct MessageCase {
    const pb::Descriptor* message;
    bool must_obfuscate;
  };
  const MessageCase kMessages[] = {
      {dravenlok::api::UploadToken::descriptor(), true},
      {dravenlok::api::ExclusionId::descriptor(), true},
      {dravenlok::api::ObjectId::descriptor(), false},
      {dravenlok::api::RuleIds::descriptor(), false},
  };
  for (const MessageCase& c : kMessages) {
    SCOPED_TRACE(c.message->name());
    EXPECT_EQ(msg_refl->GetBool(c.message->options(), obfuscate), c.must_obfuscate);
    // GetBool alone cannot tell an option set to false from one that is absent. HasField shows
    // that the messages expected to be false do not carry the option at all.
    EXPECT_EQ(msg_refl->HasField(c.message->options(), obfuscate), c.must_obfuscate);
  }
}

}  // namespace
}  // namespace vexlo::api
