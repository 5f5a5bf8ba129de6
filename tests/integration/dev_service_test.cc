#include "tests/support/dev_service.h"

#include <gtest/gtest.h>

namespace kiv::testing {
namespace {

// The equipment every network test stands on: the service starts, issues tokens
// and survives a stop and a start on the same port.
TEST(DevServiceTest, StartsIssuesTokensAndRestartsOnItsPort) {
  auto service = DevService::start();
  ASSERT_NE(service, nullptr);
  EXPECT_GT(service->apiPort(), 0);
  EXPECT_FALSE(service->mintToken("alice").empty());
  int port = service->apiPort();
  EXPECT_TRUE(service->post("/control/stop").is_object());
  auto started = service->post("/control/start");
  EXPECT_EQ(started.value("apiPort", 0), port);
  EXPECT_EQ(service->get("/control/connections").value("live", -1), 0);
}

}  // namespace
}  // namespace kiv::testing
