// The `filter` group of `objects`: list, create and delete the intake filters of the
// configured environment through the gRPC intake service.
//
//   vexlo objects filter list
//   vexlo objects filter create <name> <filtering expression>
//   vexlo objects filter delete <name>
//
// Each command asks, in this order, for the environment id, the authenticated call context and
// the gRPC intake connection, makes one call without a deadline and prints the result. The
// logic takes its needs from the Platform in FilterOptions, so it runs against any intake
// service; NewCmd wires the root's platform in.
#pragma once

#include <grpcpp/channel.h>

#include <functional>
#include <memory>
#include <string>

#include "api/intake.pb.h"
#include "base/context/context.h"
#include "base/errors/errors.h"
#include "base/io/streams.h"
#include "cli/framework/command.h"
#include "cli/internal/platform.h"
#include "intake/grpcintake/api/intake_client.h"

namespace vexlo::cli::objects::filter {

namespace errors = base::errors;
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

// What every filter command needs: the environment id, the call context with call metadata and
// the gRPC intake connection with the address it dials, asked for in that order.
struct FilterOptions {
  Platform platform;
};

struct PreparedIntake {
  std::string environment_id;
  CallContext ctx;
  Client client;
};

// The environment id, `ctx` with the call metadata and the intake client, or the first error
// met.
Result<PreparedIntake> PrepareIntakeClient(const FilterOptions& opts, const CallContext& ctx);

// `list`: the environment's filters as a table of names and expressions, or a line saying
// there are none.
errors::Status RunList(const FilterOptions& opts, base::io::Streams& streams);
// `create`: creates the filter `name` with the expression `expression`, sent unchanged.
errors::Status RunCreate(const FilterOptions& opts, const std::string& name,
                         const std::string& expression, base::io::Streams& streams);
// `delete`: deletes the filter `name`.
errors::Status RunDelete(const FilterOptions& opts, const std::string& name,
                         base::io::Streams& streams);

// The `filter` group with its `list`, `create` and `delete` commands.
std::unique_ptr<framework::Command> NewCmd(const Platform& platform);

}  // namespace vexlo::cli::objects::filter
