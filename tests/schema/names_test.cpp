// The core data model is in the generated registry under the names the program uses: each file
// under its path with its package and its imports in order, each listed message, enum and
// extension under its full name in its file, and the top-level declarations of a file in their
// declared order. The lists are written out by hand, independently of the schema files.
#include <google/protobuf/descriptor.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

namespace pb = google::protobuf;

// Selects which registry lookup a name goes through. Messages, enums and extensions have separate
// lookups, so a name listed under the wrong kind comes back as not found rather than as a
// different sort of descriptor.
enum class Kind { kMessage, kEnum, kExtension };

// One declaration expected in the registry. The name is fully qualified without a leading dot, and
// a nested type includes its outer message, as in "dravenlok.api.Environment.Type".
struct Name {
  Kind kind;
  const char* full_name;
};

// One row of expectations about a schema file. The last two members have defaults, so a row may
// stop after its names; such a row still has its path, package, imports and listed names checked,
// but not its top-level order.
struct File {
  // The path as the schema compiler registered it, relative to the import root. It is both the
  // lookup key and the value compared with the file name of each listed type, so the spelling must
  // match exactly.
  const char* path;
  const char* package;
  // Imports in declared order.
  std::vector<const char*> imports;
  // A selection, not a full inventory: a declaration absent from this list fails nothing here.
  // Nested types and the entry messages that protobuf generates for map fields may be listed too,
  // as with "ValidationErrorCountsEntry" under its response message.
  std::vector<Name> names;
  // Top-level messages, then top-level enums, in declared order; unchecked when empty.
  std::vector<const char*> messages = {};
  // Checked whenever either top-level list has entries. An empty list beside a filled message list
  // therefore asserts that the file has no top-level enums, while two empty lists skip the check.
  std::vector<const char*> enums = {};
};

// Short aliases that keep the rows of the tables below readable.
constexpr Kind M = Kind::kMessage;
constexpr Kind E = Kind::kEnum;
constexpr Kind X = Kind::kExtension;

// Files that ship with protobuf are registered under these paths, so they appear among the imports
// like any other file. Rows that define custom options import the descriptor file, because they
// extend its option messages.
const char* const kTimestamp = "google/protobuf/timestamp.proto";
const char* const kDescriptor = "google/protobuf/descriptor.proto";

// The expected schema, shared by the tests that walk whole files. A change to a schema file's
// path, package, imports or their order needs the same change in its row, and so does adding,
// removing or moving a top-level declaration where the row lists them. A renamed field needs none,
// unless it is a map field whose generated entry message is listed.
const std::vector<File>& Files() {
  // Built once, on the first call, and kept until the program ends, so the references handed to
  // the tests stay valid. The rows hold pointers to string literals and own no text.
  static const std::vector<File> files = {
      {"api/audit.proto", "dravenlok.api", {kDescriptor}, {{X, "dravenlok.api.audit"}}},
      {"api/events.proto", "dravenlok.api", {kDescriptor}, {{X, "dravenlok.api.should_log"}}},
      {"api/options.proto", "dravenlok.api", {kDescriptor}, {{X, "dravenlok.api.must_obfuscate"}}},
      {"base/options.proto", "dravenlok", {kDescriptor}, {{X, "dravenlok.typescript_package"}}},
      {"api/identifier.proto",
       "dravenlok.api",
       {"api/audit.proto", "api/options.proto"},
       {{M, "dravenlok.api.UserId"},
        {M, "dravenlok.api.UploadToken"},
        {M, "dravenlok.api.ObjectId"},
        {M, "dravenlok.api.EntityId"},
        {M, "dravenlok.api.RuleId"},
        {M, "dravenlok.api.ForwarderOverrideId"},
        {M, "dravenlok.api.ScanReportId"},
        {M, "dravenlok.api.RuleIds"},
        {M, "dravenlok.api.ExclusionId"}},
       {"UserId",
        "OrganizationId",
        "EnvironmentId",
        "AssetId",
        "UploadToken",
        "ScanReportId",
        "ObjectId",
        "HostnameId",
        "IpAddressId",
        "ThreatActorId",
        "ToolId",
        "ThreatReportId",
        "IntelligenceSourceId",
        "TagId",
        "EntityId",
        "RuleId",
        "RuleIds",
        "PolicyConfigurationId",
        "AssetGroupId",
        "AssetRegistrationRuleId",
        "ForwarderOverrideId",
        "ExclusionId"},
       {}},
      {"api/auth.proto",
       "dravenlok.api",
       {"api/identifier.proto", kTimestamp},
       {{M, "dravenlok.api.User"},
        {M, "dravenlok.api.EnvironmentPermissions"},
        {M, "dravenlok.api.AuthToken"},
        {M, "dravenlok.api.ListAuthTokensRequest"},
        {E, "dravenlok.api.Permission"},
        {E, "dravenlok.api.UserType"}},
       {"AuthToken", "User", "EnvironmentPermissions", "Users", "RevokeAuthTokensRequest",
        "RevokeAuthTokensResponse", "OrganizationsAuthTokenOrigin",
        "ChildOrganizationsAuthTokenOrigin", "UserAuthTokensOrigin", "ListAuthTokensRequest"},
       {"Permission", "UserType"}},
      {"api/organization.proto",
       "dravenlok.api",
       {"api/auth.proto", "api/identifier.proto"},
       {{M, "dravenlok.api.Organization"},
        {M, "dravenlok.api.ListUsersResponse"},
        {E, "dravenlok.api.OrganizationType"}},
       {"Organization", "OrganizationDomain", "Organizations",
        "UpdateOrganizationDefaultEnvironmentsRequest", "ListUsersResponse"},
       {"OrganizationType"}},
      {"api/environment.proto",
       "dravenlok.api",
       {"api/auth.proto", "api/identifier.proto", kTimestamp},
       {{M, "dravenlok.api.Environment"},
        {E, "dravenlok.api.Environment.Type"},
        {M, "dravenlok.api.CreateEnvironmentRequest"}},
       {"Environment", "Environments", "CreateEnvironmentRequest"},
       {}},
      {"api/forwarder_mode.proto", "dravenlok.api", {}, {{E, "dravenlok.api.ForwarderMode"}}},
      {"api/forwarder.proto",
       "dravenlok.api",
       {"api/identifier.proto"},
       {{M, "dravenlok.api.ForwarderVersion"},
        {M, "dravenlok.api.UpdateForwardersOnAssetsResponse.ValidationErrorCountsEntry"},
        {E, "dravenlok.api.AssetLogCollectionResponse.LogActionResponseCode"},
        {E, "dravenlok.api.OperatingSystem"},
        {E, "dravenlok.api.UpdateActionCode"}},
       {"ForwarderVersion", "Forwarder", "ListForwardersResponse", "CreateForwarderResponse",
        "UpdateGroup", "UpdateAssetResponse", "UpdateValidationError",
        "UpdateForwardersOnAssetsResponse", "CollectAssetsLogsResponse",
        "AssetLogCollectionResponse", "ValidateForwarderUpdatesOnAssetsResponse",
        "ValidationError"},
       {"OperatingSystem", "UpdateActionCode", "ValidationFailure"}},
      {"api/asset.proto",
       "dravenlok.api",
       {"api/forwarder.proto", "api/forwarder_events.proto", "api/forwarder_mode.proto",
        "api/identifier.proto", "api/intake.proto", kTimestamp},
       {{M, "dravenlok.api.Asset"},
        {M, "dravenlok.api.AssetMetadata"},
        {M, "dravenlok.api.AssetSummary.OperatingSystemCount"},
        {M, "dravenlok.api.AssetCountForObjects.AssetCountsEntry"},
        {E, "dravenlok.api.UpdateStatus"},
        {E, "dravenlok.api.ForwarderDriverStatus"}},
       {"Asset", "Assets", "FileData", "CompositeAsset", "AssetMetadata", "AssetSummary",
        "SightingsRateLimits", "AssetOSVersion", "FileLocation", "AssetCountForObjects",
        "GetDefaultPolicyRequest", "ForwarderOverride"},
       {"BackscanStatus", "UpdateStatus", "AssetType", "AssetStatus", "OperatingSystemVariant",
        "ForwarderOverrideType", "ForwarderDriverStatus"}},
      {"api/forwarder_events.proto",
       "dravenlok.api",
       {"api/forwarder.proto", "google/protobuf/duration.proto", kTimestamp},
       {{M, "dravenlok.api.HostEvents"},
        {M, "dravenlok.api.HostEvent"},
        {M, "dravenlok.api.TelemetryPerformanceCountersDetails.CountersEntry"},
        {E, "dravenlok.api.EventLevel"},
        {E, "dravenlok.api.EventStatus"}},
       {"AlertDetailsUploadFailed", "AlertDetailsRestartDueCriticalError",
        "AlertDetailsTraceAssert", "AlertDetailsFileSightingsFailed", "AlertDetailsLogTruncated",
        "AlertDetailsUpdateFailed", "AlertDetailsRateControlFailed",
        "AlertDetailsDriverConnectFailed", "AlertDetailsDriverConfigurationFailed",
        "AuditLogDetails", "TelemetryPerformanceCountersDetails", "HostEvent", "HostEvents"},
       {"EventType", "EventKind", "EventLevel", "EventStatus"}},
      {"api/behavior.proto",
       "dravenlok.api",
       {"api/auth.proto", "api/c2.proto", "api/identifier.proto", kTimestamp},
       {{M, "dravenlok.api.Detonation"},
        {M, "dravenlok.api.DetonationRecord"},
        {M, "dravenlok.api.NetworkReport"},
        {E, "dravenlok.api.DetonationPlan"}},
       {"TriageReport", "NetworkReport", "Detonation", "DetonationRecord", "FileAction",
        "RegistryKeyAction", "MitreAttackTTP", "Detection"},
       {"Action", "Detonator", "DetonationPlan"}},
      {"api/object.proto",
       "dravenlok.api",
       {"api/identifier.proto", kTimestamp},
       {{M, "dravenlok.api.Object"},
        {M, "dravenlok.api.SimilarObject"},
        {E, "dravenlok.api.ObjectRelation"}},
       {"Object", "EnvironmentTimestamp", "ObjectRelationships", "RelatedObject", "RuleMatch",
        "SimilarObject", "GetDetonationRawReportRequest", "GetDetonationRawReportResponse"},
       {"ExistanceState", "ObjectRelation"}},
      {"api/rule.proto",
       "dravenlok.api",
       {"api/identifier.proto", kTimestamp},
       {{M, "dravenlok.api.Rule"}, {M, "dravenlok.api.RuleError"}, {E, "dravenlok.api.RuleStatus"}},
       {"RuleError", "Rule", "EnvironmentMatchCount", "RuleEnvironmentMatchCount",
        "RuleObjectMatchCount", "RuleIdObjectMatchCount", "RuleProgress"},
       {"YaraRuleType", "RulesOrderProperty", "RuleStatus", "HashedRuleStatus", "MatchType"}},
      {"api/tag.proto",
       "dravenlok.api",
       {"api/identifier.proto"},
       {{M, "dravenlok.api.Tag"}, {E, "dravenlok.api.TagFilter.FilteringType"}},
       {"Tag", "TagFilter"},
       {}},
      {"api/c2.proto",
       "dravenlok.api",
       {},
       {{M, "dravenlok.api.C2"},
        {M, "dravenlok.api.Connection"},
        {E, "dravenlok.api.TransportProtocol"}},
       {"Hostname", "IpAddress", "Connection", "C2"},
       {"NetworkIndicatorSource", "TransportProtocol"}},
      {"api/intake.proto",
       "dravenlok.api",
       {"api/identifier.proto", kTimestamp},
       {{M, "dravenlok.api.Filter"},
        {M, "dravenlok.api.OriginMetadata.Web"},
        {M, "dravenlok.api.IntakeIntegration"}},
       {"Filter", "ListFiltersRequest", "ListFiltersResponse", "GetFilterRequest",
        "CreateFilterRequest", "UpdateFilterRequest", "DeleteFilterRequest",
        "CrowdstrikeOrganization", "IntakeIntegration", "SentinelOneConfiguration",
        "OriginMetadata"},
       {}},
      {"api/query.proto",
       "dravenlok.api",
       {"api/asset.proto", "api/forwarder.proto", "api/identifier.proto", kTimestamp},
       {{M, "dravenlok.api.QueryStats.HighlightedMatches"},
        {M, "dravenlok.api.QueryStats.HighlightsEntry"},
        {E, "dravenlok.api.QueryStats.Relation"},
        {M, "dravenlok.api.QueryFilter"},
        {E, "dravenlok.api.QuerySource"}},
       {"DateRange", "QueryFilter", "StringList", "AdvancedQuery", "AssetQuery", "ObjectsList",
        "QueryStats", "ProcessNLPQueryRequest", "ProcessNLPQueryResponse"},
       {"CELEnvironmentEnum", "QueryStatus", "QuerySource"}},
      {"api/intake_policy.proto",
       "dravenlok.api",
       {"api/asset.proto", "api/forwarder.proto", "api/forwarder_mode.proto",
        "api/identifier.proto", "api/query.proto", "api/timeofday.proto", kTimestamp},
       {{M, "dravenlok.api.AssetGroup.StaticAssetList"}, {E, "dravenlok.api.BandwidthLimit"}},
       {"AssetGroup", "PolicyConfiguration", "OverrideConfig", "Policy", "ExtensionCategory",
        "Extension", "Exclusion", "ListExclusionsRequest", "ListExclusionsResponse",
        "ListPoliciesResponse", "UpdatePolicyResponse"},
       {"ProcessPriorityClass", "ExclusionType", "BandwidthLimit"}},
      {"api/legal_documents.proto",
       "dravenlok.api",
       {},
       {{M, "dravenlok.api.LegalDocument"}},
       {"LegalDocument"},
       {}},
      {"api/magic.proto",
       "dravenlok.api",
       {},
       {{M, "dravenlok.api.Magic"}, {E, "dravenlok.api.MagicNumber"}},
       {"Magic", "MagicYara"},
       {"MagicNumber"}},
      {"api/malware_index.proto",
       "dravenlok.api",
       {"api/avscan.proto", kTimestamp},
       {{M, "dravenlok.api.MalwareIndexResult"}},
       {"ArdelithModelResult", "MalwareIndexResult"},
       {}},
      {"api/wendrip.proto",
       "dravenlok.api",
       {"api/identifier.proto", kTimestamp},
       {{M, "dravenlok.api.TimelineRow"}, {M, "dravenlok.api.TlshDistance"}},
       {"Timeline", "VariantsSummary", "TimelineRow", "AssetInfo", "TlshDistance"},
       {}},
      {"api/elf/file_header.proto",
       "dravenlok.api.elf",
       {},
       {{E, "dravenlok.api.elf.Machine"}, {E, "dravenlok.api.elf.Type"}}},
      {"api/elf/elf.proto",
       "dravenlok.api.elf",
       {"api/elf/file_header.proto"},
       {{M, "dravenlok.api.elf.ElfFileMetadata"}, {M, "dravenlok.api.elf.ElfFileHeader"}}},
      {"api/macho/file_header.proto",
       "dravenlok.api.macho",
       {},
       {{E, "dravenlok.api.macho.Magic"},
        {E, "dravenlok.api.macho.Cpu"},
        {E, "dravenlok.api.macho.Type"}}},
      {"api/macho/macho.proto",
       "dravenlok.api.macho",
       {"api/macho/file_header.proto"},
       {{M, "dravenlok.api.macho.SubCpu"},
        {E, "dravenlok.api.macho.MachoFileMetadata.MachoFileState"}}},
      {"api/imphash/imphash.proto",
       "dravenlok.api.imphash",
       {},
       {{M, "dravenlok.api.imphash.ImpHash"}, {E, "dravenlok.api.imphash.ImpHashType"}}},
      {"api/avscan.proto",
       "dravenlok.api",
       {},
       {{M, "dravenlok.api.AVResult.Detection"}, {E, "dravenlok.api.AVResult.Engine"}}},
      {"api/capa.proto",
       "dravenlok.api",
       {},
       {{M, "dravenlok.api.MBC"}, {E, "dravenlok.api.Capa.CapaFileState"}}},
      {"api/coverage.proto",
       "dravenlok.api",
       {"api/identifier.proto", kTimestamp},
       {{M, "dravenlok.api.Coverage"}, {E, "dravenlok.api.CoverageRange"}}},
      {"api/edr_alert.proto",
       "dravenlok.api",
       {},
       {{M, "dravenlok.api.EdrAlert"}, {E, "dravenlok.api.EdrAlertFormat"}}},
      {"api/entropy.proto", "dravenlok.api", {}, {{M, "dravenlok.api.Entropy"}}},
      {"api/entrypoint.proto",
       "dravenlok.api",
       {},
       {{M, "dravenlok.api.EntryPoint"}, {E, "dravenlok.api.EntryPointFileType"}}},
      {"api/metadata.proto",
       "dravenlok.api",
       {"api/asset.proto",
        "api/avscan.proto",
        "api/behavior.proto",
        "api/c2.proto",
        "api/capa.proto",
        "api/elf/elf.proto",
        "api/entropy.proto",
        "api/entrypoint.proto",
        "api/identifier.proto",
        "api/imphash/imphash.proto",
        "api/macho/macho.proto",
        "api/magic.proto",
        "api/malware_index.proto",
        "api/opswat.proto",
        "api/pefile.proto",
        "api/scarvel.proto",
        "api/unpacker.proto",
        "api/url.proto",
        "api/x509.proto",
        "api/xor_content.proto",
        kTimestamp},
       {{M, "dravenlok.api.ExtractedMetadata"},
        {M, "dravenlok.api.DNSHistory.DNSPing"},
        {E, "dravenlok.api.MetadataScanner"},
        {E, "dravenlok.api.DNSLookupResult.Status"},
        {E, "dravenlok.api.DNS_Record_Action"}}},
      {"api/pefile.proto",
       "dravenlok.api",
       {kTimestamp},
       {{M, "dravenlok.api.PEStruct"},
        {M, "dravenlok.api.PEFileMetadata"},
        {E, "dravenlok.api.PEFileState"}}},
      {"api/relationship.proto",
       "dravenlok.api",
       {"api/auth.proto", "api/identifier.proto", "google/protobuf/any.proto", kTimestamp},
       {{M, "dravenlok.api.Relationship"}, {E, "dravenlok.api.RelationshipType"}}},
      {"api/scarvel.proto", "dravenlok.api", {}, {{M, "dravenlok.api.Scarvels"}}},
      {"api/trakk.proto",
       "dravenlok.api",
       {"api/asset.proto", "api/environment.proto", "api/magic.proto", "api/malware_index.proto",
        "api/object.proto", kTimestamp},
       {{M, "dravenlok.api.TrakkObject"}, {E, "dravenlok.api.TrakkStatus"}}},
      {"api/scan_report.proto",
       "dravenlok.api",
       {"api/identifier.proto", "api/object.proto", "api/query.proto", kTimestamp},
       {{M, "dravenlok.api.ScanReport"}, {M, "dravenlok.api.Histogram"}}},
      {"api/opswat.proto",
       "dravenlok.api",
       {kTimestamp},
       {{M, "dravenlok.api.ScanDetailEntry"}, {E, "dravenlok.api.ProcessingResult"}}},
      {"api/status_details.proto",
       "dravenlok.api",
       {},
       {{M, "dravenlok.api.MissingLegalDocuments"}, {M, "dravenlok.api.EnvNotAuthorized"}}},
      {"api/preference.proto",
       "dravenlok.api",
       {"api/identifier.proto", "api/threat_intel.proto", kTimestamp},
       {{M, "dravenlok.api.SavedSetting"}, {E, "dravenlok.api.SavedSetting.EntityType"}}},
      {"api/threat_intel.proto",
       "dravenlok.api",
       {"api/auth.proto", "api/identifier.proto", kTimestamp},
       {{M, "dravenlok.api.ThreatReport"},
        {E, "dravenlok.api.ThreatReportSummaryMetadata.ThreatReportSummaryFileType"},
        {E, "dravenlok.api.ThreatReportSource"}}},
      {"api/trigger.proto",
       "dravenlok.api",
       {"api/identifier.proto", "api/malware_index.proto", "api/opswat.proto", "api/ugc.proto",
        kTimestamp},
       {{M, "dravenlok.api.Trigger.Condition"},
        {E, "dravenlok.api.Trigger.Condition.State"},
        {E, "dravenlok.api.Trigger.Action.Version"},
        {E, "dravenlok.api.TriggerNotification.MatchType"}}},
      {"api/token.proto",
       "dravenlok.api",
       {"api/options.proto", kTimestamp},
       {{M, "dravenlok.api.QueryResourcePageToken"},
        {M, "dravenlok.api.QueryResourcePageToken.string_and_time"}}},
      {"api/user_settings.proto",
       "dravenlok.api",
       {"google/protobuf/struct.proto"},
       {{M, "dravenlok.api.UserSettings"}}},
      {"api/timeofday.proto", "dravenlok.api", {}, {{M, "dravenlok.api.TimeOfDay"}}},
      {"api/ugc.proto",
       "dravenlok.api",
       {"api/auth.proto", "api/identifier.proto", kTimestamp},
       {{M, "dravenlok.api.Opinion"},
        {E, "dravenlok.api.OpinionVerdict"},
        {E, "dravenlok.api.CommentAction"}}},
      {"api/unpacker.proto",
       "dravenlok.api",
       {"api/identifier.proto"},
       {{M, "dravenlok.api.Unpacker"}, {E, "dravenlok.api.UnpackerType"}}},
      {"api/url.proto", "dravenlok.api", {}, {{M, "dravenlok.api.URLs"}}},
      {"api/x509.proto",
       "dravenlok.api",
       {kTimestamp},
       {{M, "dravenlok.api.X509Certificate"}, {E, "dravenlok.api.PKCS7VerificationResult"}}},
      {"api/xor_content.proto",
       "dravenlok.api",
       {},
       {{M, "dravenlok.api.XORContent"}, {M, "dravenlok.api.XORMatch"}}},
  };
  return files;
}

// The file that declares `n`, or null when the registry does not know the name as that kind.
const pb::FileDescriptor* FileOf(const Name& n) {
  // The generated pool holds the schema files linked into this program. This source includes no
  // generated header, so nothing here pulls them in: a schema that is not linked shows up as a
  // failed lookup at run time, not as a compile error.
  const pb::DescriptorPool* pool = pb::DescriptorPool::generated_pool();
  // Each lookup matches both the full name and the kind. For example, "dravenlok.api.macho.Magic"
  // is listed as an enum, so asking for it as a message would yield null even though the name
  // exists.
  switch (n.kind) {
    case Kind::kMessage:
      if (const auto* d = pool->FindMessageTypeByName(n.full_name)) return d->file();
      break;
    case Kind::kEnum:
      if (const auto* d = pool->FindEnumTypeByName(n.full_name)) return d->file();
      break;
    case Kind::kExtension:
      // For an extension, file() is the file that declares it, not the one that holds the extended
      // message. That is why "dravenlok.api.audit" is expected in api/audit.proto, although the
      // message it extends lives elsewhere.
      if (const auto* d = pool->FindExtensionByName(n.full_name)) return d->file();
      break;
  }
  // Reached when the lookup for the chosen kind found nothing. Callers must test for null before
  // they read the file's name or package.
  return nullptr;
}

// Looks each file up by path and compares its package and complete import list with the row. Since
// the whole list is compared, an added, dropped or reordered import fails just as a wrong path
// does.
TEST(SchemaNames, FilesAndTheirImports) {
  const pb::DescriptorPool* pool = pb::DescriptorPool::generated_pool();
  for (const File& f : Files()) {
    // Adds the path to any failure message in this pass of the loop, which would otherwise show
    // only the differing values and not the row they came from.
    SCOPED_TRACE(f.path);
    const pb::FileDescriptor* file = pool->FindFileByName(f.path);
    // A missing file ends the whole test here, because the checks below would dereference null;
    // later rows are then not examined. The EXPECT checks, by contrast, record a mismatch and let
    // the loop go on.
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(file->package(), f.package);
    std::vector<std::string> imports;
    // dependency(i) follows the order of the import statements. For api/auth.proto the result must
    // be "api/identifier.proto" and then "google/protobuf/timestamp.proto"; the same two paths the
    // other way round would fail.
    for (int i = 0; i < file->dependency_count(); ++i)
      imports.push_back(file->dependency(i)->name());
    // The row's literals are turned into strings so that the vectors compare by content, not by
    // pointer. On a mismatch the test output prints both lists.
    EXPECT_EQ(imports, std::vector<std::string>(f.imports.begin(), f.imports.end()));
  }
}

// Goes from name to file, the opposite direction to the import test: each listed name is resolved
// on its own, and the file it leads to must be the one in the row. A type moved to another schema
// file is caught even when its full name stays the same.
TEST(SchemaNames, FullNamesResolveInTheirFiles) {
  int checked = 0;
  for (const File& f : Files()) {
    for (const Name& n : f.names) {
      SCOPED_TRACE(n.full_name);
      // The lookup does not use the row's path, so comparing the two below is a real check. For
      // "dravenlok.api.UserId" the registry itself has to answer "api/identifier.proto".
      const pb::FileDescriptor* file = FileOf(n);
      ASSERT_NE(file, nullptr);
      EXPECT_EQ(file->name(), f.path);
      EXPECT_EQ(file->package(), f.package);
      // Counts a name once it has resolved, whether or not the file and package comparisons above
      // succeeded.
      ++checked;
    }
  }
  // Guards against a pass with little or nothing checked, for instance after the table was emptied
  // or cut short: the loops would then run few times and report no failure. The limit is a floor
  // below the table's size, so ordinary additions do not touch it; exactly 100 names would still
  // fail.
  EXPECT_GT(checked, 100);
}

// Compares the declared order of top-level messages and enums, each as a separate sequence. How
// messages and enums are interleaved in the file is not checked, since the descriptor keeps them
// in two lists.
TEST(SchemaNames, TopLevelDeclaredOrder) {
  const pb::DescriptorPool* pool = pb::DescriptorPool::generated_pool();
  for (const File& f : Files()) {
    SCOPED_TRACE(f.path);
    const pb::FileDescriptor* file = pool->FindFileByName(f.path);
    ASSERT_NE(file, nullptr);
    // An empty message list means the row makes no claim about top-level messages, so it is
    // skipped instead of being compared with the file's real list.
    if (!f.messages.empty()) {
      std::vector<std::string> got;
      // Only top-level messages are counted, and name() is the short name without the package.
      // Nested messages and generated map entries stay out, so "ValidationErrorCountsEntry"
      // appears among the full names of api/forwarder.proto but not in its message list.
      for (int i = 0; i < file->message_type_count(); ++i)
        got.push_back(file->message_type(i)->name());
      EXPECT_EQ(got, std::vector<std::string>(f.messages.begin(), f.messages.end()));
    }
    // A filled message list switches the enum check on as well. For api/tag.proto the enum list is
    // empty and must match zero top-level enums; TagFilter.FilteringType is nested and does not
    // count. For api/forwarder_mode.proto both lists are empty, so the check is skipped; without
    // this condition its top-level ForwarderMode would be compared with an empty list and fail.
    if (!f.enums.empty() || !f.messages.empty()) {
      std::vector<std::string> got;
      for (int i = 0; i < file->enum_type_count(); ++i) got.push_back(file->enum_type(i)->name());
      EXPECT_EQ(got, std::vector<std::string>(f.enums.begin(), f.enums.end()));
    }
  }
}

// A short type name that exists in several packages resolves to the package it names.
TEST(SchemaNames, SameShortNameInSeveralPackages) {
  // Pairs of equal short names in different packages, in some cases of different kinds, such as
  // the message "dravenlok.api.Magic" and the enum "dravenlok.api.macho.Magic". Some of these
  // packages have no row in Files(), so their names are resolved only here.
  const std::vector<Name> names = {
      {M, "dravenlok.api.QueryFilter"}, {M, "dravenlok.corumbel.frontend.api.QueryFilter"},
      {M, "dravenlok.api.ObjectId"},    {M, "dravenlok.corumbel.intake.http.api.ObjectId"},
      {M, "dravenlok.api.Magic"},       {E, "dravenlok.api.macho.Magic"},
      {E, "dravenlok.api.elf.Type"},    {E, "dravenlok.api.macho.Type"},
  };
  for (const Name& n : names) {
    SCOPED_TRACE(n.full_name);
    // The kind is part of the lookup here too, so an entry marked with the wrong one gives null
    // and ends the test at the assertion below.
    const pb::FileDescriptor* file = FileOf(n);
    ASSERT_NE(file, nullptr);
    // A string copy is needed because a plain character pointer has no starts_with.
    std::string full = n.full_name;
    // These entries carry no package of their own, so the declaring file's package is checked as a
    // prefix of the full name. The added dot makes the match end on a whole name part:
    // "dravenlok.api." is a prefix of "dravenlok.api.Magic", but would not be one of a name
    // starting "dravenlok.apis.". On failure the package actually found is printed.
    EXPECT_TRUE(full.starts_with(file->package() + ".")) << file->package();
  }
}

}  // namespace
