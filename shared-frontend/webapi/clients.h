// Clients of the platform's front-end gRPC services (package dravenlok.corumbel.frontend.api):
// User, Auth, Organizations, Environments, Query, Objects, Rules and Tags.
//
// Each client holds a stub on a shared connection and nothing else; it is cheap to copy and
// safe to use from several threads at once. There is one operation per RPC of its service, in
// the service's order. A unary operation makes exactly one call with a fresh
// grpc::ClientContext built from the call context (metadata, deadline, cancellation) and
// returns the response, or the call's error as an RPC-status error ("rpc error: code = ...
// desc = ..."). The clients add no metadata, deadline or retry of their own.
//
//   QueryClient query = NewQueryClient(channel);
//   auto answer = query.QueryAssets(ctx.WithTimeout(2s), request);
//   if (!answer) return Fail(Wrap(answer.error(), "query assets"));
//
// GetObject of ObjectsClient is a server stream: it returns an Objects_GetObjectClient whose
// request is already sent; Recv() yields each chunk, then std::nullopt at the normal end.
#pragma once

#include <grpcpp/channel.h>
#include <grpcpp/client_context.h>
#include <grpcpp/support/sync_stream.h>

#include <map>
#include <memory>
#include <optional>

#include "base/context/context.h"
#include "base/errors/errors.h"
#include "shared-frontend/webapi/auth.grpc.pb.h"
#include "shared-frontend/webapi/environments.grpc.pb.h"
#include "shared-frontend/webapi/objects.grpc.pb.h"
#include "shared-frontend/webapi/organizations.grpc.pb.h"
#include "shared-frontend/webapi/query.grpc.pb.h"
#include "shared-frontend/webapi/rules.grpc.pb.h"
#include "shared-frontend/webapi/tags.grpc.pb.h"
#include "shared-frontend/webapi/user.grpc.pb.h"

namespace vexlo::shared_frontend::webapi {

namespace frontend = ::dravenlok::corumbel::frontend::api;
namespace model = ::dravenlok::api;
using base::context::CallContext;
using Channel = std::shared_ptr<grpc::ChannelInterface>;
using Empty = google::protobuf::Empty;

class UserClient {
 public:
  explicit UserClient(Channel channel);

  Result<frontend::UserData> GetUserData(const CallContext& ctx, const Empty& req) const;
  Result<model::UserSettings> GetUserSettings(const CallContext& ctx,
                                              const frontend::GetUserSettingsRequest& req) const;
  Result<model::UserSettings> UpdateUserSettings(
      const CallContext& ctx, const frontend::UpdateUserSettingsRequest& req) const;

 private:
  std::shared_ptr<frontend::User::Stub> stub_;
};

class AuthClient {
 public:
  explicit AuthClient(Channel channel);

  Result<model::AuthToken> GenerateAuthToken(const CallContext& ctx,
                                             const frontend::GenerateAuthTokenRequest& req) const;
  Result<model::AuthToken> GenerateForwarderAuthToken(
      const CallContext& ctx, const frontend::GenerateForwarderAuthTokenRequest& req) const;
  Result<model::Users> GetUsers(const CallContext& ctx, const frontend::GetUsersRequest& req) const;
  Result<frontend::GenerateMaintenanceTokenResponse> GenerateMaintenanceToken(
      const CallContext& ctx, const frontend::GenerateMaintenanceTokenRequest& req) const;
  Result<frontend::ListAuthTokensResponse> ListAuthTokens(
      const CallContext& ctx, const model::ListAuthTokensRequest& req) const;
  Result<model::RevokeAuthTokensResponse> RevokeAuthTokens(
      const CallContext& ctx, const model::RevokeAuthTokensRequest& req) const;
  Result<Empty> ModifyUserRole(const CallContext& ctx,
                               const frontend::ModifyUserRoleRequest& req) const;

 private:
  std::shared_ptr<frontend::Auth::Stub> stub_;
};

class OrganizationsClient {
 public:
  explicit OrganizationsClient(Channel channel);

  Result<model::Organization> CreateOrganization(
      const CallContext& ctx, const frontend::CreateOrganizationRequest& req) const;
  Result<model::Organization> GetOrganization(const CallContext& ctx,
                                              const frontend::GetOrganizationRequest& req) const;
  Result<frontend::EnvironmentPermissions> GetEnvironmentPermissions(
      const CallContext& ctx, const frontend::GetEnvironmentPermissionsRequest& req) const;
  Result<frontend::SendMagicLinkResponse> SendMagicLink(
      const CallContext& ctx, const frontend::SendMagicLinkRequest& req) const;
  Result<frontend::ListOrganizationsResponse> ListOrganizations(
      const CallContext& ctx, const frontend::ListOrganizationsRequest& req) const;
  Result<frontend::ListImpersonatableOrganizationsResponse> ListImpersonatableOrganizations(
      const CallContext& ctx, const frontend::ListImpersonatableOrganizationsRequest& req) const;
  Result<frontend::ListManagedOrganizationsResponse> ListManagedOrganizations(
      const CallContext& ctx, const frontend::ListManagedOrganizationsRequest& req) const;
  Result<model::ListUsersResponse> ListUsers(const CallContext& ctx,
                                             const frontend::ListUsersRequest& req) const;
  Result<model::Organization> AddDomain(const CallContext& ctx,
                                        const frontend::AddDomainRequest& req) const;
  Result<model::Organization> UpdateOrganizationNewUserType(
      const CallContext& ctx, const frontend::UpdateOrganizationNewUserTypeRequest& req) const;
  Result<model::Organization> UpdateOrganizationDefaultEnvironments(
      const CallContext& ctx, const model::UpdateOrganizationDefaultEnvironmentsRequest& req) const;

 private:
  std::shared_ptr<frontend::Organizations::Stub> stub_;
};

class EnvironmentsClient {
 public:
  explicit EnvironmentsClient(Channel channel);

  Result<model::Environment> CreateEnvironment(const CallContext& ctx,
                                               const model::CreateEnvironmentRequest& req) const;
  Result<model::Environments> GetEnvironments(const CallContext& ctx,
                                              const frontend::GetEnvironmentsRequest& req) const;
  Result<frontend::ListEnvironmentsResponse> ListEnvironments(
      const CallContext& ctx, const frontend::ListEnvironmentsRequest& req) const;
  Result<Empty> GrantOrganizationsAccessToEnvironment(
      const CallContext& ctx,
      const frontend::GrantOrganizationsAccessToEnvironmentRequest& req) const;
  Result<Empty> RevokeOrganizationsAccessToEnvironment(
      const CallContext& ctx,
      const frontend::RevokeOrganizationsAccessToEnvironmentRequest& req) const;

 private:
  std::shared_ptr<frontend::Environments::Stub> stub_;
};

class QueryClient {
 public:
  explicit QueryClient(Channel channel);

  Result<frontend::QueryAssetsResponse> QueryAssets(const CallContext& ctx,
                                                    const frontend::QueryAssetsRequest& req) const;
  Result<frontend::QueryObjectsResponse> QueryObjects(
      const CallContext& ctx, const frontend::QueryObjectsRequest& req) const;
  Result<frontend::QuerySimilarObjectsResponse> QuerySimilarObjects(
      const CallContext& ctx, const frontend::QuerySimilarObjectsRequest& req) const;
  Result<frontend::BatchQuerySimilarObjectsResponse> BatchQuerySimilarObjects(
      const CallContext& ctx, const frontend::BatchQuerySimilarObjectsRequest& req) const;
  Result<frontend::QueryYaraRulesResponse> QueryYaraRules(
      const CallContext& ctx, const frontend::QueryYaraRulesRequest& req) const;
  Result<frontend::QueryIPAddressesResponse> QueryIPAddresses(
      const CallContext& ctx, const frontend::QueryIPAddressesRequest& req) const;
  Result<frontend::QueryHostnamesResponse> QueryHostnames(
      const CallContext& ctx, const frontend::QueryHostnamesRequest& req) const;
  Result<frontend::ValidateCELResponse> ValidateCELQuery(
      const CallContext& ctx, const frontend::ValidateCELRequest& req) const;
  Result<model::ProcessNLPQueryResponse> GetProcessedNLPQuery(
      const CallContext& ctx, const model::ProcessNLPQueryRequest& req) const;
  Result<frontend::ListRulesPaginatedResponse> ListRulesPaginated(
      const CallContext& ctx, const frontend::ListRulesPaginatedRequest& req) const;
  Result<frontend::BatchGetRulesMatchCountsResponse> BatchGetRulesMatchCounts(
      const CallContext& ctx, const frontend::BatchGetRulesMatchCountsRequest& req) const;
  Result<frontend::ListEnvironmentMatchCountsResponse> ListEnvironmentMatchCounts(
      const CallContext& ctx, const frontend::ListEnvironmentMatchCountsRequest& req) const;
  Result<frontend::AssetSummary> GetAssetSummary(const CallContext& ctx,
                                                 const frontend::GetAssetSummaryRequest& req) const;
  Result<model::AdvancedQuery> GetAdvancedQuery(const CallContext& ctx,
                                                const frontend::GetAdvancedQueryRequest& req) const;
  Result<model::HostnamesMetadata> GetHostnamesMetadata(
      const CallContext& ctx, const frontend::GetHostnamesMetadataRequest& req) const;
  Result<frontend::IpMetadata> GetIpMetadata(const CallContext& ctx,
                                             const frontend::GetIpMetadataRequest& req) const;
  Result<frontend::BatchGetIpMetadataResponse> BatchGetIpMetadata(
      const CallContext& ctx, const frontend::BatchGetIpMetadataRequest& req) const;
  Result<frontend::HostnameMetadata> GetHostnameMetadata(
      const CallContext& ctx, const frontend::GetHostnameMetadataRequest& req) const;
  Result<frontend::BatchGetHostnameMetadataResponse> BatchGetHostnameMetadata(
      const CallContext& ctx, const frontend::BatchGetHostnameMetadataRequest& req) const;
  Result<model::HostnamesIPs> GetIPsByHostnames(
      const CallContext& ctx, const frontend::GetIPsByHostnamesRequest& req) const;
  Result<model::IPsHostnames> GetHostnamesByIPs(
      const CallContext& ctx, const frontend::GetHostnamesByIPsRequest& req) const;
  Result<model::HostnameList> GetHostnamesByRange(
      const CallContext& ctx, const frontend::GetHostnamesByRangeRequest& req) const;
  Result<model::FullDNSHistory> GetHostnameDNSHistory(
      const CallContext& ctx, const frontend::GetHostnameDNSHistoryRequest& req) const;

 private:
  std::shared_ptr<frontend::Query::Stub> stub_;
};

// The receiving end of one GetObject stream. It owns the call's ClientContext and reader and
// belongs to the one thread that reads it. The call context given to GetObject governs the
// whole stream: once it is cancelled or past its deadline, the next Recv ends the stream with
// an error. Dropping the stream before its end cancels the call.
class Objects_GetObjectClient {
 public:
  using Metadata = std::multimap<grpc::string_ref, grpc::string_ref>;

  Objects_GetObjectClient(Objects_GetObjectClient&&) = default;
  Objects_GetObjectClient& operator=(Objects_GetObjectClient&&) = delete;
  ~Objects_GetObjectClient();

  // The next chunk (an empty chunk is a chunk, not the end); std::nullopt once the server has
  // ended the stream normally; the stream's status as an error otherwise. After the end or an
  // error every further call returns the same result again.
  Result<std::optional<frontend::ObjectChunk>> Recv();

  // The server's response headers; waits for them when nothing has been received yet.
  const Metadata& Header();
  // The server's trailers; complete once Recv has reported the end or an error.
  const Metadata& Trailer() const { return context_->GetServerTrailingMetadata(); }
  grpc::ClientContext& context() { return *context_; }

 private:
  friend class ObjectsClient;
  Objects_GetObjectClient(CallContext call, std::unique_ptr<grpc::ClientContext> context,
                          std::unique_ptr<grpc::ClientReader<frontend::ObjectChunk>> reader);

  CallContext call_;
  // Declared before the reader, which refers to it, so that it outlives the reader.
  std::unique_ptr<grpc::ClientContext> context_;
  std::unique_ptr<grpc::ClientReader<frontend::ObjectChunk>> reader_;
  bool started_ = false;  // a Read or the wait for headers has happened
  bool done_ = false;     // Finish has been called
  std::optional<Error> failure_;
};

class ObjectsClient {
 public:
  explicit ObjectsClient(Channel channel);

  // Opens the server stream of the object's content: sends `req` and closes the sending side.
  Result<Objects_GetObjectClient> GetObject(const CallContext& ctx,
                                            const frontend::EnvironmentObjectId& req) const;
  Result<model::Object> GetObjectMetadata(const CallContext& ctx,
                                          const frontend::GetObjectMetadataRequest& req) const;
  Result<model::Object> GetObjectMetadataV2(const CallContext& ctx,
                                            const frontend::GetObjectMetadataV2Request& req) const;
  Result<frontend::Strings> GetStrings(const CallContext& ctx,
                                       const frontend::EnvironmentObjectId& req) const;
  Result<model::ExtractedMetadata> GetExtractedMetadata(
      const CallContext& ctx, const frontend::GetExtractedMetadataRequest& req) const;
  Result<model::ExtractedMetadatas> GetExtractedMetadatas(
      const CallContext& ctx, const frontend::GetExtractedMetadatasRequest& req) const;
  Result<model::AllMetadataForObjects> GetAllMetadataForObjects(
      const CallContext& ctx, const frontend::GetAllMetadataForObjectsRequest& req) const;
  Result<model::Detonation> CreateDetonation(const CallContext& ctx,
                                             const frontend::CreateDetonationRequest& req) const;
  Result<frontend::BatchCreateDetonationsResponse> BatchCreateDetonations(
      const CallContext& ctx, const frontend::BatchCreateDetonationsRequest& req) const;
  Result<model::Detonation> GetDetonation(const CallContext& ctx,
                                          const frontend::GetDetonationRequest& req) const;
  Result<frontend::ListDetonationRecordsResponse> ListDetonationRecords(
      const CallContext& ctx, const frontend::ListDetonationRecordsRequest& req) const;
  Result<frontend::ObjectsRuleMatches> GetObjectsRuleMatches(
      const CallContext& ctx, const frontend::EnvironmentObjectsId& req) const;
  Result<model::AssetCountForObjects> GetAssetCountForObjects(
      const CallContext& ctx, const frontend::EnvironmentObjectsId& req) const;
  Result<model::ObjectRelationships> GetObjectRelationships(
      const CallContext& ctx, const frontend::GetObjectRelationshipsRequest& req) const;
  Result<model::GetDetonationRawReportResponse> GetDetonationRawReport(
      const CallContext& ctx, const model::GetDetonationRawReportRequest& req) const;
  Result<Empty> CopyObject(const CallContext& ctx, const frontend::CopyObjectRequest& req) const;
  Result<frontend::ListObjectsHashesResponse> ListObjectsHashes(
      const CallContext& ctx, const frontend::ListObjectsHashesRequest& req) const;
  Result<frontend::GetPrevalenceResponse> GetPrevalence(
      const CallContext& ctx, const frontend::GetPrevalenceRequest& req) const;

 private:
  std::shared_ptr<frontend::Objects::Stub> stub_;
};

class RulesClient {
 public:
  explicit RulesClient(Channel channel);

  Result<model::Rule> CreateRule(const CallContext& ctx,
                                 const frontend::CreateRuleRequest& req) const;
  Result<model::Rule> GetRule(const CallContext& ctx, const frontend::GetRuleRequest& req) const;
  Result<model::RuleProgress> GetRuleProgress(const CallContext& ctx,
                                              const frontend::GetRuleProgressRequest& req) const;
  Result<frontend::BatchUpdateRuleStatusesResponse> BatchUpdateRuleStatuses(
      const CallContext& ctx, const frontend::BatchUpdateRuleStatusesRequest& req) const;
  Result<Empty> DeleteRule(const CallContext& ctx, const frontend::DeleteRuleRequest& req) const;
  Result<Empty> BatchDeleteRules(const CallContext& ctx,
                                 const frontend::BatchDeleteRulesRequest& req) const;
  Result<frontend::CompileRuleResponse> CompileRule(const CallContext& ctx,
                                                    const frontend::CompileRuleRequest& req) const;
  Result<frontend::OneOffScanResponse> OneOffScan(const CallContext& ctx,
                                                  const frontend::OneOffScanRequest& req) const;
  Result<frontend::PredictiveScanResponse> PredictiveScan(
      const CallContext& ctx, const frontend::PredictiveScanRequest& req) const;
  Result<frontend::ZephlaneResponse> Zephlane(const CallContext& ctx,
                                              const frontend::ZephlaneRequest& req) const;

 private:
  std::shared_ptr<frontend::Rules::Stub> stub_;
};

class TagsClient {
 public:
  explicit TagsClient(Channel channel);

  Result<model::Tag> CreateTag(const CallContext& ctx, const frontend::CreateTagRequest& req) const;
  Result<frontend::BatchCreateTagsResponse> BatchCreateTags(
      const CallContext& ctx, const frontend::BatchCreateTagsRequest& req) const;
  Result<Empty> DeleteTag(const CallContext& ctx, const frontend::DeleteTagRequest& req) const;
  Result<Empty> BatchDeleteTags(const CallContext& ctx,
                                const frontend::BatchDeleteTagsRequest& req) const;
  Result<frontend::QueryTagsResponse> QueryTags(const CallContext& ctx,
                                                const frontend::QueryTagsRequest& req) const;
  Result<frontend::BatchQueryTagsResponse> BatchQueryTags(
      const CallContext& ctx, const frontend::BatchQueryTagsRequest& req) const;

 private:
  std::shared_ptr<frontend::Tags::Stub> stub_;
};

inline UserClient NewUserClient(Channel channel) { return UserClient(std::move(channel)); }
inline AuthClient NewAuthClient(Channel channel) { return AuthClient(std::move(channel)); }
inline OrganizationsClient NewOrganizationsClient(Channel channel) {
  return OrganizationsClient(std::move(channel));
}
inline EnvironmentsClient NewEnvironmentsClient(Channel channel) {
  return EnvironmentsClient(std::move(channel));
}
inline QueryClient NewQueryClient(Channel channel) { return QueryClient(std::move(channel)); }
inline ObjectsClient NewObjectsClient(Channel channel) { return ObjectsClient(std::move(channel)); }
inline RulesClient NewRulesClient(Channel channel) { return RulesClient(std::move(channel)); }
inline TagsClient NewTagsClient(Channel channel) { return TagsClient(std::move(channel)); }

}  // namespace vexlo::shared_frontend::webapi
