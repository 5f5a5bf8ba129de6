/*
 * Checks how a session registers a device: what it sends, what it stores, when it connects and
 * when it logs out. Registering makes a request that the service answers as scripted through
 * /control/device. The session reports errors to the shared log and calls the unregister callback,
 * which writes "logout" there and passes the logout on to the coordinator. The log thus holds
 * errors and logouts in one order, which the tests compare exactly. Tests that loop clear the log
 * and reset the service between rounds, so that no round sees what an earlier one left.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "kiv/client/error_code.h"
#include "kiv/network/coordinator/network_coordinator.h"
#include "kiv/network/session/network_session.h"
#include "kiv/network/session/session_parameters_model.h"
#include "kiv/platform/dispatch/main_queue.h"
#include "tests/support/dev_service_fixture.h"
#include "tests/support/live_test_transactions.h"
#include "tests/support/main_queue_wait.h"
#include "tests/support/session_support.h"

namespace kiv::testing {
namespace {

using nlohmann::json;
using std::chrono::milliseconds;

const json kDeviceInfo = {{"model", "test-machine"}, {"os", "linux"}};

// Credentials in memory whose writes of one account fail, as a locked keyring or a full
// disk would.
class FailingCredentialStore : public MemoryCredentialStore {
 public:
  // The expected log entry is built from this code, which ties the reported error to this store.
  static constexpr int64_t kCode = 4242;
  explicit FailingCredentialStore(std::string account) : account_(std::move(account)) {}
  std::optional<Error> store(const std::string& service, const std::string& account,
                             const std::string& secret) override {
    // Writes to other accounts succeed and can be read back, so a token stored before the failing
    // one really exists and has to be removed again.
    if (account == account_) return Error{kCredentialErrorDomain, kCode, nullptr};
    return MemoryCredentialStore::store(service, account, secret);
  }

 private:
  std::string account_;
};

class DeviceRegistrationTest : public DevServiceFixture {
 protected:
  void SetUp() override {
    DevServiceFixture::SetUp();
    // Kept apart from SetUp so that a test can replace the credentials in parts_ and start again
    // with a new session and coordinator.
    startSession();
  }

  // A session on parts_ (and so on its credentials), with the test's logout.
  void startSession() {
    session_ = parts_.makeServiceSession(*service_);
    session_->setSocketTestSettings({milliseconds(500), milliseconds(100), ""});
    session_->setErrorDelegate(log_);
    coordinator_ = KivNetworkCoordinator::initWithSession(session_);
    // The client's local logout, as far as the session and the coordinator go.
    std::weak_ptr<KivNetworkCoordinator> weak = coordinator_;
    // The coordinator is held weakly, since a shared pointer here would keep it alive for as long
    // as the session keeps the callback. If it is gone, the logout is still logged but nothing
    // more is done.
    session_->setUnregisterCallback([this, weak] {
      log_->entries.push_back("logout");
      if (auto coordinator = weak.lock()) coordinator->unregisterDevice();
    });
  }

  void registerUser(const std::string& userId, std::optional<std::string> displayName = "Name") {
    session_->registerDeviceWithUserId(userId, displayName, "device-1", kDeviceInfo);
  }
  // The connected status alone does not tell whose connection it is. After a change from alice to
  // bob, the last entry of the service's history must name bob. An empty history is checked first
  // because back() needs an element.
  bool connectedAs(const std::string& userId) {
    return waitFor([&] {
      if (session_->status() != KivConnectionStatus::connected) return false;
      json history = service_->get("/control/connections")["history"];
      return !history.empty() && history.back()["userId"] == userId;
    });
  }
  json registrations() { return service_->get("/control/device"); }

  SessionParts parts_;
  std::shared_ptr<KivNetworkSession> session_;
  std::shared_ptr<KivNetworkCoordinator> coordinator_;
  std::shared_ptr<SessionEventLog> log_ = std::make_shared<SessionEventLog>();
};

TEST_F(DeviceRegistrationTest, FirstRegistrationSendsTheDeviceStoresTheTokensAndConnects) {
  registerUser("alice", "Alice A");
  // Both hold as soon as the call returns, before the service has answered.
  EXPECT_TRUE(session_->isAuthenticating());
  EXPECT_EQ(session_->status(), KivConnectionStatus::connecting);
  ASSERT_TRUE(connectedAs("alice"));
  EXPECT_FALSE(session_->isAuthenticating());
  EXPECT_TRUE(log_->entries.empty());

  json sent = registrations();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0]["apiKey"], "api-key");
  EXPECT_EQ(sent[0]["contentType"], "application/json");
  EXPECT_EQ(sent[0]["body"], json({{"userId", "alice"},
                                   {"deviceId", "device-1"},
                                   {"deviceInfo", kDeviceInfo},
                                   {"displayName", "Alice A"}}));
  auto record = session_->getOrCreateSession();
  EXPECT_EQ(record->userId(), "alice");
  EXPECT_EQ(record->apiKey(), "api-key");
  ASSERT_TRUE(record->accessToken());
  EXPECT_TRUE(record->refreshToken());
  // The session keeps its own copy of the access token, which has to agree with the stored record.
  EXPECT_EQ(session_->accessToken(), record->accessToken());
  // The service's directory knows the user under the name sent.
  json users = service_->get("/control/users");
  ASSERT_EQ(users.size(), 1u);
  EXPECT_EQ(users[0]["displayName"], "Alice A");
}

TEST_F(DeviceRegistrationTest, OutcomesOfARegistrationThatDoesNotGetTokens) {
  struct Case {
    const char* mode;
    std::vector<std::string> expected;  // errors and logouts, in order
  };
  const Case cases[] = {
      // 401 is reported as 400100 with a logout, then fails the registration as well.
      {"unauthorized", {"error 400100", "logout", "logout", "error 401"}},
      {"noRefreshToken", {"logout", "error 800130"}},
      {"noToken", {"logout", "error 800130"}},
      {"notJSON", {"logout", "error 200"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.mode);
    log_->entries.clear();
    std::vector<KivConnectionStatus> announced;
    // Declared after the list its callback fills, and so destroyed before it at the end of each
    // round.
    auto observation =
        session_->observeStatus([&] { announced.push_back(session_->statusOfLastChange()); });
    // Twice: a request on a reused connection that closes unanswered is sent once more.
    service_->post("/control/device", {{"mode", c.mode}, {"times", 2}});
    registerUser("alice");
    ASSERT_TRUE(waitFor([&] { return log_->entries.size() >= c.expected.size(); }));
    EXPECT_EQ(log_->entries, c.expected);
    EXPECT_FALSE(session_->isAuthenticating());
    EXPECT_EQ(session_->status(), KivConnectionStatus::notConnected);
    // The request's start and its failure are changes of the status too.
    ASSERT_TRUE(waitFor([&] { return announced.size() >= 2; }));
    // The list is exact: the unauthorized case logs out twice, yet notConnected is announced once.
    EXPECT_EQ(announced,
              (std::vector{KivConnectionStatus::connecting, KivConnectionStatus::notConnected}));
    EXPECT_FALSE(session_->getOrCreateSession()->userId());
    EXPECT_FALSE(session_->accessToken());
    // Two answers were scripted but one may be enough, and nothing left over may reach the next
    // mode.
    service_->reset();
  }
}

// A registration that gets no answer could not reach the service: 800210, as for any call
// offline. It is no refusal: the user stays, and the request is made again until the
// service answers it.
TEST_F(DeviceRegistrationTest, ARegistrationThatReachesNoServiceIsRetriedUntilItIsAnswered) {
  for (const bool serviceDown : {false, true}) {
    SCOPED_TRACE(serviceDown ? "service down" : "connection dropped");
    log_->entries.clear();
    // Two ways to get no answer: a stopped service accepts no connection, while a dropped one is
    // accepted and closed unanswered.
    if (serviceDown) {
      service_->post("/control/stop");
    } else {
      service_->post("/control/device", {{"mode", "drop"}, {"times", 2}});
    }
    registerUser("alice");
    ASSERT_TRUE(waitFor([&] { return !log_->entries.empty(); }));
    EXPECT_EQ(log_->entries, std::vector<std::string>{"error 800210"});
    EXPECT_EQ(session_->getOrCreateSession()->userId(), "alice");
    // Started only after the first failure has been logged, so the connection below must come from
    // a repeated request.
    if (serviceDown) service_->post("/control/start");
    ASSERT_TRUE(waitFor([&] { return session_->status() == KivConnectionStatus::connected; },
                        std::chrono::seconds(10)));
    EXPECT_TRUE(session_->accessToken());
    // Further attempts may fail before one is answered, so the number of errors is left open; what
    // matters is that no logout is among the entries.
    EXPECT_EQ(log_->entries.front(), "error 800210");
    for (const auto& entry : log_->entries) EXPECT_NE(entry, "logout");
    // Without this logout the next round would find alice's stored token and connect without
    // registering.
    session_->unregisterDevice();
    ASSERT_TRUE(drainMainQueue());
    service_->reset();
  }
}

TEST_F(DeviceRegistrationTest, TokensThatCannotBeStoredFailTheRegistrationWithNothingConnected) {
  const std::string service = parts_.credentialService();
  const auto account = [](const char* token) {
    return KivSessionParametersModel::credentialAccount(token, "alice");
  };
  // Each token fails in turn. Whichever is written first, one of the two rounds has the other
  // token already stored when the failure comes, and the reads below show that it was removed.
  for (const char* token : {KivSessionParametersModel::kRefreshTokenAccount,
                            KivSessionParametersModel::kAccessTokenAccount}) {
    SCOPED_TRACE(token);
    log_->entries.clear();
    auto credentials = std::make_shared<FailingCredentialStore>(account(token));
    // Has to be replaced before startSession(), which builds the new session on the credentials in
    // parts_.
    parts_.credentials = credentials;
    startSession();
    registerUser("alice");
    ASSERT_TRUE(waitFor([&] { return !session_->isAuthenticating(); }));
    // Within the answer's handling, as for any failed registration: the logout, then
    // the storage's own error.
    EXPECT_EQ(log_->entries, (std::vector<std::string>{
                                 "logout", "error KivCredentialStore " +
                                               std::to_string(FailingCredentialStore::kCode)}));
    // A storage failure is final: the request is not made again. The count starts at zero in each
    // round because of the reset at the end of the loop.
    EXPECT_EQ(registrations().size(), 1u);
    EXPECT_EQ(session_->status(), KivConnectionStatus::notConnected);
    EXPECT_FALSE(session_->accessToken());
    EXPECT_FALSE(session_->getOrCreateSession()->userId());
    EXPECT_FALSE(
        credentials->read(service, account(KivSessionParametersModel::kRefreshTokenAccount)));
    EXPECT_FALSE(
        credentials->read(service, account(KivSessionParametersModel::kAccessTokenAccount)));
    service_->reset();
  }
}

TEST_F(DeviceRegistrationTest, TheSameUserWithAStoredTokenConnectsWithoutARequest) {
  storeSignedInUser(*session_, *service_, "alice");
  // The new name goes nowhere here, because with a stored token for this user no registration is
  // sent.
  registerUser("alice", "New Name");
  ASSERT_TRUE(connectedAs("alice"));
  EXPECT_TRUE(registrations().empty());
  EXPECT_TRUE(log_->entries.empty());
}

TEST_F(DeviceRegistrationTest, AnotherUserLogsOutFirstThenRegisters) {
  storeSignedInUser(*session_, *service_, "alice");
  session_->connectToServer();
  ASSERT_TRUE(connectedAs("alice"));
  registerUser("bob");
  // Checked without waiting: alice's logout takes place inside the call that registers bob.
  EXPECT_EQ(log_->entries, std::vector<std::string>{"logout"});
  ASSERT_TRUE(connectedAs("bob"));
  json sent = registrations();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0]["body"]["userId"], "bob");
  EXPECT_EQ(session_->getOrCreateSession()->userId(), "bob");
}

TEST_F(DeviceRegistrationTest, ATokenStoredWithoutItsUserIsNotUsedForAnotherOne) {
  // Saves tokens while the record names no user. Using them for bob would connect as alice, so a
  // registration of his own has to be sent.
  session_->saveRefreshToken("refresh", service_->mintToken("alice"));
  registerUser("bob");
  ASSERT_TRUE(connectedAs("bob"));
  EXPECT_EQ(registrations().size(), 1u);
}

TEST_F(DeviceRegistrationTest, ASecondRegistrationInFlightLogsOutAndTheFirstAnswerIsDropped) {
  // The delay keeps the first registration unanswered while the second call is made.
  service_->post("/control/device", {{"delayMs", 300}});
  registerUser("alice");
  registerUser("alice");
  // At once, within the call: the logout, then 800170.
  EXPECT_EQ(log_->entries, (std::vector<std::string>{"logout", "error 800170"}));
  // The first answer (300 ms later) belongs to the session that was logged out: it
  // must store nothing and connect nothing, however long one waits.
  EXPECT_FALSE(waitFor(
      [&] {
        // The wait is expected to run out: it lasts 1500 ms, five times the delay, and ends early
        // only if the late answer stored a token or changed the status.
        return session_->getOrCreateSession()->accessToken() ||
               session_->status() != KivConnectionStatus::notConnected;
      },
      milliseconds(1500)));
  // The second call was refused before it sent anything, so only the first one reached the
  // service.
  EXPECT_EQ(registrations().size(), 1u);
  EXPECT_EQ(log_->entries.size(), 2u);

  // The next registration is not held up by the dropped one.
  registerUser("alice");
  ASSERT_TRUE(connectedAs("alice"));
  EXPECT_EQ(log_->entries.size(), 2u);
}

TEST_F(DeviceRegistrationTest, LogoutEmptiesTheRecordTheTokensAndTheAccessTokenCopy) {
  registerUser("alice");
  ASSERT_TRUE(connectedAs("alice"));
  coordinator_->unregisterDevice();
  EXPECT_FALSE(session_->accessToken());
  EXPECT_EQ(session_->status(), KivConnectionStatus::notConnected);
  // Counted in the store directly, because getOrCreateSession() would make a new record and hide
  // whether the old one was deleted.
  EXPECT_EQ(parts_.authStore->count<KivSessionParametersModel>(), 0u);
  for (const char* token : {KivSessionParametersModel::kAccessTokenAccount,
                            KivSessionParametersModel::kRefreshTokenAccount}) {
    // Tokens are stored under account names that include the user, so they are looked up under
    // alice's even though the record is gone.
    EXPECT_FALSE(parts_.credentials->read(
        parts_.credentialService(), KivSessionParametersModel::credentialAccount(token, "alice")));
  }
}

}  // namespace
}  // namespace kiv::testing
