// What the `filter` commands share: their own small client of the gRPC intake service.
#pragma once

#include <string>

#include "api/intake.pb.h"
#include "base/context/context.h"
#include "base/errors/errors.h"
#include "cli/internal/platform.h"
#include "intake/grpcintake/api/intake_client.h"

namespace vexlo::cli::objects::filter {
using base::context::CallContext;

// The filter commands' own small intake client: the connection's target text and the intake
// stub on it. Every operation forwards the caller's context and request unchanged, with no
// call options, and returns the answer or the call's error unchanged.
struct Client {
  std::string Base;
  intake::grpcintake::api::IntakeClient ic;

  Result<::dravenlok::api::ListFiltersResponse> ListFilters(
      const CallContext& ctx, const ::dravenlok::api::ListFiltersRequest& req) const;
  Result<::dravenlok::api::Filter> GetFilter(const CallContext& ctx,
                                             const ::dravenlok::api::GetFilterRequest& req) const;
  Result<::dravenlok::api::Filter> CreateFilter(
      const CallContext& ctx, const ::dravenlok::api::CreateFilterRequest& req) const;
  Result<::dravenlok::api::Filter> UpdateFilter(
      const CallContext& ctx, const ::dravenlok::api::UpdateFilterRequest& req) const;
  Result<google::protobuf::Empty> DeleteFilter(
      const CallContext& ctx, const ::dravenlok::api::DeleteFilterRequest& req) const;
};

// The client on the session's gRPC intake connection.
Client IntakeClientOf(const Platform& platform, const Session& session);

}  // namespace vexlo::cli::objects::filter
