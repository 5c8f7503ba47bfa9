/*
 * Forwards calls to the Organizations service through a generated gRPC stub. Each method pairs its
 * request with the stub method of the same name and hands both to Unary, together with the
 * caller's context. The Result that Unary gives goes back to the caller unchanged. The methods
 * share stub_, which the constructor fills, and keep nothing between calls, so the client itself
 * asks for no order among them.
 */
#include "shared-frontend/webapi/organizations_client.h"

#include <utility>

#include "base/context/unary.h"

namespace vexlo::shared_frontend::webapi {

using base::context::Unary;

// NewStub returns a unique_ptr, whose ownership passes to the shared_ptr member. Making a stub
// sends no RPC, so an unreachable server shows when a method is called and not here.
OrganizationsClient::OrganizationsClient(Channel channel)
    : stub_(frontend::Organizations::NewStub(std::move(channel))) {}

Result<model::Organization> OrganizationsClient::CreateOrganization(
    const CallContext& ctx, const frontend::CreateOrganizationRequest& req) const {
  // `*stub_` is a non-const Stub even in this const method, because the constness of a shared_ptr
  // does not extend to its target. The generated stub methods are non-const, so a Stub held by
  // value would not compile here.
  return Unary(ctx, *stub_, &frontend::Organizations::Stub::CreateOrganization, req);
}

Result<model::Organization> OrganizationsClient::GetOrganization(
    const CallContext& ctx, const frontend::GetOrganizationRequest& req) const {
  return Unary(ctx, *stub_, &frontend::Organizations::Stub::GetOrganization, req);
}

Result<frontend::EnvironmentPermissions> OrganizationsClient::GetEnvironmentPermissions(
    const CallContext& ctx, const frontend::GetEnvironmentPermissionsRequest& req) const {
  return Unary(ctx, *stub_, &frontend::Organizations::Stub::GetEnvironmentPermissions, req);
}

Result<frontend::SendMagicLinkResponse> OrganizationsClient::SendMagicLink(
    const CallContext& ctx, const frontend::SendMagicLinkRequest& req) const {
  return Unary(ctx, *stub_, &frontend::Organizations::Stub::SendMagicLink, req);
}

Result<frontend::ListOrganizationsResponse> OrganizationsClient::ListOrganizations(
    const CallContext& ctx, const frontend::ListOrganizationsRequest& req) const {
  // One call and no loop: if the response holds just a part of the list, asking for the rest is up
  // to the caller.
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

// The request type is from frontend:: and the response type from model::. Both follow the
// signature of the generated stub method, so neither can be moved to the other namespace here
// alone.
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

// The request comes from model::, unlike those of the other methods of this client, because that
// is the type the stub method takes.
Result<model::Organization> OrganizationsClient::UpdateOrganizationDefaultEnvironments(
    const CallContext& ctx, const model::UpdateOrganizationDefaultEnvironmentsRequest& req) const {
  return Unary(ctx, *stub_, &frontend::Organizations::Stub::UpdateOrganizationDefaultEnvironments,
               req);
}

}  // namespace vexlo::shared_frontend::webapi
