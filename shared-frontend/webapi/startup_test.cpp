#include "shared-frontend/webapi/startup.h"

#include <google/protobuf/descriptor.h>
#include <gtest/gtest.h>

namespace vexlo::shared_frontend::webapi {
namespace {

TEST(FrontendEnumTables, SmallEnumsHaveTablesLargeOnesNone) {
  const auto* integration = FindFrontendEnumTables("dravenlok.corumbel.frontend.api.IntegrationState");
  ASSERT_NE(integration, nullptr);
  EXPECT_EQ(integration->number_to_name.size(), 4u);
  const auto* format =
      FindFrontendEnumTables("dravenlok.corumbel.frontend.api.TriggerConfig.PayloadFormat");
  ASSERT_NE(format, nullptr);
  EXPECT_EQ(format->number_to_name.size(), 3u);
  const auto* order =
      FindFrontendEnumTables("dravenlok.corumbel.frontend.api.QueryObjectsRequest.OrderBy");
  ASSERT_NE(order, nullptr);
  EXPECT_FALSE(order->Name(2).has_value());
  for (const auto& t : FrontendEnumTables()) EXPECT_LE(t.descriptor->value_count(), 6);
}

}  // namespace
}  // namespace vexlo::shared_frontend::webapi
