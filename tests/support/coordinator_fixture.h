#ifndef KIV_TESTS_SUPPORT_COORDINATOR_FIXTURE_H_
#define KIV_TESTS_SUPPORT_COORDINATOR_FIXTURE_H_

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>

#include "kiv/network/coordinator/network_coordinator.h"
#include "kiv/network/session/network_session.h"
#include "tests/support/dev_service_fixture.h"
#include "tests/support/main_queue_wait.h"
#include "tests/support/session_support.h"

namespace kiv::testing {

// The suite's development service (DevServiceFixture) and, for each test, a coordinator
// on a session of the signed-in user "alice", not yet connected. Acknowledgements time
// out after 500 ms and reconnection waits 100 ms.
class CoordinatorFixture : public DevServiceFixture {
 protected:
  void SetUp() override {
    DevServiceFixture::SetUp();
    auto session = parts_.makeServiceSession(*service_);
    session->setSocketTestSettings(
        {std::chrono::milliseconds(500), std::chrono::milliseconds(100), ""});
    storeSignedInUser(*session, *service_, "alice");
    coordinator_ = KivNetworkCoordinator::initWithSession(session);
  }

  void connect() {
    coordinator_->session()->connectToServer();
    ASSERT_TRUE(waitFor(
        [&] { return coordinator_->session()->status() == KivConnectionStatus::connected; }));
  }

  // How many calls of the endpoint the service has received.
  size_t received(const std::string& endpoint = "test.echo") {
    return service_->get("/control/received?endpoint=" + endpoint).size();
  }

  SessionParts parts_;
  std::shared_ptr<KivNetworkCoordinator> coordinator_;
};

}  // namespace kiv::testing

#endif  // KIV_TESTS_SUPPORT_COORDINATOR_FIXTURE_H_
