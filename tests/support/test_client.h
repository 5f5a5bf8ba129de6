#ifndef KIV_TESTS_SUPPORT_TEST_CLIENT_H_
#define KIV_TESTS_SUPPORT_TEST_CLIENT_H_

#include <memory>
#include <string>
#include <vector>

#include "kiv/client/client.h"
#include "kiv/network/coordinator/network_coordinator.h"
#include "kiv/platform/store/store.h"
#include "tests/support/dev_service.h"

namespace kiv::testing {

// A client of the development service for integration tests: its session (not yet
// connected), coordinator and a data store in a temporary folder that goes with it.
// Release every live object and list made from it before it.
class TestClient {
 public:
  ~TestClient();

  const std::shared_ptr<KivClient>& client() const { return client_; }
  Store& store() const { return *client_->dataStore(); }
  KivNetworkCoordinator& coordinator() const { return *client_->coordinator(); }
  // Connects the session and waits until it is connected; answers whether it was.
  bool connect();
  void disconnect();

 private:
  friend std::unique_ptr<TestClient> makeTestClient(
      DevService& service, const std::string& userId,
      std::vector<const StoreObjectSchema*> recordClasses);
  std::string folder_;
  std::shared_ptr<KivClient> client_;
};

// The one place that knows how a test client is put together. The data store is opened
// with the library's data-store record classes plus those of `recordClasses` it lacks.
std::unique_ptr<TestClient> makeTestClient(
    DevService& service, const std::string& userId,
    std::vector<const StoreObjectSchema*> recordClasses = {});

}  // namespace kiv::testing

#endif  // KIV_TESTS_SUPPORT_TEST_CLIENT_H_
