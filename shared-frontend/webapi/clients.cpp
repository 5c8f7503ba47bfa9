/*
 * Carries the front-end services' operations over gRPC in two ways. Unary operations pass the call
 * context, the client's stub, a pointer to the generated stub method and the request to Unary, and
 * return its result as it is. GetObject instead opens a server stream and hands back an object
 * that owns the running call; its Recv pulls the chunks, and its destructor ends the call if the
 * caller stops early. The stream keeps flags for "headers or messages asked for" and "finished",
 * since gRPC allows the header wait and Finish only at certain points. The clients keep nothing
 * between calls but their stub.
 */
#include "shared-frontend/webapi/clients.h"

#include <utility>

#include "base/context/unary.h"

namespace vexlo::shared_frontend::webapi {

using base::context::Unary;

// Takes over both the context and the reader, because gRPC needs the ClientContext alive for as
// long as the call made with it. The call context is kept as well, so that Recv can look for a
// cancellation later on.
Objects_GetObjectClient::Objects_GetObjectClient(
    CallContext call, std::unique_ptr<grpc::ClientContext> context,
    std::unique_ptr<grpc::ClientReader<frontend::ObjectChunk>> reader)
    : call_(std::move(call)), context_(std::move(context)), reader_(std::move(reader)) {}

// Does nothing after Recv has seen the end, because Finish has then been called already and may be
// called only once. The null check covers a stream whose reader was moved into another object,
// which then has the duty to finish the call.
Objects_GetObjectClient::~Objects_GetObjectClient() {
  // A stream given up before its end is cancelled, so that Finish returns at once.
  if (reader_ && !done_) {
    context_->TryCancel();
    // Finish is still needed after the cancel to complete the call before the reader and context
    // are freed. Its status is dropped, as no caller is left to receive it.
    reader_->Finish();
  }
}

// Returns the next chunk, std::nullopt at a normal end, or the call's error. The end is
// remembered: with two chunks and an OK status, calls one and two give the chunks, call three
// reads the end and finishes, and call four gives std::nullopt again without touching the reader.
// After a failed status, later calls repeat the same error.
Result<std::optional<frontend::ObjectChunk>> Objects_GetObjectClient::Recv() {
  if (!done_) {
    // Set before the Read, whatever its outcome, so that a later Header call does not wait for
    // headers that this Read already takes in.
    started_ = true;
    // The call context's cancellation reaches the call here; its deadline is the call's own,
    // so that a passed deadline still reads as DeadlineExceeded.
    if (std::optional<Error> err = call_.Err(); err && err->Is(base::errors::Canceled())) {
      // TryCancel is a best-effort request and reports nothing, so control goes on to Read. The
      // caller learns how the call ended from the status of Finish, in the same way as for any
      // other ending.
      context_->TryCancel();
    }
    frontend::ObjectChunk chunk;
    // A false return means only that no more messages come; it does not tell a normal end from a
    // broken call. The chunk is moved out, which spares a copy of its bytes.
    if (reader_->Read(&chunk)) return std::optional(std::move(chunk));
    // Only now may Finish be called, since the messages have been read to the end. It blocks until
    // the call's final status is there.
    grpc::Status status = reader_->Finish();
    // From here on neither Recv nor the destructor touches the reader again.
    done_ = true;
    // An OK status leaves failure_ empty, and that is what makes the code below report a normal
    // end.
    if (!status.ok()) failure_ = base::errors::FromRpcStatus(status);
  }
  // Reached on the call that finds the end and on each call after it. failure_ stays set, so the
  // error can be given again.
  if (failure_) return Fail(*failure_);
  return std::nullopt;
}

// Blocks until the server's headers arrive if nothing has been received yet; after a Recv or an
// earlier Header it returns at once. The started_ flag also guards against a second wait, which
// gRPC does not allow either.
const Objects_GetObjectClient::Metadata& Objects_GetObjectClient::Header() {
  // The headers arrive with the first message; waiting for them is allowed only before it.
  if (!started_) {
    started_ = true;
    reader_->WaitForInitialMetadata();
  }
  // The reference points into the ClientContext that this stream owns, so it must not be used
  // after the stream is gone.
  return context_->GetServerInitialMetadata();
}

// Returns without waiting for a chunk, and this function itself never returns an error: the Result
// always holds a stream. Callers therefore have to check Recv, even when GetObject succeeded. The
// request is needed only until this returns, but the stream keeps its own copy of the call
// context.
Result<Objects_GetObjectClient> ObjectsClient::GetObject(
    const CallContext& ctx, const frontend::EnvironmentObjectId& req) const {
  // The reader starts the call, sends the one request and closes the sending side; a failure
  // of any of these shows as the status of the first Recv.
  std::unique_ptr<grpc::ClientContext> context = ctx.NewClientContext();
  // The call holds the raw context pointer from here on. Moving the unique_ptr into the stream
  // below leaves the ClientContext at the same address, so that pointer stays valid.
  std::unique_ptr<grpc::ClientReader<frontend::ObjectChunk>> reader =
      stub_->GetObject(context.get(), req);
  return Objects_GetObjectClient(ctx, std::move(context), std::move(reader));
}

// The stub keeps a share of the channel, so the connection object lives at least as long as the
// client's stub. Making a stub sends nothing; an unreachable server shows up only in the first
// call.
UserClient::UserClient(Channel channel) : stub_(frontend::User::NewStub(std::move(channel))) {}

// The request is an Empty without fields, so whatever tells one call from another comes from
// outside the message, such as the metadata in the call context.
Result<frontend::UserData> UserClient::GetUserData(const CallContext& ctx, const Empty& req) const {
  // The member pointer selects the RPC and fixes its request and response types. When adding an
  // operation, the pointer, the request type and the Result type have to change together; a
  // request of another message type would not compile.
  return Unary(ctx, *stub_, &frontend::User::Stub::GetUserData, req);
}

Result<model::UserSettings> UserClient::GetUserSettings(
    const CallContext& ctx, const frontend::GetUserSettingsRequest& req) const {
  return Unary(ctx, *stub_, &frontend::User::Stub::GetUserSettings, req);
}

// Answers with the same message type as GetUserSettings. This client caches neither result, so a
// later GetUserSettings asks the server again.
Result<model::UserSettings> UserClient::UpdateUserSettings(
    const CallContext& ctx, const frontend::UpdateUserSettingsRequest& req) const {
  return Unary(ctx, *stub_, &frontend::User::Stub::UpdateUserSettings, req);
}

AuthClient::AuthClient(Channel channel) : stub_(frontend::Auth::NewStub(std::move(channel))) {}

Result<model::AuthToken> AuthClient::GenerateAuthToken(
    const CallContext& ctx, const frontend::GenerateAuthTokenRequest& req) const {
  return Unary(ctx, *stub_, &frontend::Auth::Stub::GenerateAuthToken, req);
}

// A separate RPC with its own request type, though it returns the same AuthToken message as
// GenerateAuthToken. The result type alone does not show a caller which kind of token it holds.
Result<model::AuthToken> AuthClient::GenerateForwarderAuthToken(
    const CallContext& ctx, const frontend::GenerateForwarderAuthTokenRequest& req) const {
  return Unary(ctx, *stub_, &frontend::Auth::Stub::GenerateForwarderAuthToken, req);
}

Result<model::Users> AuthClient::GetUsers(const CallContext& ctx,
                                          const frontend::GetUsersRequest& req) const {
  return Unary(ctx, *stub_, &frontend::Auth::Stub::GetUsers, req);
}

Result<frontend::GenerateMaintenanceTokenResponse> AuthClient::GenerateMaintenanceToken(
    const CallContext& ctx, const frontend::GenerateMaintenanceTokenRequest& req) const {
  return Unary(ctx, *stub_, &frontend::Auth::Stub::GenerateMaintenanceToken, req);
}

// The request comes from the shared model and the response from the front-end package, so the two
// namespaces cannot be swapped for one another here.
Result<frontend::ListAuthTokensResponse> AuthClient::ListAuthTokens(
    const CallContext& ctx, const model::ListAuthTokensRequest& req) const {
  return Unary(ctx, *stub_, &frontend::Auth::Stub::ListAuthTokens, req);
}

Result<model::RevokeAuthTokensResponse> AuthClient::RevokeAuthTokens(
    const CallContext& ctx, const model::RevokeAuthTokensRequest& req) const {
  return Unary(ctx, *stub_, &frontend::Auth::Stub::RevokeAuthTokens, req);
}

// Success brings back an Empty: the OK status is the whole answer, and the changed role is not
// returned.
Result<Empty> AuthClient::ModifyUserRole(const CallContext& ctx,
                                         const frontend::ModifyUserRoleRequest& req) const {
  return Unary(ctx, *stub_, &frontend::Auth::Stub::ModifyUserRole, req);
}

OrganizationsClient::OrganizationsClient(Channel channel)
    : stub_(frontend::Organizations::NewStub(std::move(channel))) {}

// An error does not prove that nothing was created. A gRPC deadline can pass after the server has
// acted, so a caller that repeats the call on DeadlineExceeded may be asking for a second
// organization.
Result<model::Organization> OrganizationsClient::CreateOrganization(
    const CallContext& ctx, const frontend::CreateOrganizationRequest& req) const {
  return Unary(ctx, *stub_, &frontend::Organizations::Stub::CreateOrganization, req);
}

Result<model::Organization> OrganizationsClient::GetOrganization(
    const CallContext& ctx, const frontend::GetOrganizationRequest& req) const {
  return Unary(ctx, *stub_, &frontend::Organizations::Stub::GetOrganization, req);
}

// Belongs to the Organizations service, although it concerns an environment; EnvironmentsClient's
// stub has another service type and cannot be used for it.
Result<frontend::EnvironmentPermissions> OrganizationsClient::GetEnvironmentPermissions(
    const CallContext& ctx, const frontend::GetEnvironmentPermissionsRequest& req) const {
  return Unary(ctx, *stub_, &frontend::Organizations::Stub::GetEnvironmentPermissions, req);
}

Result<frontend::SendMagicLinkResponse> OrganizationsClient::SendMagicLink(
    const CallContext& ctx, const frontend::SendMagicLinkRequest& req) const {
  return Unary(ctx, *stub_, &frontend::Organizations::Stub::SendMagicLink, req);
}

// This and the next two listings are separate RPCs with their own request and response messages,
// not one call with a filter. Each makes a single call and returns that one response.
Result<frontend::ListOrganizationsResponse> OrganizationsClient::ListOrganizations(
    const CallContext& ctx, const frontend::ListOrganizationsRequest& req) const {
  return Unary(ctx, *stub_, &frontend::Organizations::Stub::ListOrganizations, req);
}

Result<frontend::ListImpersonatableOrganizationsResponse>
OrganizationsClient::ListImpersonatableOrganizations(
    const CallContext& ctx, const frontend::ListImpersonatableOrganizationsRequest& req) const {
  return Unary(ctx, *stub_, &frontend::Organizations::Stub::ListImpersonatableOrganizations, req);
}

Result<frontend::ListManagedOrganizationsResponse> OrganizationsClient::ListManagedOrganizations(
    const CallContext& ctx, const frontend::ListManagedOrganizationsRequest& req) const {
  return Unary(ctx, *stub_, &frontend::Organizations::Stub::ListManagedOrganizations, req);
}

// Not the same as AuthClient::GetUsers: it goes to another service and gives a ListUsersResponse
// instead of a Users message.
Result<model::ListUsersResponse> OrganizationsClient::ListUsers(
    const CallContext& ctx, const frontend::ListUsersRequest& req) const {
  return Unary(ctx, *stub_, &frontend::Organizations::Stub::ListUsers, req);
}

Result<model::Organization> OrganizationsClient::AddDomain(
    const CallContext& ctx, const frontend::AddDomainRequest& req) const {
  return Unary(ctx, *stub_, &frontend::Organizations::Stub::AddDomain, req);
}

Result<model::Organization> OrganizationsClient::UpdateOrganizationNewUserType(
    const CallContext& ctx, const frontend::UpdateOrganizationNewUserTypeRequest& req) const {
  return Unary(ctx, *stub_, &frontend::Organizations::Stub::UpdateOrganizationNewUserType, req);
}

// Like AddDomain and UpdateOrganizationNewUserType, this returns an Organization message. The
// request type, however, comes from the shared model here and from the front-end package in those
// two.
Result<model::Organization> OrganizationsClient::UpdateOrganizationDefaultEnvironments(
    const CallContext& ctx, const model::UpdateOrganizationDefaultEnvironmentsRequest& req) const {
  return Unary(ctx, *stub_, &frontend::Organizations::Stub::UpdateOrganizationDefaultEnvironments,
               req);
}

EnvironmentsClient::EnvironmentsClient(Channel channel)
    : stub_(frontend::Environments::NewStub(std::move(channel))) {}

// Create works with the shared model's request, while the two listings below take front-end
// requests. GetEnvironments and ListEnvironments also differ in result: an Environments message
// against a ListEnvironmentsResponse.
Result<model::Environment> EnvironmentsClient::CreateEnvironment(
    const CallContext& ctx, const model::CreateEnvironmentRequest& req) const {
  return Unary(ctx, *stub_, &frontend::Environments::Stub::CreateEnvironment, req);
}

Result<model::Environments> EnvironmentsClient::GetEnvironments(
    const CallContext& ctx, const frontend::GetEnvironmentsRequest& req) const {
  return Unary(ctx, *stub_, &frontend::Environments::Stub::GetEnvironments, req);
}

Result<frontend::ListEnvironmentsResponse> EnvironmentsClient::ListEnvironments(
    const CallContext& ctx, const frontend::ListEnvironmentsRequest& req) const {
  return Unary(ctx, *stub_, &frontend::Environments::Stub::ListEnvironments, req);
}

// One request covers the organizations named in it, and the Empty answer has no room for details.
// A caller gets a single outcome for the whole call, here and in the matching revoke.
Result<Empty> EnvironmentsClient::GrantOrganizationsAccessToEnvironment(
    const CallContext& ctx,
    const frontend::GrantOrganizationsAccessToEnvironmentRequest& req) const {
  return Unary(ctx, *stub_, &frontend::Environments::Stub::GrantOrganizationsAccessToEnvironment,
               req);
}

Result<Empty> EnvironmentsClient::RevokeOrganizationsAccessToEnvironment(
    const CallContext& ctx,
    const frontend::RevokeOrganizationsAccessToEnvironmentRequest& req) const {
  return Unary(ctx, *stub_, &frontend::Environments::Stub::RevokeOrganizationsAccessToEnvironment,
               req);
}

QueryClient::QueryClient(Channel channel) : stub_(frontend::Query::NewStub(std::move(channel))) {}

Result<frontend::QueryAssetsResponse> QueryClient::QueryAssets(
    const CallContext& ctx, const frontend::QueryAssetsRequest& req) const {
  return Unary(ctx, *stub_, &frontend::Query::Stub::QueryAssets, req);
}

Result<frontend::QueryObjectsResponse> QueryClient::QueryObjects(
    const CallContext& ctx, const frontend::QueryObjectsRequest& req) const {
  return Unary(ctx, *stub_, &frontend::Query::Stub::QueryObjects, req);
}

Result<frontend::QuerySimilarObjectsResponse> QueryClient::QuerySimilarObjects(
    const CallContext& ctx, const frontend::QuerySimilarObjectsRequest& req) const {
  return Unary(ctx, *stub_, &frontend::Query::Stub::QuerySimilarObjects, req);
}

// The batch goes out as one RPC, not as a loop over QuerySimilarObjects. An error in the Result
// therefore concerns the whole call, and anything about single entries can only be in the
// response.
Result<frontend::BatchQuerySimilarObjectsResponse> QueryClient::BatchQuerySimilarObjects(
    const CallContext& ctx, const frontend::BatchQuerySimilarObjectsRequest& req) const {
  return Unary(ctx, *stub_, &frontend::Query::Stub::BatchQuerySimilarObjects, req);
}

Result<frontend::QueryYaraRulesResponse> QueryClient::QueryYaraRules(
    const CallContext& ctx, const frontend::QueryYaraRulesRequest& req) const {
  return Unary(ctx, *stub_, &frontend::Query::Stub::QueryYaraRules, req);
}

Result<frontend::QueryIPAddressesResponse> QueryClient::QueryIPAddresses(
    const CallContext& ctx, const frontend::QueryIPAddressesRequest& req) const {
  return Unary(ctx, *stub_, &frontend::Query::Stub::QueryIPAddresses, req);
}

Result<frontend::QueryHostnamesResponse> QueryClient::QueryHostnames(
    const CallContext& ctx, const frontend::QueryHostnamesRequest& req) const {
  return Unary(ctx, *stub_, &frontend::Query::Stub::QueryHostnames, req);
}

// The Result's error tells about the RPC; the outcome of the validation itself is in the response,
// so a caller has to look at both.
Result<frontend::ValidateCELResponse> QueryClient::ValidateCELQuery(
    const CallContext& ctx, const frontend::ValidateCELRequest& req) const {
  return Unary(ctx, *stub_, &frontend::Query::Stub::ValidateCELQuery, req);
}

// The names differ between method and messages: GetProcessedNLPQuery takes a
// ProcessNLPQueryRequest. Both messages come from the shared model, unlike those of the
// neighbouring queries.
Result<model::ProcessNLPQueryResponse> QueryClient::GetProcessedNLPQuery(
    const CallContext& ctx, const model::ProcessNLPQueryRequest& req) const {
  return Unary(ctx, *stub_, &frontend::Query::Stub::GetProcessedNLPQuery, req);
}

// Makes one call and returns one response. Asking for further pages is left to the caller, as
// nothing here loops or remembers a position.
Result<frontend::ListRulesPaginatedResponse> QueryClient::ListRulesPaginated(
    const CallContext& ctx, const frontend::ListRulesPaginatedRequest& req) const {
  return Unary(ctx, *stub_, &frontend::Query::Stub::ListRulesPaginated, req);
}

Result<frontend::BatchGetRulesMatchCountsResponse> QueryClient::BatchGetRulesMatchCounts(
    const CallContext& ctx, const frontend::BatchGetRulesMatchCountsRequest& req) const {
  return Unary(ctx, *stub_, &frontend::Query::Stub::BatchGetRulesMatchCounts, req);
}

Result<frontend::ListEnvironmentMatchCountsResponse> QueryClient::ListEnvironmentMatchCounts(
    const CallContext& ctx, const frontend::ListEnvironmentMatchCountsRequest& req) const {
  return Unary(ctx, *stub_, &frontend::Query::Stub::ListEnvironmentMatchCounts, req);
}

Result<frontend::AssetSummary> QueryClient::GetAssetSummary(
    const CallContext& ctx, const frontend::GetAssetSummaryRequest& req) const {
  return Unary(ctx, *stub_, &frontend::Query::Stub::GetAssetSummary, req);
}

Result<model::AdvancedQuery> QueryClient::GetAdvancedQuery(
    const CallContext& ctx, const frontend::GetAdvancedQueryRequest& req) const {
  return Unary(ctx, *stub_, &frontend::Query::Stub::GetAdvancedQuery, req);
}

// Easy to confuse with GetHostnameMetadata below, whose name differs by one letter. This one
// returns the model's HostnamesMetadata, that one the front-end's HostnameMetadata, and
// BatchGetHostnameMetadata is a third RPC with its own response.
Result<model::HostnamesMetadata> QueryClient::GetHostnamesMetadata(
    const CallContext& ctx, const frontend::GetHostnamesMetadataRequest& req) const {
  return Unary(ctx, *stub_, &frontend::Query::Stub::GetHostnamesMetadata, req);
}

Result<frontend::IpMetadata> QueryClient::GetIpMetadata(
    const CallContext& ctx, const frontend::GetIpMetadataRequest& req) const {
  return Unary(ctx, *stub_, &frontend::Query::Stub::GetIpMetadata, req);
}

Result<frontend::BatchGetIpMetadataResponse> QueryClient::BatchGetIpMetadata(
    const CallContext& ctx, const frontend::BatchGetIpMetadataRequest& req) const {
  return Unary(ctx, *stub_, &frontend::Query::Stub::BatchGetIpMetadata, req);
}

Result<frontend::HostnameMetadata> QueryClient::GetHostnameMetadata(
    const CallContext& ctx, const frontend::GetHostnameMetadataRequest& req) const {
  return Unary(ctx, *stub_, &frontend::Query::Stub::GetHostnameMetadata, req);
}

Result<frontend::BatchGetHostnameMetadataResponse> QueryClient::BatchGetHostnameMetadata(
    const CallContext& ctx, const frontend::BatchGetHostnameMetadataRequest& req) const {
  return Unary(ctx, *stub_, &frontend::Query::Stub::BatchGetHostnameMetadata, req);
}

// The result types mirror the direction of the lookup: HostnamesIPs here, IPsHostnames in
// GetHostnamesByIPs. Mixing up the two stub methods would not compile, because their requests
// differ as well.
Result<model::HostnamesIPs> QueryClient::GetIPsByHostnames(
    const CallContext& ctx, const frontend::GetIPsByHostnamesRequest& req) const {
  return Unary(ctx, *stub_, &frontend::Query::Stub::GetIPsByHostnames, req);
}

Result<model::IPsHostnames> QueryClient::GetHostnamesByIPs(
    const CallContext& ctx, const frontend::GetHostnamesByIPsRequest& req) const {
  return Unary(ctx, *stub_, &frontend::Query::Stub::GetHostnamesByIPs, req);
}

Result<model::HostnameList> QueryClient::GetHostnamesByRange(
    const CallContext& ctx, const frontend::GetHostnamesByRangeRequest& req) const {
  return Unary(ctx, *stub_, &frontend::Query::Stub::GetHostnamesByRange, req);
}

Result<model::FullDNSHistory> QueryClient::GetHostnameDNSHistory(
    const CallContext& ctx, const frontend::GetHostnameDNSHistoryRequest& req) const {
  return Unary(ctx, *stub_, &frontend::Query::Stub::GetHostnameDNSHistory, req);
}

// This one stub serves both the unary operations below and the stream that GetObject opens, so
// they share a channel.
ObjectsClient::ObjectsClient(Channel channel)
    : stub_(frontend::Objects::NewStub(std::move(channel))) {}

Result<model::Object> ObjectsClient::GetObjectMetadata(
    const CallContext& ctx, const frontend::GetObjectMetadataRequest& req) const {
  return Unary(ctx, *stub_, &frontend::Objects::Stub::GetObjectMetadata, req);
}

// Returns the same Object message as GetObjectMetadata but takes its own request type. The two are
// independent RPCs, and neither falls back to the other when it fails.
Result<model::Object> ObjectsClient::GetObjectMetadataV2(
    const CallContext& ctx, const frontend::GetObjectMetadataV2Request& req) const {
  return Unary(ctx, *stub_, &frontend::Objects::Stub::GetObjectMetadataV2, req);
}

// Takes the same EnvironmentObjectId as the streamed GetObject, but the answer is one message. It
// must fit within the channel's limit on received message size.
Result<frontend::Strings> ObjectsClient::GetStrings(
    const CallContext& ctx, const frontend::EnvironmentObjectId& req) const {
  return Unary(ctx, *stub_, &frontend::Objects::Stub::GetStrings, req);
}

Result<model::ExtractedMetadata> ObjectsClient::GetExtractedMetadata(
    const CallContext& ctx, const frontend::GetExtractedMetadataRequest& req) const {
  return Unary(ctx, *stub_, &frontend::Objects::Stub::GetExtractedMetadata, req);
}

Result<model::ExtractedMetadatas> ObjectsClient::GetExtractedMetadatas(
    const CallContext& ctx, const frontend::GetExtractedMetadatasRequest& req) const {
  return Unary(ctx, *stub_, &frontend::Objects::Stub::GetExtractedMetadatas, req);
}

Result<model::AllMetadataForObjects> ObjectsClient::GetAllMetadataForObjects(
    const CallContext& ctx, const frontend::GetAllMetadataForObjectsRequest& req) const {
  return Unary(ctx, *stub_, &frontend::Objects::Stub::GetAllMetadataForObjects, req);
}

// Returns as soon as the RPC answers and does no polling. GetDetonation gives the same message
// type, so a caller can look at the detonation again through it.
Result<model::Detonation> ObjectsClient::CreateDetonation(
    const CallContext& ctx, const frontend::CreateDetonationRequest& req) const {
  return Unary(ctx, *stub_, &frontend::Objects::Stub::CreateDetonation, req);
}

Result<frontend::BatchCreateDetonationsResponse> ObjectsClient::BatchCreateDetonations(
    const CallContext& ctx, const frontend::BatchCreateDetonationsRequest& req) const {
  return Unary(ctx, *stub_, &frontend::Objects::Stub::BatchCreateDetonations, req);
}

Result<model::Detonation> ObjectsClient::GetDetonation(
    const CallContext& ctx, const frontend::GetDetonationRequest& req) const {
  return Unary(ctx, *stub_, &frontend::Objects::Stub::GetDetonation, req);
}

Result<frontend::ListDetonationRecordsResponse> ObjectsClient::ListDetonationRecords(
    const CallContext& ctx, const frontend::ListDetonationRecordsRequest& req) const {
  return Unary(ctx, *stub_, &frontend::Objects::Stub::ListDetonationRecords, req);
}

// Shares its request type with GetAssetCountForObjects, so only the response type tells the two
// stub methods apart for the compiler. EnvironmentObjectsId is also a different message from the
// EnvironmentObjectId that GetStrings takes.
Result<frontend::ObjectsRuleMatches> ObjectsClient::GetObjectsRuleMatches(
    const CallContext& ctx, const frontend::EnvironmentObjectsId& req) const {
  return Unary(ctx, *stub_, &frontend::Objects::Stub::GetObjectsRuleMatches, req);
}

Result<model::AssetCountForObjects> ObjectsClient::GetAssetCountForObjects(
    const CallContext& ctx, const frontend::EnvironmentObjectsId& req) const {
  return Unary(ctx, *stub_, &frontend::Objects::Stub::GetAssetCountForObjects, req);
}

Result<model::ObjectRelationships> ObjectsClient::GetObjectRelationships(
    const CallContext& ctx, const frontend::GetObjectRelationshipsRequest& req) const {
  return Unary(ctx, *stub_, &frontend::Objects::Stub::GetObjectRelationships, req);
}

// The raw report arrives as one message and not in chunks, so the channel's receive limit bounds
// its size as well.
Result<model::GetDetonationRawReportResponse> ObjectsClient::GetDetonationRawReport(
    const CallContext& ctx, const model::GetDetonationRawReportRequest& req) const {
  return Unary(ctx, *stub_, &frontend::Objects::Stub::GetDetonationRawReport, req);
}

Result<Empty> ObjectsClient::CopyObject(const CallContext& ctx,
                                        const frontend::CopyObjectRequest& req) const {
  return Unary(ctx, *stub_, &frontend::Objects::Stub::CopyObject, req);
}

Result<frontend::ListObjectsHashesResponse> ObjectsClient::ListObjectsHashes(
    const CallContext& ctx, const frontend::ListObjectsHashesRequest& req) const {
  return Unary(ctx, *stub_, &frontend::Objects::Stub::ListObjectsHashes, req);
}

Result<frontend::GetPrevalenceResponse> ObjectsClient::GetPrevalence(
    const CallContext& ctx, const frontend::GetPrevalenceRequest& req) const {
  return Unary(ctx, *stub_, &frontend::Objects::Stub::GetPrevalence, req);
}

RulesClient::RulesClient(Channel channel) : stub_(frontend::Rules::NewStub(std::move(channel))) {}

Result<model::Rule> RulesClient::CreateRule(const CallContext& ctx,
                                            const frontend::CreateRuleRequest& req) const {
  return Unary(ctx, *stub_, &frontend::Rules::Stub::CreateRule, req);
}

Result<model::Rule> RulesClient::GetRule(const CallContext& ctx,
                                         const frontend::GetRuleRequest& req) const {
  return Unary(ctx, *stub_, &frontend::Rules::Stub::GetRule, req);
}

Result<model::RuleProgress> RulesClient::GetRuleProgress(
    const CallContext& ctx, const frontend::GetRuleProgressRequest& req) const {
  return Unary(ctx, *stub_, &frontend::Rules::Stub::GetRuleProgress, req);
}

// Has a response message of its own, whereas BatchDeleteRules returns an Empty. After a batch
// deletion the caller knows only whether the call as a whole succeeded.
Result<frontend::BatchUpdateRuleStatusesResponse> RulesClient::BatchUpdateRuleStatuses(
    const CallContext& ctx, const frontend::BatchUpdateRuleStatusesRequest& req) const {
  return Unary(ctx, *stub_, &frontend::Rules::Stub::BatchUpdateRuleStatuses, req);
}

Result<Empty> RulesClient::DeleteRule(const CallContext& ctx,
                                      const frontend::DeleteRuleRequest& req) const {
  return Unary(ctx, *stub_, &frontend::Rules::Stub::DeleteRule, req);
}

Result<Empty> RulesClient::BatchDeleteRules(const CallContext& ctx,
                                            const frontend::BatchDeleteRulesRequest& req) const {
  return Unary(ctx, *stub_, &frontend::Rules::Stub::BatchDeleteRules, req);
}

Result<frontend::CompileRuleResponse> RulesClient::CompileRule(
    const CallContext& ctx, const frontend::CompileRuleRequest& req) const {
  return Unary(ctx, *stub_, &frontend::Rules::Stub::CompileRule, req);
}

// The caller's thread is held until the scan's response or an error arrives. The wait is bounded
// by the call context's deadline, since none is added here; the same holds for PredictiveScan.
Result<frontend::OneOffScanResponse> RulesClient::OneOffScan(
    const CallContext& ctx, const frontend::OneOffScanRequest& req) const {
  return Unary(ctx, *stub_, &frontend::Rules::Stub::OneOffScan, req);
}

Result<frontend::PredictiveScanResponse> RulesClient::PredictiveScan(
    const CallContext& ctx, const frontend::PredictiveScanRequest& req) const {
  return Unary(ctx, *stub_, &frontend::Rules::Stub::PredictiveScan, req);
}

Result<frontend::ZephlaneResponse> RulesClient::Zephlane(
    const CallContext& ctx, const frontend::ZephlaneRequest& req) const {
  return Unary(ctx, *stub_, &frontend::Rules::Stub::Zephlane, req);
}

TagsClient::TagsClient(Channel channel) : stub_(frontend::Tags::NewStub(std::move(channel))) {}

Result<model::Tag> TagsClient::CreateTag(const CallContext& ctx,
                                         const frontend::CreateTagRequest& req) const {
  return Unary(ctx, *stub_, &frontend::Tags::Stub::CreateTag, req);
}

// Sends the tags in one RPC instead of repeating CreateTag, and returns a batch response instead
// of a Tag.
Result<frontend::BatchCreateTagsResponse> TagsClient::BatchCreateTags(
    const CallContext& ctx, const frontend::BatchCreateTagsRequest& req) const {
  return Unary(ctx, *stub_, &frontend::Tags::Stub::BatchCreateTags, req);
}

Result<Empty> TagsClient::DeleteTag(const CallContext& ctx,
                                    const frontend::DeleteTagRequest& req) const {
  return Unary(ctx, *stub_, &frontend::Tags::Stub::DeleteTag, req);
}

// As with DeleteTag, the answer is an Empty, so nothing in it says which tags were deleted.
Result<Empty> TagsClient::BatchDeleteTags(const CallContext& ctx,
                                          const frontend::BatchDeleteTagsRequest& req) const {
  return Unary(ctx, *stub_, &frontend::Tags::Stub::BatchDeleteTags, req);
}

Result<frontend::QueryTagsResponse> TagsClient::QueryTags(
    const CallContext& ctx, const frontend::QueryTagsRequest& req) const {
  return Unary(ctx, *stub_, &frontend::Tags::Stub::QueryTags, req);
}

// Separate from QueryTags in both request and response type, so code that reads one response
// cannot take the other.
Result<frontend::BatchQueryTagsResponse> TagsClient::BatchQueryTags(
    const CallContext& ctx, const frontend::BatchQueryTagsRequest& req) const {
  return Unary(ctx, *stub_, &frontend::Tags::Stub::BatchQueryTags, req);
}

}  // namespace vexlo::shared_frontend::webapi
