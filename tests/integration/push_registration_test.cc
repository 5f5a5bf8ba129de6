/*
 * Registers and unregisters a device for push notifications through a session against a local
 * service, and checks both the outcome told to the caller and the requests that arrived. Each test
 * passes its PushOutcome to record(), whose closure fills it in, then waits until the call count
 * rises. arrived() then reads back what the service got, in the order sent. The fixture builds a
 * new session for each test with no user saved by the test itself, so a test that registers
 * successfully must save one first.
 */
#include <gtest/gtest.h>
#include <stdlib.h>

#include <memory>
#include <string>

#include "kiv/client/error_code.h"
#include "kiv/network/session/network_session.h"
#include "kiv/platform/dispatch/main_queue.h"
#include "tests/support/dev_service_fixture.h"
#include "tests/support/main_queue_wait.h"
#include "tests/support/session_support.h"

namespace kiv::testing {
namespace {

using nlohmann::json;

// Starts at zero calls and no success, so a completion that has not run yet can be told from one
// that reported failure.
struct PushOutcome {
  int calls = 0;
  bool success = false;
  std::optional<Error> error;
};

class PushRegistrationTest : public DevServiceFixture {
 protected:
  void SetUp() override {
    DevServiceFixture::SetUp();
    session_ = parts_.makeServiceSession(*service_);
  }

  // The closure keeps a reference to the outcome, which must therefore live until the completion
  // has run. Calls are counted rather than flagged, so a second call would show.
  KivNetworkSession::PushCompletion record(PushOutcome& outcome) {
    return [&outcome](bool success, std::optional<Error> error) {
      EXPECT_TRUE(MainQueue::shared().isCurrent());
      ++outcome.calls;
      outcome.success = success;
      outcome.error = std::move(error);
    };
  }
  json arrived() { return service_->get("/control/notification"); }

  SessionParts parts_;
  std::shared_ptr<KivNetworkSession> session_;
};

TEST_F(PushRegistrationTest, OutcomesByAnswerForRegistrationAndUnregistration) {
  session_->saveUserId("alice");
  struct Case {
    json script;  // {} for the service's own answer
    bool success;
    int64_t code;
    json info = nullptr;  // the error's information
  };
  // The code is compared only for failures, so 0 is a filler in the successful rows. Information
  // is expected only where the answer carries a message: the body {"code": 400} leaves it null.
  const Case cases[] = {
      {json::object(), true, 0},
      {{{"status", 204}}, true, 0},  // empty body
      {{{"status", 201}, {"text", "created"}}, true, 0},
      {{{"status", 400}, {"json", {{"code", 400}}}}, false, 400},
      {{{"status", 403}, {"json", {{"message", "push is off for this app"}}}},
       false,
       403,
       {{"message", "push is off for this app"}}},
      {{{"status", 500}}, false, 500},
      {{{"status", 404}, {"text", "missing"}}, false, 404},
  };
  for (const char* method : {"POST", "DELETE"}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(method) + " " + c.script.dump());
      // A script serves one request: the first DELETE has none and succeeds, although the POST
      // just before it was scripted to answer 404.
      if (!c.script.empty()) service_->post("/control/notification", c.script);
      PushOutcome outcome;
      if (std::string(method) == "POST") {
        session_->registerDeviceForPushNotificationsWithDeviceToken("push-token", "device-1",
                                                                    record(outcome));
      } else {
        session_->unregisterDeviceForPushNotificationsWithDeviceId("device-1", "alice",
                                                                   record(outcome));
      }
      EXPECT_EQ(outcome.calls, 0);  // never within the call
      ASSERT_TRUE(waitFor([&] { return outcome.calls > 0; }));
      EXPECT_EQ(outcome.success, c.success);
      if (c.success) {
        EXPECT_FALSE(outcome.error);
      } else {
        EXPECT_EQ(outcome.error, (Error{"Kiv", c.code, c.info}));
      }
    }
  }
  json sent = arrived();
  // Seven cases for each of two methods make 14 requests, so indexes 0 to 6 are registrations and
  // 7 is the first unregistration.
  ASSERT_EQ(sent.size(), 14u);
  EXPECT_EQ(sent[0]["method"], "POST");
  EXPECT_EQ(sent[0]["apiKey"], "api-key");
  EXPECT_EQ(sent[0]["contentType"], "application/json");
  // Registration takes no user argument: "alice" comes from saveUserId(). Unregistration is given
  // its user in the call.
  EXPECT_EQ(sent[0]["body"], json({{"platform", "ios"},
                                   {"token", "push-token"},
                                   {"userId", "alice"},
                                   {"deviceId", "device-1"}}));
  EXPECT_EQ(sent[7]["method"], "DELETE");
  EXPECT_EQ(sent[7]["body"], json({{"deviceId", "device-1"}, {"userId", "alice"}}));
}

TEST_F(PushRegistrationTest, WithoutAUserRegistrationFailsAtOnceAndUnregistrationSendsTheDevice) {
  PushOutcome refused;
  session_->registerDeviceForPushNotificationsWithDeviceToken("push-token", "device-1",
                                                              record(refused));
  EXPECT_EQ(refused.calls, 1);  // at once, within the call
  EXPECT_FALSE(refused.success);
  EXPECT_EQ(refused.error, kivErrorWithCode(KivErrorCode::invalidInput));

  PushOutcome removed;
  session_->unregisterDeviceForPushNotificationsWithDeviceId("device-1", std::nullopt,
                                                             record(removed));
  ASSERT_TRUE(waitFor([&] { return removed.calls > 0; }));
  EXPECT_TRUE(removed.success);
  json sent = arrived();
  // One request in all: the refused registration sent nothing. Without a user the body leaves
  // "userId" out instead of sending null.
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0]["body"], json({{"deviceId", "device-1"}}));
}

TEST_F(PushRegistrationTest, NoAnswerFailsWithNoConnection) {
  // Without a saved user the call would end with invalidInput before trying the network.
  session_->saveUserId("alice");
  ::setenv("KIV_API_BASE_URL", "http://127.0.0.1:1", 1);  // nothing listens there
  PushOutcome outcome;
  session_->registerDeviceForPushNotificationsWithDeviceToken("push-token", "device-1",
                                                              record(outcome));
  ASSERT_TRUE(waitFor([&] { return outcome.calls > 0; }));
  EXPECT_FALSE(outcome.success);
  EXPECT_EQ(outcome.error, kivErrorWithCode(KivErrorCode::noConnection));
}

}  // namespace
}  // namespace kiv::testing
