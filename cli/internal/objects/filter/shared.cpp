/*
 * Wraps the generated intake stub so that the filter commands reach the service through one small
 * client. IntakeClientOf builds it from an open session, and each operation passes straight
 * through to the stub member, adding no retries or checks of its own.
 */
#include "cli/internal/objects/filter/shared.h"

namespace vexlo::cli::objects::filter {

namespace dm = ::dravenlok::api;

Result<dm::ListFiltersResponse> Client::ListFilters(const CallContext& ctx,
                                                    const dm::ListFiltersRequest& req) const {
  return ic.ListFilters(ctx, req);
}
Result<dm::Filter> Client::GetFilter(const CallContext& ctx,
                                     const dm::GetFilterRequest& req) const {
  return ic.GetFilter(ctx, req);
}
Result<dm::Filter> Client::CreateFilter(const CallContext& ctx,
                                        const dm::CreateFilterRequest& req) const {
  return ic.CreateFilter(ctx, req);
}
Result<dm::Filter> Client::UpdateFilter(const CallContext& ctx,
                                        const dm::UpdateFilterRequest& req) const {
  return ic.UpdateFilter(ctx, req);
}
Result<google::protobuf::Empty> Client::DeleteFilter(const CallContext& ctx,
                                                     const dm::DeleteFilterRequest& req) const {
  return ic.DeleteFilter(ctx, req);
}

// The session must already have been opened with Step::kGRPCIntake, as the run functions do,
// because the stub is built on its connection. Calls go through that stub; the address is only
// stored beside it.
Client IntakeClientOf(const Platform& platform, const Session& session) {
  return Client{.Base = platform.grpc_intake_addr(),
                .ic = intake::grpcintake::api::NewIntakeClient(session.conn)};
}

}  // namespace vexlo::cli::objects::filter
