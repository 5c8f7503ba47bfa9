// `yara list`: the current rules of the configured environment as a table, or with --json as
// one JSON array, sorted by name.
//
//   vexlo yara list [--json]
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "base/io/streams.h"
#include "cli/framework/command.h"
#include "cli/internal/platform.h"
#include "cli/internal/yara/shared.h"

namespace vexlo::cli::yara {

// One row of `list`.
struct RuleRow {
  std::string RuleName;
  int64_t Version = 0;
  bool IsActive = false;
};

// Every rule of every page as a row, sorted by name in byte order.
Result<std::vector<RuleRow>> fetchAllRuleRows(const CallContext& ctx,
                                              const std::string& environment_id,
                                              const QueryRulesFunc& query);

struct ListOptions {
  Platform platform{};
  bool json = false;
};
errors::Status RunList(const ListOptions& opts, base::io::Streams& streams);

std::unique_ptr<framework::Command> NewListCmd(const Platform& platform);

}  // namespace vexlo::cli::yara
