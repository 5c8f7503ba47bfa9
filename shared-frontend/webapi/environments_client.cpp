/*
 * Forwards each EnvironmentsClient call to the generated gRPC stub through Unary, which is given
 * the call context, the stub, a pointer to the stub's method and the request. Its Result is
 * returned unchanged. The stub is the client's only state, so the methods need no order of calls.
 */
#include "shared-frontend/webapi/environments_client.h"

#include <utility>

#include "base/context/unary.h"

namespace vexlo::shared_frontend::webapi {

using base::context::Unary;

// The stub takes over this copy of the channel. NewStub's unique pointer becomes the shared one of
// the member, so copies of a client use the same stub.
EnvironmentsClient::EnvironmentsClient(Channel channel)
    : stub_(frontend::Environments::NewStub(std::move(channel))) {}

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

}  // namespace vexlo::shared_frontend::webapi
