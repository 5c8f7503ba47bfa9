/*
 * Checks the constant enum tables against the descriptors that protobuf registers in the generated
 * pool. One test samples three enums by name and then walks the tables, and the other compares the
 * whole set, where an empty difference means agreement.
 */
#include "shared-frontend/webapi/startup.h"

#include <google/protobuf/descriptor.h>
#include <gtest/gtest.h>

#include <string>

#include "api/startup_tables/enum_layouts.h"

namespace vexlo::shared_frontend::webapi {
namespace {

TEST(FrontendEnumTables, SmallEnumsHaveTablesLargeOnesNone) {
  const auto* integration =
      FindFrontendEnumTables("dravenlok.corumbel.frontend.api.IntegrationState");
  ASSERT_NE(integration, nullptr);
  EXPECT_EQ(integration->numbers.size(), 4u);
  const auto* format =
      FindFrontendEnumTables("dravenlok.corumbel.frontend.api.TriggerConfig.PayloadFormat");
  ASSERT_NE(format, nullptr);
  EXPECT_EQ(format->numbers.size(), 3u);
  const auto* order =
      FindFrontendEnumTables("dravenlok.corumbel.frontend.api.QueryObjectsRequest.OrderBy");
  ASSERT_NE(order, nullptr);
  // OrderBy has a table but no name for 2, so an unlisted number gives an empty optional.
  EXPECT_FALSE(order->Name(2).has_value());
  for (const auto& t : FrontendEnumTables()) {
    const auto* e = google::protobuf::DescriptorPool::generated_pool()->FindEnumTypeByName(
        std::string(t.full_name));
    // Stops the test here, because the next line dereferences the descriptor.
    ASSERT_NE(e, nullptr) << t.full_name;
    EXPECT_LE(e->value_count(), 6);
  }
}

// The tables are written at build time; they are what the registered descriptors give.
TEST(FrontendEnumTables, MatchTheDescriptors) {
  EXPECT_EQ(FrontendStartupTables().files.size(), 28u);
  EXPECT_EQ(api::startup_tables::DiffFromDescriptors(FrontendStartupTables()), "");
}

}  // namespace
}  // namespace vexlo::shared_frontend::webapi
