/*
 * Runs a network session over a real socket against a local service and checks its status changes,
 * calls, event bindings, reconnecting and the handling of a rejected session. The fixture makes a
 * session signed in as alice and records what it announces: statuses in one list, errors and
 * logouts in another. Tests steer the service through its /control endpoints and run the main
 * queue with waitFor() until the records show the expected step. The lists grow through a whole
 * test, so later steps wait for higher counts.
 */
#include "kiv/network/session/network_session.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "kiv/client/error_code.h"
#include "kiv/network/session/config.h"
#include "kiv/platform/dispatch/main_queue.h"
#include "kiv/platform/socketio/socket_manager.h"
#include "tests/support/dev_service_fixture.h"
#include "tests/support/main_queue_wait.h"
#include "tests/support/session_support.h"
#include "tests/support/test_ca.h"

namespace kiv::testing {
namespace {

using nlohmann::json;
using std::chrono::milliseconds;

using ErrorLog = SessionEventLog;

// What a call's completion delivered. The flag is separate because items and error could both be
// empty, and that must not look like a call still waiting.
struct CallResult {
  bool done = false;
  std::optional<json> items;
  std::optional<Error> error;
};

// Holds one session per test together with the logs that its callbacks fill.
class NetworkSessionTest : public DevServiceFixture {
 protected:
  // The base class goes first, since service_ is used right after it.
  void SetUp() override {
    DevServiceFixture::SetUp();
    useService(*service_);
  }

  // A session of the library's own configuration, pointed at the service.
  void useService(DevService& service, std::string extraCAFile = "") {
    session_ = parts_.makeServiceSession(service);
    // The first value is the time-out of a call; 300 ms keeps the tests that wait for it short.
    session_->setSocketTestSettings({milliseconds(300), milliseconds(100), extraCAFile});
    session_->setErrorDelegate(errors_);
    // Stands in for the app's logout. It writes to the same log as the errors, so a test can check
    // which came first, and then disconnects as a real logout would.
    session_->setUnregisterCallback([this] {
      errors_->entries.push_back("logout");
      session_->disconnect();
    });
    storeSignedInUser(*session_, service, "alice");
    // The status is read from the session at the moment of the notification, so the list shows
    // what an observer would see then.
    statusObservation_ =
        session_->observeStatus([this] { statuses_.push_back(session_->status()); });
  }

  // Counts over all statuses since SetUp(), not from the moment of the call. After one connection,
  // asking for 1 again would succeed at once from the old entry; a reconnect has to be awaited
  // with 2.
  bool connectedStatusSeen(size_t times = 1) {
    return waitFor([&] {
      size_t n = 0;
      for (auto s : statuses_) n += s == KivConnectionStatus::connected;
      return n >= times;
    });
  }

  // Turns the asynchronous call into a blocking one by running the main queue until the completion
  // has come. If none comes in time, the expectation fails and the result has done == false.
  CallResult call(const std::string& endpoint, json items) {
    CallResult result;
    session_->sendRPCRequest(endpoint, std::move(items),
                             [&](std::optional<json> answer, std::optional<Error> error) {
                               EXPECT_TRUE(MainQueue::shared().isCurrent());
                               result = {true, std::move(answer), std::move(error)};
                             });
    EXPECT_TRUE(waitFor([&] { return result.done; }));
    return result;
  }

  SessionParts parts_;
  std::shared_ptr<KivNetworkSession> session_;
  // Shared by the session's error delegate and the logout callback, which puts both kinds of entry
  // in one order.
  std::shared_ptr<ErrorLog> errors_ = std::make_shared<ErrorLog>();
  ObservationToken statusObservation_;
  std::vector<KivConnectionStatus> statuses_;
};

TEST_F(NetworkSessionTest, ConnectsWithTheTokenAndAnnouncesEveryStatusChange) {
  session_->connectToServer();
  ASSERT_TRUE(connectedStatusSeen());
  EXPECT_EQ(statuses_,
            (std::vector{KivConnectionStatus::connecting, KivConnectionStatus::connected}));
  // The service's own view: a single connection, opened with alice's token and with compression
  // agreed.
  json history = service_->get("/control/connections")["history"];
  ASSERT_EQ(history.size(), 1u);
  EXPECT_EQ(history[0]["userId"], "alice");
  EXPECT_EQ(history[0]["deflate"], true);

  // While authenticating, a connected session reports connecting; the socket is left as it is, so
  // clearing the flag brings connected back.
  session_->setIsAuthenticating(true);
  EXPECT_EQ(session_->status(), KivConnectionStatus::connecting);
  session_->setIsAuthenticating(false);
  EXPECT_EQ(session_->status(), KivConnectionStatus::connected);

  session_->disconnect();
  EXPECT_EQ(session_->status(), KivConnectionStatus::notConnected);
  EXPECT_EQ(session_->manager(), nullptr);
  // Announced like every other change, once, and posted rather than within the call.
  EXPECT_EQ(statuses_.size(), 2u);
  // The status went to connecting, back to connected and then to notConnected without the main
  // queue running in between. A single entry is added for all that: 2 + 1 = 3.
  ASSERT_TRUE(waitFor([&] { return statuses_.size() == 3; }));
  EXPECT_EQ(statuses_.back(), KivConnectionStatus::notConnected);
  EXPECT_EQ(session_->statusOfLastChange(), KivConnectionStatus::notConnected);
  session_->disconnect();  // no change, nothing to announce
  MainQueue::shared().runFor(milliseconds(50));
  EXPECT_EQ(statuses_.size(), 3u);
  EXPECT_TRUE(errors_->entries.empty());
}

TEST_F(NetworkSessionTest, SocketCallsGetTheAcknowledgementOrTimeOut) {
  session_->connectToServer();
  ASSERT_TRUE(connectedStatusSeen());
  // A scripted reply with what the completion should get. A reply with status "error" still
  // arrives as items without an error: the session passes acknowledgements on unread, and an error
  // here means that no usable acknowledgement came.
  struct Case {
    json script;
    std::optional<json> items;
    std::optional<int64_t> error;
  };
  const Case cases[] = {
      {{{"mode", "success"}, {"data", {{"id", "c1"}}}},
       json::parse(R"([{"status":"success","data":{"id":"c1"}}])"),
       std::nullopt},
      {{{"mode", "error"}, {"code", 400200}},
       json::parse(R"([{"status":"error","code":400200}])"),
       std::nullopt},
      {{{"mode", "noack"}}, std::nullopt, 500000},  // the service's own "NO ACK"
      {{{"mode", "none"}}, std::nullopt, 500000},   // nothing within the time-out
  };
  for (const auto& c : cases) {
    // A copy, because the cases are const and the endpoint has to be added.
    json script = c.script;
    script["endpoint"] = "channel.join";
    service_->post("/control/script", script);
    CallResult result = call("channel.join", json::array({{{"channelId", "c1"}}}));
    EXPECT_EQ(result.items, c.items) << c.script;
    EXPECT_EQ(result.error ? std::optional(result.error->code) : std::nullopt, c.error) << c.script;
  }
  json received = service_->get("/control/received?endpoint=channel.join");
  // All four calls reached the service, also the two that ended with 500000. That code therefore
  // does not mean that the service never saw the call.
  ASSERT_EQ(received.size(), std::size(cases));
  EXPECT_EQ(received[0]["items"], json::parse(R"([{"channelId":"c1"}])"));
}

TEST_F(NetworkSessionTest, CallWithoutManagerFailsAtOnceAndWhileConnectingAtTheTimeOut) {
  bool immediate = false;
  // Without a manager the completion runs inside the call, which is why the flag can be checked on
  // the next line without running the main queue.
  session_->sendRPCRequest(
      "test.echo", json::array(),
      [&](std::optional<json>, std::optional<Error> e) { immediate = e && e->code == 800210; });
  EXPECT_TRUE(immediate);

  session_->connectToServer();
  ASSERT_EQ(session_->status(), KivConnectionStatus::connecting);
  // A manager now exists, so the immediate failure no longer applies, and the call runs into its
  // 300 ms time-out instead.
  CallResult result = call("test.echo", json::array({1}));
  ASSERT_TRUE(result.error);
  EXPECT_EQ(result.error->code, 500000);
  EXPECT_FALSE(result.items);
  // The service has no record of the call at this point, so it was not held back and sent later in
  // the meantime.
  EXPECT_EQ(service_->get("/control/received").size(), 0u);
}

TEST_F(NetworkSessionTest, BindingsMadeBeforeAnySocketFollowEveryLaterSocket) {
  std::vector<json> early, later;
  auto onEarly = [&](const json& items) { early.push_back(items); };
  session_->bind("message.didCreate", onEarly);
  // The same handler is registered again on purpose: bindings are not merged, so each event calls
  // it twice.
  session_->bind("message.didCreate", onEarly);  // two bindings, two calls per event

  for (int round = 0; round < 2; ++round) {
    session_->connectToServer();
    // The status list keeps the first round's entry, so round 1 has to wait for a second
    // connected.
    ASSERT_TRUE(connectedStatusSeen(round + 1));
    if (round == 0)
      session_->bind("channel.didUpdate", [&](const json& items) { later.push_back(items); });
    // Pushed ahead of the two message events. Once those have arrived, a surviving binding for
    // this event would have fired too, so the final check on later needs no extra wait.
    service_->post("/control/push", {{"event", "channel.didUpdate"}, {"items", {{{"id", "c"}}}}});
    service_->post("/control/push", {{"event", "message.didCreate"}, {"items", {{{"id", "m"}}}}});
    service_->post("/control/push", {{"event", "message.didCreate"}});
    // Two events times two bindings make 4 calls per round, so the total is 4 after the first
    // round and 8 after the second.
    ASSERT_TRUE(waitFor([&] { return early.size() == 4u * (round + 1); }));
    // Logout and a new registration: a new manager.
    session_->disconnect();
  }
  EXPECT_EQ(early[0], json::parse(R"([{"id":"m"}])"));
  // Both bindings get the first event before the second event is delivered, so indexes 0 and 1
  // hold the same items and 2 belongs to the empty event.
  EXPECT_EQ(early[1], early[0]);
  EXPECT_EQ(early[2], json::array());  // an event without items still arrives
  // The binding made while the first socket existed went with it.
  EXPECT_EQ(later, std::vector<json>{json::parse(R"([{"id":"c"}])")});
}

TEST_F(NetworkSessionTest, UnbindRemovesEveryHandlerOfTheName) {
  std::vector<json> got;
  session_->connectToServer();
  ASSERT_TRUE(connectedStatusSeen());
  session_->bind("a", [&](const json& items) { got.push_back(items); });
  session_->bind("b", [&](const json& items) { got.push_back(items); });
  session_->unbind("a");
  // Sent before "b", so that the arrival of "b" shows that "a" has passed without a handler. That
  // leaves [2] as the sole entry.
  service_->post("/control/push", {{"event", "a"}, {"items", {1}}});
  service_->post("/control/push", {{"event", "b"}, {"items", {2}}});
  ASSERT_TRUE(waitFor([&] { return !got.empty(); }));
  EXPECT_EQ(got, std::vector<json>{json::array({2})});
}

TEST_F(NetworkSessionTest, ReconnectsAfterADropAndARestartAndKeepsItsToken) {
  session_->connectToServer();
  ASSERT_TRUE(connectedStatusSeen());
  // A drop from the service's side: the session has to come back without another
  // connectToServer().
  service_->post("/control/drop", {{"hard", true}});
  ASSERT_TRUE(connectedStatusSeen(2));
  service_->post("/control/stop");
  // Waiting for a failed attempt makes sure the session noticed the outage before the service
  // returns.
  ASSERT_TRUE(waitFor([&] { return errors_->count("error 800210") >= 1; }));  // reconnect_error
  service_->post("/control/start");
  ASSERT_TRUE(connectedStatusSeen(3));
  // A status alone would not show that the new socket carries calls, so one is made; the echo
  // returns the first item sent as its data.
  EXPECT_EQ(call("test.echo", json::array({"back"})).items.value()[0]["data"], "back");

  // connectToServer on an existing manager reconnects it with the token it was made with.
  storeSignedInUser(*session_, *service_, "bob");
  // Disconnects the manager but leaves it in place, unlike the session's own disconnect(), which
  // removes it. With a new manager the last connection would be bob's.
  session_->manager()->disconnect();
  session_->connectToServer();
  ASSERT_TRUE(connectedStatusSeen(4));
  json history = service_->get("/control/connections")["history"];
  EXPECT_EQ(history.back()["userId"], "alice");
  EXPECT_EQ(errors_->count("logout"), 0);
}

TEST_F(NetworkSessionTest, ConnectErrorsReportNoConnectionAndTheSocketKeepsTrying) {
  // Stopped before the first attempt, so the initial connection fails too, not just a later
  // reconnect.
  service_->post("/control/stop");
  session_->connectToServer();
  ASSERT_TRUE(waitFor(
      [&] { return errors_->count("error 800210") >= 3; }));  // connect_error, reconnect_errors
  service_->post("/control/start");
  ASSERT_TRUE(connectedStatusSeen());
  // Repeated failures must neither bring another code nor end in a logout, which would also be an
  // entry in this log.
  for (const auto& entry : errors_->entries) EXPECT_EQ(entry, "error 800210");
}

TEST_F(NetworkSessionTest, ARefusalThatIsNoSessionRejectionReportsNoConnectionAndIsRetried) {
  service_->post("/control/refuse", {{"payload", "not authorized"}});
  session_->connectToServer();
  ASSERT_TRUE(connectedStatusSeen());
  // One refusal gives exactly one report. The connection that followed came from the socket's own
  // retry, as the test calls connectToServer() once.
  EXPECT_EQ(errors_->entries, (std::vector<std::string>{"error 800210"}));
}

TEST_F(NetworkSessionTest, RejectedSessionIsReportedAndThenLogsOut) {
  // Replaces the stored user's token with one the service did not issue, so the service rejects
  // the session itself.
  storeSignedInUser(*session_, "alice", "never-issued");
  session_->connectToServer();
  ASSERT_TRUE(waitFor([&] { return errors_->count("logout") == 1; }));
  // The order matters: the app hears the reason before the logout callback takes the session down.
  EXPECT_EQ(errors_->entries, (std::vector<std::string>{"error 400312", "logout"}));
  EXPECT_EQ(session_->manager(), nullptr);
  EXPECT_EQ(session_->status(), KivConnectionStatus::notConnected);
}

// Does without the fixture because the service has to start with the test authority's options;
// session, log and settings are therefore set up by hand.
TEST(NetworkSessionSecureTest, TheSameExchangeOverTLSWithATestAuthority) {
  auto ca = TestCA::make();
  ASSERT_NE(ca, nullptr) << "openssl failed";
  auto service = DevService::start(ca->serviceOptions());
  ASSERT_NE(service, nullptr);
  // Searching from position 0 and comparing with 0 is a test for the prefix: the address must
  // begin with https.
  ASSERT_EQ(service->apiBaseURL().rfind("https://localhost:", 0), 0u);

  SessionParts parts;
  auto session = parts.makeServiceSession(*service);
  // The call time-out is 5 s here instead of the fixture's 300 ms, and the authority's certificate
  // is passed along so that the service's own can be verified.
  session->setSocketTestSettings({milliseconds(5000), milliseconds(100), ca->caCertPath()});
  storeSignedInUser(*session, *service, "dave");
  auto errors = std::make_shared<ErrorLog>();
  session->setErrorDelegate(errors);
  session->connectToServer();
  ASSERT_TRUE(waitFor([&] { return session->status() == KivConnectionStatus::connected; }))
      << ::testing::PrintToString(errors->entries);
  std::optional<json> answer;
  // A failed call leaves answer empty, so the wait below fails and prints the errors logged so
  // far.
  session->sendRPCRequest("test.echo", json::array({{{"over", "tls"}}}),
                          [&](std::optional<json> items, std::optional<Error>) { answer = items; });
  ASSERT_TRUE(waitFor([&] { return answer.has_value(); }))
      << ::testing::PrintToString(errors->entries);
  EXPECT_EQ((*answer)[0]["data"], json({{"over", "tls"}}));
  EXPECT_EQ(service->get("/control/connections")["history"][0]["deflate"], true);
  session->disconnect();
}

}  // namespace
}  // namespace kiv::testing
