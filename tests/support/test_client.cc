/*
 * Assembles a client from the bottom up: folder, auth store, session with a signed-in user,
 * coordinator, data store, and finally the client over the last two. Connecting is a separate step
 * that runs the main queue until the session reports it. Teardown goes the other way, from the
 * connection to the folder.
 */
#include "tests/support/test_client.h"

#include <stdlib.h>

#include <algorithm>
#include <filesystem>

#include "kiv/client/store_files.h"
#include "kiv/network/session/config.h"
#include "kiv/network/session/network_session.h"
#include "kiv/network/session/session_parameters_model.h"
#include "kiv/platform/credentials/memory_credential_store.h"
#include "tests/support/main_queue_wait.h"
#include "tests/support/session_support.h"

namespace kiv::testing {

std::unique_ptr<TestClient> makeTestClient(DevService& service, const std::string& userId,
                                           std::vector<const StoreObjectSchema*> recordClasses) {
  std::unique_ptr<TestClient> test(new TestClient);
  char pattern[] = "/tmp/kiv_test_client_XXXXXX";
  if (!::mkdtemp(pattern)) return nullptr;
  test->folder_ = pattern;

  ::setenv("KIV_API_BASE_URL", service.apiBaseURL().c_str(), 1);
  ::setenv("XDG_CACHE_HOME", test->folder_.c_str(), 1);  // the client's media cache
  auto authStore = initializeAuthStoreAtURL(test->folder_ + "/auth." + Store::fileExtension(),
                                            KivSessionParametersModel::storeSchema());
  // An early return leaves client_ null; the destructor allows for that and still removes the
  // folder.
  if (!authStore) return nullptr;
  auto session = KivNetworkSession::initWithApiKey("api-key", std::make_shared<KivConfig>(),
                                                   authStore,
                                                   std::make_shared<MemoryCredentialStore>());
  session->setSocketTestSettings({std::chrono::seconds(5), std::chrono::milliseconds(100), ""});
  // The user is stored before the coordinator and the client are built on the session.
  storeSignedInUser(*session, service, userId);
  auto coordinator = KivNetworkCoordinator::initWithSession(session);

  StoreConfiguration configuration;
  configuration.path = test->folder_ + "/store." + Store::fileExtension();
  configuration.objectClasses = KivClient::dataStoreClasses();
  // Only classes not yet listed are added, compared by schema pointer, so naming a library class
  // or repeating one does not list it twice.
  for (const StoreObjectSchema* recordClass : recordClasses) {
    auto& classes = configuration.objectClasses;
    if (std::find(classes.begin(), classes.end(), recordClass) == classes.end()) {
      classes.push_back(recordClass);
    }
  }
  configuration.deleteIfMigrationNeeded = true;
  auto store = Store::open(configuration);
  if (!store) return nullptr;
  test->client_ = KivClient::initWithWithCoordinator(coordinator, store);
  return test;
}

TestClient::~TestClient() {
  // The order matters: the session is disconnected while the client can still reach it, then the
  // client is released, and only then does the folder with its store files go.
  if (client_) client_->coordinator()->session()->disconnect();
  client_.reset();
  std::error_code ec;
  if (!folder_.empty()) std::filesystem::remove_all(folder_, ec);
}

bool TestClient::connect() {
  auto session = client_->coordinator()->session();
  session->connectToServer();
  // The wait ends after waitFor's default ten seconds, and false then means the session did not
  // reach the connected state.
  return waitFor([&] { return session->status() == KivConnectionStatus::connected; });
}

void TestClient::disconnect() { client_->coordinator()->session()->disconnect(); }

}  // namespace kiv::testing
