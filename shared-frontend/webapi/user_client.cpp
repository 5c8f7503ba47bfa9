/*
 * Sends the User calls through one generated gRPC stub, handing Unary the context, the stub method
 * and the request and returning its result unchanged.
 */
#include "shared-frontend/webapi/user_client.h"

#include <utility>

#include "base/context/unary.h"

namespace vexlo::shared_frontend::webapi {

using base::context::Unary;

// The stub takes over this reference to the channel, and copies of the client share the stub
// through stub_.
UserClient::UserClient(Channel channel) : stub_(frontend::User::NewStub(std::move(channel))) {}

Result<frontend::UserData> UserClient::GetUserData(const CallContext& ctx, const Empty& req) const {
  return Unary(ctx, *stub_, &frontend::User::Stub::GetUserData, req);
}

Result<model::UserSettings> UserClient::GetUserSettings(
    const CallContext& ctx, const frontend::GetUserSettingsRequest& req) const {
  return Unary(ctx, *stub_, &frontend::User::Stub::GetUserSettings, req);
}

Result<model::UserSettings> UserClient::UpdateUserSettings(
    const CallContext& ctx, const frontend::UpdateUserSettingsRequest& req) const {
  return Unary(ctx, *stub_, &frontend::User::Stub::UpdateUserSettings, req);
}

}  // namespace vexlo::shared_frontend::webapi
