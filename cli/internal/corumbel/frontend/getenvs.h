// `corumbel getenvs`: prints a table of the environments the user may access, sorted by
// name. Any arguments are ignored.
#pragma once

#include <memory>
#include <string>

#include "base/errors/errors.h"
#include "base/io/streams.h"
#include "cli/framework/command.h"
#include "cli/internal/platform.h"

namespace google::protobuf {
class Timestamp;
}  // namespace google::protobuf

namespace vexlo::cli::corumbel::frontend {

struct GetEnvsOptions {
  Platform platform;
};

Status RunGetEnvs(const GetEnvsOptions& opts, base::io::Streams& streams);

// "02 Jan 06 15:04 +0000" in UTC.
std::string EnvCreateTime(const google::protobuf::Timestamp& t);

std::unique_ptr<framework::Command> NewGetEnvsCmd(const Platform& platform);

}  // namespace vexlo::cli::corumbel::frontend
