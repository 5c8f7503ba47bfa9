/*
 * Checks both overloads over a range reaching past 2 and 5 on both sides, then an unset message
 * field and a null pointer.
 */
#include "api/verdict.h"

#include <gtest/gtest.h>

namespace vexlo::api {
namespace {

TEST(OpinionVerdict, OnlyTrustedAndBenignAreSafe) {
  for (int n = -1; n <= 8; ++n) {
    const auto v = static_cast<dravenlok::api::OpinionVerdict>(n);
    EXPECT_EQ(IsSafe(v), n == 2 || n == 5) << n;
    EXPECT_EQ(IsSafe(&v), IsSafe(v)) << n;
  }
  EXPECT_FALSE(IsSafe(dravenlok::api::Opinion().verdict()));
  EXPECT_FALSE(IsSafe(nullptr));
}

}  // namespace
}  // namespace vexlo::api
