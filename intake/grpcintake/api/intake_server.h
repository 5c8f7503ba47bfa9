// Server side of the gRPC intake service (dravenlok.corumbel.intake.grpc.api.Intake).
//
// The generated Intake::Service is both the server interface and the service table: it names
// the service, holds the five unary RPCs and AddObject (streamed by both sides) with their
// handlers, and decodes each request into a fresh message before the implementation runs; a
// request that fails to decode ends the call with that error and reaches no implementation.
// Derive from it, override the RPCs you serve (the rest answer UNIMPLEMENTED) and register it:
//
//   class FakeIntake : public IntakeService {
//     grpc::Status ListFilters(grpc::ServerContext*, const dravenlok::api::ListFiltersRequest*,
//                              dravenlok::api::ListFiltersResponse*) override;
//   };
//   FakeIntake intake;
//   grpc::ServerBuilder builder;
//   builder.RegisterService(&intake);
//
// Interceptors are installed on the builder (experimental().SetInterceptorCreators) and see
// every RPC by its full method path. The program itself registers no implementation.
#pragma once

#include "intake/grpcintake/api/intake.grpc.pb.h"

namespace vexlo::intake::grpcintake::api {

using IntakeService = ::dravenlok::corumbel::intake::grpc::api::Intake::Service;

}  // namespace vexlo::intake::grpcintake::api
