// The rules of one rule file as `yara upload` sends them: each alone, with the rules it skips.
//
//   Result<ParsedRules> parsed = ParseRules(text);
//   for (const Pair& p : parsed->pairs) ...  // p.key, p.rule
#pragma once

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

#include "base/errors/errors.h"

namespace vexlo::cli::yara::internal {

// One rule ready to send: its identifier and its source, alone.
struct Pair {
  std::string key;
  std::string rule;
};

// One failure of one rule.
struct PairErr {
  std::string fileName;
  std::string key;
  Error err;
  std::chrono::nanoseconds duration{0};  // from the worker's start; 0 when skipped at parsing
};

struct ParsedRules {
  std::vector<Pair> pairs;
  std::vector<PairErr> skipped;  // without fileName, which the caller knows
};

// Splits a file into single rules: each rule printed alone (imports and includes are not
// carried), private and global rules skipped with their reason.
Result<ParsedRules> ParseRules(std::string_view text);

}  // namespace vexlo::cli::yara::internal
