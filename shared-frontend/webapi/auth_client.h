// Client of the front-end Auth service (dravenlok.corumbel.frontend.api.Auth): auth tokens and user
// roles. The contract every front-end client keeps is in shared-frontend/webapi/client.h.
//
//   AuthClient auth = NewAuthClient(channel);
#pragma once

#include <memory>

#include "shared-frontend/webapi/auth.grpc.pb.h"
#include "shared-frontend/webapi/client.h"

namespace vexlo::shared_frontend::webapi {

class AuthClient {
 public:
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
  // Made by NewAuthClient alone, so that a client is made one way.
  friend AuthClient NewAuthClient(Channel channel);
  explicit AuthClient(Channel channel);

  std::shared_ptr<frontend::Auth::Stub> stub_;
};

inline AuthClient NewAuthClient(Channel channel) { return AuthClient(std::move(channel)); }

}  // namespace vexlo::shared_frontend::webapi
