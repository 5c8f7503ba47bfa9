/*
 * Turns each Auth operation into one unary RPC: the method hands Unary the call context, the stub,
 * a pointer to the generated stub method and the request, and returns what Unary gives back. The
 * constructor makes the stub, the one piece of state the methods share. They keep no record of
 * earlier calls, so no order between them is needed here.
 */
#include "shared-frontend/webapi/auth_client.h"

#include <utility>

#include "base/context/unary.h"

namespace vexlo::shared_frontend::webapi {

using base::context::Unary;

// NewStub gives a unique_ptr, which turns into the shared_ptr that copies of this client hold in
// common.
AuthClient::AuthClient(Channel channel) : stub_(frontend::Auth::NewStub(std::move(channel))) {}

Result<model::AuthToken> AuthClient::GenerateAuthToken(
    const CallContext& ctx, const frontend::GenerateAuthTokenRequest& req) const {
  // The const of this method stops at the shared_ptr, so the non-const stub method can still be
  // called.
  return Unary(ctx, *stub_, &frontend::Auth::Stub::GenerateAuthToken, req);
}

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

Result<frontend::ListAuthTokensResponse> AuthClient::ListAuthTokens(
    const CallContext& ctx, const model::ListAuthTokensRequest& req) const {
  return Unary(ctx, *stub_, &frontend::Auth::Stub::ListAuthTokens, req);
}

Result<model::RevokeAuthTokensResponse> AuthClient::RevokeAuthTokens(
    const CallContext& ctx, const model::RevokeAuthTokensRequest& req) const {
  return Unary(ctx, *stub_, &frontend::Auth::Stub::RevokeAuthTokens, req);
}

Result<Empty> AuthClient::ModifyUserRole(const CallContext& ctx,
                                         const frontend::ModifyUserRoleRequest& req) const {
  return Unary(ctx, *stub_, &frontend::Auth::Stub::ModifyUserRole, req);
}

}  // namespace vexlo::shared_frontend::webapi
