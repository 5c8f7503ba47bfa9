// What `objects download` and `objects detonate` share: the session their workers share.
#pragma once

#include <grpcpp/channel.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/context/context.h"
#include "base/errors/errors.h"
#include "cli/internal/platform.h"
#include "shared-frontend/webapi/clients.h"

namespace vexlo::cli::objects {

namespace errors = base::errors;
using base::context::CallContext;

// What a batch command's workers share: the command's context with the call metadata, and
// an Objects client on one front-end connection. The context is cancelled when the session
// ends, that is when the command returns.
class BatchSession {
 public:
  // Derives the call context, then opens the connection; their errors are returned unchanged.
  static Result<std::unique_ptr<BatchSession>> Open(const Platform& platform);
  BatchSession(const BatchSession&) = delete;
  BatchSession& operator=(const BatchSession&) = delete;

  const CallContext& ctx() const { return ctx_; }
  const shared_frontend::webapi::ObjectsClient& client() const { return client_; }

 private:
  BatchSession(std::unique_ptr<base::context::CancelScope> scope, CallContext ctx,
               std::shared_ptr<grpc::Channel> conn)
      : scope_(std::move(scope)), ctx_(std::move(ctx)), client_(std::move(conn)) {}

  std::unique_ptr<base::context::CancelScope> scope_;
  CallContext ctx_;
  shared_frontend::webapi::ObjectsClient client_;
};

}  // namespace vexlo::cli::objects
