// `yara delete`: deletes one version of a rule of the configured environment (it must be the
// current one) through the front-end Rules service.
//
//   vexlo yara delete --rule_name n --rule_version v
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "base/errors/errors.h"
#include "base/io/streams.h"
#include "cli/framework/command.h"
#include "cli/internal/platform.h"

namespace vexlo::cli::yara {

struct DeleteOptions {
  Platform platform{};
  std::string rule_name{};
  int64_t rule_version = 0;
};
// Deletes the rule and prints the confirmation.
Status RunDelete(const DeleteOptions& opts, base::io::Streams& streams);

std::unique_ptr<framework::Command> NewDeleteCmd(const Platform& platform);

}  // namespace vexlo::cli::yara
