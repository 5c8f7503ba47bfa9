/*
 * Checks and records a page token with a single set insertion, which reports whether the token was
 * new.
 */
#include "cli/internal/page_tokens.h"

#include "base/text/strutils/strutils.h"

namespace vexlo::cli {

Status PageTokens::Follow(const std::string& next) {
  if (!sent_.insert(next).second) {
    return Fail(Errorf("the server answered page token {} again", Quote(next)));
  }
  return {};
}

}  // namespace vexlo::cli
