// Client of the front-end Query service (dravenlok.corumbel.frontend.api.Query): the catalogue
// searches of an environment. The contract every front-end client keeps is in
// shared-frontend/webapi/client.h.
//
//   QueryClient query = NewQueryClient(channel);
#pragma once

#include <memory>

#include "shared-frontend/webapi/client.h"
#include "shared-frontend/webapi/query.grpc.pb.h"

namespace vexlo::shared_frontend::webapi {

// Holds no state of its own beyond the shared stub, so copies are interchangeable and cheap to
// hand to other threads; gRPC stubs accept calls from several threads at once. After a move the
// source has a null stub_, and calling a method on it dereferences null.
class QueryClient {
 public:
  // Each declaration from here on needs a forwarding definition in query_client.cpp. The two are
  // kept in step by hand, unlike the Objects service, whose RPCs come from one macro list. A
  // declaration without a definition shows up as a link error once something calls it.
  Result<frontend::QueryAssetsResponse> QueryAssets(const CallContext& ctx,
                                                    const frontend::QueryAssetsRequest& req) const;
  Result<frontend::QueryObjectsResponse> QueryObjects(
      const CallContext& ctx, const frontend::QueryObjectsRequest& req) const;
  Result<frontend::QuerySimilarObjectsResponse> QuerySimilarObjects(
      const CallContext& ctx, const frontend::QuerySimilarObjectsRequest& req) const;
  // Has its own request and response types and is not built on QuerySimilarObjects, so a change to
  // the single form does not carry over to this one.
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
  // One of the methods here that answer with a model:: message, and the one whose request is from
  // model:: too. The other requests are frontend:: types.
  Result<model::ProcessNLPQueryResponse> GetProcessedNLPQuery(
      const CallContext& ctx, const model::ProcessNLPQueryRequest& req) const;
  // The Result covers one request. Keep the rest of the request the same when asking for a further
  // page, as the client remembers nothing of the call before.
  Result<frontend::ListRulesPaginatedResponse> ListRulesPaginated(
      const CallContext& ctx, const frontend::ListRulesPaginatedRequest& req) const;
  Result<frontend::BatchGetRulesMatchCountsResponse> BatchGetRulesMatchCounts(
      const CallContext& ctx, const frontend::BatchGetRulesMatchCountsRequest& req) const;
  Result<frontend::ListEnvironmentMatchCountsResponse> ListEnvironmentMatchCounts(
      const CallContext& ctx, const frontend::ListEnvironmentMatchCountsRequest& req) const;
  Result<frontend::AssetSummary> GetAssetSummary(const CallContext& ctx,
                                                 const frontend::GetAssetSummaryRequest& req) const;
  // Looks up a model::AdvancedQuery and does not run it: no search method of this class is called
  // on the way.
  Result<model::AdvancedQuery> GetAdvancedQuery(const CallContext& ctx,
                                                const frontend::GetAdvancedQueryRequest& req) const;
  // Takes one request for several hostnames and returns a model::HostnamesMetadata, while
  // BatchGetHostnameMetadata below has a frontend:: response. They are separate RPCs, and their
  // results cannot stand in for each other.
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
  // This lookup and the next go in opposite directions, from hostnames to IPs and from IPs to
  // hostnames. Each is its own RPC, so the client does not promise that the two answers agree.
  Result<model::HostnamesIPs> GetIPsByHostnames(
      const CallContext& ctx, const frontend::GetIPsByHostnamesRequest& req) const;
  Result<model::IPsHostnames> GetHostnamesByIPs(
      const CallContext& ctx, const frontend::GetHostnamesByIPsRequest& req) const;
  Result<model::HostnameList> GetHostnamesByRange(
      const CallContext& ctx, const frontend::GetHostnamesByRangeRequest& req) const;
  Result<model::FullDNSHistory> GetHostnameDNSHistory(
      const CallContext& ctx, const frontend::GetHostnameDNSHistoryRequest& req) const;

 private:
  // Made by NewQueryClient alone, so that a client is made one way.
  friend QueryClient NewQueryClient(Channel channel);
  // `explicit` stops a Channel from turning into a client unasked, for example when it is passed
  // to a function that takes a QueryClient.
  explicit QueryClient(Channel channel);

  // Copies of the client own this stub together, and the last one to go destroys it. It must not
  // be null while methods are called, which holds for any client fresh from NewQueryClient.
  std::shared_ptr<frontend::Query::Stub> stub_;
};

// The result is built straight into the caller's variable. Calling this twice with one channel
// gives two stubs over the same channel, while copying a client gives one stub with two owners.
inline QueryClient NewQueryClient(Channel channel) { return QueryClient(std::move(channel)); }

}  // namespace vexlo::shared_frontend::webapi
