/*
 * Judges a verdict by its number, so a value with no declared name works too.
 */
#include "api/verdict.h"

namespace vexlo::api {

bool IsSafe(dravenlok::api::OpinionVerdict v) {
  const int n = static_cast<int>(v);
  return n == 5 || n == 2;
}

bool IsSafe(const dravenlok::api::OpinionVerdict* v) { return v != nullptr && IsSafe(*v); }

}  // namespace vexlo::api
