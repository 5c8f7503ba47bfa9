// The creation time of an environment as `corumbel getenvs` shows it.
//
//   Cell{EnvCreateTime(env.create_time())}
#pragma once

#include <string>

namespace google::protobuf {
class Timestamp;
}  // namespace google::protobuf

namespace vexlo::cli::corumbel::frontend::internal {

// "02 Jan 06 15:04 +0000" in UTC.
std::string EnvCreateTime(const google::protobuf::Timestamp& t);

}  // namespace vexlo::cli::corumbel::frontend::internal
