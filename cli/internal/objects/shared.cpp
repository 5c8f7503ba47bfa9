/*
 * Sets up a batch session step by step, returning the first error. The cancel scope comes first
 * because the call context is derived from it, and the session then takes ownership of both.
 */
#include "cli/internal/objects/shared.h"

#include <utility>

namespace vexlo::cli::objects {

Result<std::unique_ptr<BatchSession>> BatchSession::Open(const Platform& platform) {
  auto scope = std::make_unique<base::context::CancelScope>();
  Result<CallContext> ctx = platform.auth_context(scope->ctx());
  if (!ctx) return Fail(ctx.error());
  Result<std::shared_ptr<grpc::Channel>> conn = platform.corumbel_conn();
  if (!conn) return Fail(conn.error());
  return std::unique_ptr<BatchSession>(
      new BatchSession(std::move(scope), *std::move(ctx), *std::move(conn)));
}

}  // namespace vexlo::cli::objects
