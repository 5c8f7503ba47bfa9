// The `filter` group of `objects`: list, create and delete the intake filters of the
// configured environment through the gRPC intake service.
//
//   vexlo objects filter list
//   vexlo objects filter create <name> <filtering expression>
//   vexlo objects filter delete <name>
//
// Each command asks, in this order, for the environment id, the authenticated call context and
// the gRPC intake connection, makes one call without a deadline and prints the result. The
// logic takes its needs as plain functions (FilterOptions), so it runs against any intake
// service; NewCmd wires them to the settings.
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
#include "cli/internal/settings.h"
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

// A gRPC intake connection and the target text it was dialled with.
struct IntakeConn {
  std::shared_ptr<grpc::Channel> channel;
  std::string target;
};

// What every filter command needs, asked for in the order of the members.
struct FilterOptions {
  std::function<Result<std::string>()> environment_id;  // the configured environment id
  std::function<Result<CallContext>()> auth_context;    // the call context with call metadata
  std::function<Result<IntakeConn>()> intake_conn;      // the gRPC intake connection
};

struct PreparedIntake {
  std::string environment_id;
  CallContext ctx;
  Client client;
};

// The environment id, the call context and the intake client, or the first error met.
Result<PreparedIntake> PrepareIntakeClient(const FilterOptions& opts);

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
std::unique_ptr<framework::Command> NewCmd(Settings& settings);

}  // namespace vexlo::cli::objects::filter
