// Client of the front-end Organizations service (dravenlok.corumbel.frontend.api.Organizations):
// organisations, their users and domains. The contract every front-end client keeps is in
// shared-frontend/webapi/client.h.
//
//   OrganizationsClient organizations = NewOrganizationsClient(channel);
#pragma once

#include <memory>

#include "shared-frontend/webapi/client.h"
#include "shared-frontend/webapi/organizations.grpc.pb.h"

namespace vexlo::shared_frontend::webapi {

// A copyable handle on one stub: copies share it through stub_, so passing a client by value opens
// no second connection of its own. A moved-from client has a null stub_ and must not be called,
// since the methods dereference it without a check.
class OrganizationsClient {
 public:
  // As with the other methods, the request is passed on unread, so a missing or odd field is not
  // caught on this side.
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
  // This method and the two updates after it give back a model::Organization, the type
  // GetOrganization returns, and not an empty acknowledgement.
  Result<model::Organization> AddDomain(const CallContext& ctx,
                                        const frontend::AddDomainRequest& req) const;
  Result<model::Organization> UpdateOrganizationNewUserType(
      const CallContext& ctx, const frontend::UpdateOrganizationNewUserTypeRequest& req) const;
  Result<model::Organization> UpdateOrganizationDefaultEnvironments(
      const CallContext& ctx, const model::UpdateOrganizationDefaultEnvironmentsRequest& req) const;

 private:
  // Made by NewOrganizationsClient alone, so that a client is made one way.
  friend OrganizationsClient NewOrganizationsClient(Channel channel);
  // Being private, it also shuts out std::make_unique and std::make_shared. A client on the heap
  // has to be copied or moved from the factory's result.
  explicit OrganizationsClient(Channel channel);

  // Shared, where NewStub gives a unique_ptr, so that the client can be copied. The stub lives
  // until the last copy is gone and holds the channel itself, so the caller need not keep its own
  // handle.
  std::shared_ptr<frontend::Organizations::Stub> stub_;
};

// The channel is taken by value and moved on. To build several clients on one channel, pass each a
// copy and move it at most into the last.
inline OrganizationsClient NewOrganizationsClient(Channel channel) {
  return OrganizationsClient(std::move(channel));
}

}  // namespace vexlo::shared_frontend::webapi
