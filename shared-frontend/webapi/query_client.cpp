/*
 * Sends the searches and lookups of the Query service, one RPC per method call. A method adds
 * nothing but the choice of stub method: context and request go to Unary as they came, and its
 * Result is returned as it is. No result is cached and no method calls another, so a lookup that
 * builds on an earlier search must be chained by the caller. The one thing the methods share is
 * stub_, made in the constructor from the channel.
 */
#include "shared-frontend/webapi/query_client.h"

#include <utility>

#include "base/context/unary.h"

namespace vexlo::shared_frontend::webapi {

using base::context::Unary;

// The new stub keeps a share of the channel, and moving the parameter saves an extra handle. No
// traffic starts here, so this constructor does not report a server that is down.
QueryClient::QueryClient(Channel channel) : stub_(frontend::Query::NewStub(std::move(channel))) {}

Result<frontend::QueryAssetsResponse> QueryClient::QueryAssets(
    const CallContext& ctx, const frontend::QueryAssetsRequest& req) const {
  // The method pointer ties the call to its messages: the stub method takes a QueryAssetsRequest
  // and fills a QueryAssetsResponse. A pointer to a neighbouring method with other message types
  // would not fit the request and the declared Result.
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

// The whole batch travels in one RPC, so a failed Result stands for all of it. Whatever the
// service says about single entries has to be read from the response.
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

// The messages are named ValidateCELRequest and ValidateCELResponse, without the "Query" of the
// method. A successful Result says that the RPC went through; what the service found out about the
// expression is in the response.
Result<frontend::ValidateCELResponse> QueryClient::ValidateCELQuery(
    const CallContext& ctx, const frontend::ValidateCELRequest& req) const {
  return Unary(ctx, *stub_, &frontend::Query::Stub::ValidateCELQuery, req);
}

// Both messages come from model:: and are named after ProcessNLPQuery, while the RPC is
// GetProcessedNLPQuery. The generated code sets these names, so they cannot be evened out here.
Result<model::ProcessNLPQueryResponse> QueryClient::GetProcessedNLPQuery(
    const CallContext& ctx, const model::ProcessNLPQueryRequest& req) const {
  return Unary(ctx, *stub_, &frontend::Query::Stub::GetProcessedNLPQuery, req);
}

// Fetches what one request asks for and stops. There is no loop over pages, so a caller who wants
// the full list has to send further requests.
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

// The response is the AssetSummary message itself, with no Response wrapper around it as in the
// query methods above.
Result<frontend::AssetSummary> QueryClient::GetAssetSummary(
    const CallContext& ctx, const frontend::GetAssetSummaryRequest& req) const {
  return Unary(ctx, *stub_, &frontend::Query::Stub::GetAssetSummary, req);
}

Result<model::AdvancedQuery> QueryClient::GetAdvancedQuery(
    const CallContext& ctx, const frontend::GetAdvancedQueryRequest& req) const {
  return Unary(ctx, *stub_, &frontend::Query::Stub::GetAdvancedQuery, req);
}

Result<model::HostnamesMetadata> QueryClient::GetHostnamesMetadata(
    const CallContext& ctx, const frontend::GetHostnamesMetadataRequest& req) const {
  return Unary(ctx, *stub_, &frontend::Query::Stub::GetHostnamesMetadata, req);
}

// Spelled "Ip" here and in the batch form, but "IP" in QueryIPAddresses and GetIPsByHostnames. The
// spelling follows the generated stub, so a case-sensitive search for one form misses the other.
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

// Differs from calling GetHostnameMetadata in a loop in how it fails: one RPC gives one Result for
// all hostnames, where a loop would give one for each.
Result<frontend::BatchGetHostnameMetadataResponse> QueryClient::BatchGetHostnameMetadata(
    const CallContext& ctx, const frontend::BatchGetHostnameMetadataRequest& req) const {
  return Unary(ctx, *stub_, &frontend::Query::Stub::BatchGetHostnameMetadata, req);
}

// Mirror of GetHostnamesByIPs. The two use different request and response types, HostnamesIPs here
// and IPsHostnames there, so swapping them by mistake does not compile.
Result<model::HostnamesIPs> QueryClient::GetIPsByHostnames(
    const CallContext& ctx, const frontend::GetIPsByHostnamesRequest& req) const {
  return Unary(ctx, *stub_, &frontend::Query::Stub::GetIPsByHostnames, req);
}

Result<model::IPsHostnames> QueryClient::GetHostnamesByIPs(
    const CallContext& ctx, const frontend::GetHostnamesByIPsRequest& req) const {
  return Unary(ctx, *stub_, &frontend::Query::Stub::GetHostnamesByIPs, req);
}

// Answers with a model::HostnameList, not the IPsHostnames of the lookup above, so code that
// handles one result cannot take the other.
Result<model::HostnameList> QueryClient::GetHostnamesByRange(
    const CallContext& ctx, const frontend::GetHostnamesByRangeRequest& req) const {
  return Unary(ctx, *stub_, &frontend::Query::Stub::GetHostnamesByRange, req);
}

// The history arrives as one FullDNSHistory message and not as a stream, so the whole of it is in
// memory when the method returns and must fit the channel's limit on message size.
Result<model::FullDNSHistory> QueryClient::GetHostnameDNSHistory(
    const CallContext& ctx, const frontend::GetHostnameDNSHistoryRequest& req) const {
  return Unary(ctx, *stub_, &frontend::Query::Stub::GetHostnameDNSHistory, req);
}

}  // namespace vexlo::shared_frontend::webapi
