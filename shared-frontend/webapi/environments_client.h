// Client of the front-end Environments service (dravenlok.corumbel.frontend.api.Environments):
// environments and who may use them. The contract every front-end client keeps is in
// shared-frontend/webapi/client.h.
//
//   EnvironmentsClient environments = NewEnvironmentsClient(channel);
#pragma once

#include <memory>

#include "shared-frontend/webapi/client.h"
#include "shared-frontend/webapi/environments.grpc.pb.h"

namespace vexlo::shared_frontend::webapi {

class EnvironmentsClient {
 public:
  Result<model::Environment> CreateEnvironment(const CallContext& ctx,
                                               const model::CreateEnvironmentRequest& req) const;
  Result<model::Environments> GetEnvironments(const CallContext& ctx,
                                              const frontend::GetEnvironmentsRequest& req) const;
  Result<frontend::ListEnvironmentsResponse> ListEnvironments(
      const CallContext& ctx, const frontend::ListEnvironmentsRequest& req) const;
  Result<Empty> GrantOrganizationsAccessToEnvironment(
      const CallContext& ctx,
      const frontend::GrantOrganizationsAccessToEnvironmentRequest& req) const;
  Result<Empty> RevokeOrganizationsAccessToEnvironment(
      const CallContext& ctx,
      const frontend::RevokeOrganizationsAccessToEnvironmentRequest& req) const;

 private:
  // Made by NewEnvironmentsClient alone, so that a client is made one way.
  friend EnvironmentsClient NewEnvironmentsClient(Channel channel);
  explicit EnvironmentsClient(Channel channel);

  std::shared_ptr<frontend::Environments::Stub> stub_;
};

inline EnvironmentsClient NewEnvironmentsClient(Channel channel) {
  return EnvironmentsClient(std::move(channel));
}

}  // namespace vexlo::shared_frontend::webapi
