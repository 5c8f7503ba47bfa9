// Client of the front-end User service (dravenlok.corumbel.frontend.api.User): the signed-in user's
// data and settings. The contract every front-end client keeps is in
// shared-frontend/webapi/client.h.
//
//   UserClient user = NewUserClient(channel);
#pragma once

#include <memory>

#include "shared-frontend/webapi/client.h"
#include "shared-frontend/webapi/user.grpc.pb.h"

namespace vexlo::shared_frontend::webapi {

class UserClient {
 public:
  Result<frontend::UserData> GetUserData(const CallContext& ctx, const Empty& req) const;
  Result<model::UserSettings> GetUserSettings(const CallContext& ctx,
                                              const frontend::GetUserSettingsRequest& req) const;
  Result<model::UserSettings> UpdateUserSettings(
      const CallContext& ctx, const frontend::UpdateUserSettingsRequest& req) const;

 private:
  // Made by NewUserClient alone, so that a client is made one way.
  friend UserClient NewUserClient(Channel channel);
  explicit UserClient(Channel channel);

  std::shared_ptr<frontend::User::Stub> stub_;
};

inline UserClient NewUserClient(Channel channel) { return UserClient(std::move(channel)); }

}  // namespace vexlo::shared_frontend::webapi
