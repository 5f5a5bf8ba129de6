/*
 * Drives a coordinator against a scripted service and compares two records: what the app was told,
 * kept in RequestAnswer, and what the service saw, read through received() or its /control
 * endpoints. Service behaviour is scripted before the request it should affect, and completions
 * arrive while waitFor() or runFor() runs the main queue. Retryable requests may wait in the
 * coordinator's queue for a connection and live by their token; plain ones go out at once or fail.
 * The tests cover queueing, order, cancelling, logout, the reading of replies, and server events.
 */
#include "kiv/network/coordinator/network_coordinator.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <functional>
#include <mutex>

#include "kiv/client/error_code.h"
#include "kiv/network/session/config.h"
#include "kiv/network/session/network_session.h"
#include "kiv/platform/dispatch/main_queue.h"
#include "tests/support/coordinator_fixture.h"
#include "tests/support/http_test_support.h"
#include "tests/support/main_queue_wait.h"
#include "tests/support/session_support.h"

namespace kiv::testing {
namespace {

using nlohmann::json;
using std::chrono::milliseconds;

// The default parameters come back as the result of a successful echo, so a test can compare the
// answer with {"n": 1}. Callers pass their own parameters to tell requests apart.
std::shared_ptr<KivNetworkRequest> echo(json params = {{"n", 1}}) {
  return KivNetworkRequest::requestWithEndpoint("test.echo", std::move(params));
}

using NetworkCoordinatorTest = CoordinatorFixture;

TEST_F(NetworkCoordinatorTest, RetryableRequestWaitsForTheConnectionThenGoesOutOnce) {
  RequestAnswer answer;
  // The token has to stay in a variable although nothing reads it: releasing it would drop the
  // request while it waits.
  auto token = coordinator_->beginRetryableRequest(echo(), recordAnswer(answer));
  // Running the main queue gives a premature completion the chance to show up; without this the
  // zero below would prove nothing.
  MainQueue::shared().runFor(milliseconds(50));
  EXPECT_EQ(answer.calls, 0);
  EXPECT_EQ(coordinator_->queuedRequestCount(), 1u);

  connect();
  ASSERT_TRUE(waitFor([&] { return answer.calls == 1; }));
  EXPECT_EQ(answer.result, (json{{"n", 1}}));
  EXPECT_FALSE(answer.error);
  EXPECT_EQ(coordinator_->queuedRequestCount(), 0u);
  // Counted at the service, because a second send could go unnoticed in the number of completions.
  EXPECT_EQ(received(), 1u);
}

TEST_F(NetworkCoordinatorTest, NoConnectionPutsTheRequestBackUntilTheNextConnection) {
  connect();
  // Hold the network queue so that the socket is gone when the request reaches it.
  std::mutex mutex;
  std::condition_variable released;
  bool open = false;
  // The block refers to locals of this test, so it has to be let go before the test ends. The
  // predicate also covers the case where open is set before the block starts waiting.
  KivNetworkCoordinator::networkDispatchQueue().async([&] {
    std::unique_lock<std::mutex> lock(mutex);
    released.wait(lock, [&] { return open; });
  });
  RequestAnswer answer;
  // Begun while connected, so the request is handed on, but it stays behind the held block. The
  // disconnect that follows comes first, and the request then finds no socket.
  auto token = coordinator_->beginRetryableRequest(echo(), recordAnswer(answer));
  coordinator_->session()->disconnect();
  {
    // Changing the flag under the mutex keeps the waiter from missing the wake-up between testing
    // the flag and going to sleep.
    std::lock_guard<std::mutex> lock(mutex);
    open = true;
  }
  released.notify_all();
  MainQueue::shared().runFor(milliseconds(100));
  EXPECT_EQ(answer.calls, 0);  // 800210 keeps it queued, without a completion
  EXPECT_EQ(coordinator_->queuedRequestCount(), 1u);

  connect();
  ASSERT_TRUE(waitFor([&] { return answer.calls == 1; }));
  EXPECT_FALSE(answer.error);
  // One arrival over both connections: the first attempt never reached the service.
  EXPECT_EQ(received(), 1u);
}

TEST_F(NetworkCoordinatorTest, ARequestInFlightIsNeverSentTwice) {
  connect();
  // The answer is held back for 200 ms, while the loop below takes about 5 x 10 ms, so the retries
  // fall while the request is still unanswered.
  service_->post("/control/script",
                 {{"endpoint", "test.echo"}, {"mode", "delay"}, {"delayMs", 200}});
  RequestAnswer answer;
  auto token = coordinator_->beginRetryableRequest(echo(), recordAnswer(answer));
  for (int i = 0; i < 5; ++i) {
    MainQueue::shared().runFor(milliseconds(10));
    coordinator_->retryQueuedRequests();
  }
  ASSERT_TRUE(waitFor([&] { return answer.calls == 1; }));
  EXPECT_EQ(received(), 1u);
}

TEST_F(NetworkCoordinatorTest, AReleasedTokenDropsAWaitingRequest) {
  RequestAnswer answer;
  coordinator_->beginRetryableRequest(echo(), recordAnswer(answer));  // token dropped at once
  connect();
  // The probe is made after the dropped request. Once it is answered, an earlier request still in
  // the queue would have gone out too, so no fixed wait is needed.
  RequestAnswer probe;
  auto token = coordinator_->beginRetryableRequest(echo({{"probe", true}}), recordAnswer(probe));
  ASSERT_TRUE(waitFor([&] { return probe.calls == 1; }));
  EXPECT_EQ(answer.calls, 0);
  EXPECT_EQ(received(), 1u);  // only the probe
}

// Messages sent offline must reach the service in the order the app sent them. Every
// third token is released while waiting (never sent); the rest are released once sent
// and still complete.
TEST_F(NetworkCoordinatorTest, RequestsQueuedOfflineGoOutInTheOrderTheyWereMade) {
  constexpr int kRequests = 6000;
  // Thousands in flight at once: the last acknowledgements take longer than the
  // fixture's short time-out.
  coordinator_->session()->setSocketTestSettings({std::chrono::seconds(60), milliseconds(100), ""});
  std::vector<std::shared_ptr<KivNetworkRequestToken>> held;
  std::vector<int> kept;
  int answered = 0;
  for (int n = 0; n < kRequests; ++n) {
    auto token = coordinator_->beginRetryableRequest(
        echo({{"n", n}}), [&](const std::shared_ptr<KivNetworkRequest>&, const std::optional<json>&,
                              const std::optional<Error>& error) {
          EXPECT_FALSE(error);
          ++answered;
        });
    // Skipping the push lets the token go at the end of this pass, while the request still waits.
    // For n = 0 to 5 that drops 2 and 5 and keeps 0, 1, 3 and 4; of 6000 requests, 4000 stay.
    if (n % 3 == 2) continue;
    held.push_back(std::move(token));
    kept.push_back(n);
  }
  connect();
  // One run of the queue sends them all: once one is answered, all are in flight.
  ASSERT_TRUE(waitFor([&] { return answered > 0; }, std::chrono::seconds(60)));
  // The same release that drops a waiting request must leave these alone, as they are already
  // sent; the next wait needs all 4000 answers.
  held.clear();
  ASSERT_TRUE(
      waitFor([&] { return answered == static_cast<int>(kept.size()); }, std::chrono::seconds(60)));
  // A single comparison covers both promises: a dropped number would be an extra element, and a
  // swapped pair would differ in place.
  std::vector<int> arrived;
  for (const json& call : service_->get("/control/received?endpoint=test.echo")) {
    arrived.push_back(call["items"][0]["n"].get<int>());
  }
  EXPECT_EQ(arrived, kept);
  EXPECT_EQ(coordinator_->queuedRequestCount(), 0u);
}

TEST_F(NetworkCoordinatorTest, CancelAllDropsWaitingRequestsButNotOneInFlight) {
  RequestAnswer waiting, inFlight;
  // The token is held to the end of the test, so it is the cancel, not a released token, that
  // removes this request.
  auto second = coordinator_->beginRetryableRequest(echo(), recordAnswer(waiting));
  coordinator_->cancelAllRequests();
  EXPECT_EQ(coordinator_->queuedRequestCount(), 0u);

  connect();
  service_->post("/control/script",
                 {{"endpoint", "test.echo"}, {"mode", "delay"}, {"delayMs", 200}});
  auto first = coordinator_->beginRetryableRequest(echo(), recordAnswer(inFlight));
  // Waiting for the arrival makes sure the cancel meets a request in flight and not one still
  // queued; the 200 ms delay leaves time for that before the answer.
  ASSERT_TRUE(waitFor([&] { return received() == 1; }));
  coordinator_->cancelAllRequests();
  ASSERT_TRUE(waitFor([&] { return inFlight.calls == 1; }));
  EXPECT_FALSE(inFlight.error);
  // A cancelled request ends silently: its completion is not called, not even with an error.
  EXPECT_EQ(waiting.calls, 0);
  EXPECT_EQ(received(), 1u);
}

// What was sent before a logout is the previous user's: it ends with 800110 once the
// logout is done, and an answer the service still sends later (HTTP outlives the socket)
// is never delivered.
TEST_F(NetworkCoordinatorTest, LogoutEndsRequestsInFlightAndDropsTheirLaterAnswers) {
  service_->post("/control/media", {{"messageId", "m1"},
                                    {"kind", "images"},
                                    {"size", "small"},
                                    {"base64", base64(randomBytes(10))},
                                    {"delayMs", 300}});
  // One way of sending a request, with the sign that the service has it: the record of calls for
  // the socket, the list of downloads for HTTP. The logout must come after that sign and within
  // the 300 ms delay, or the case would not test a late answer.
  struct Case {
    const char* name;
    std::shared_ptr<KivNetworkRequest> request;
    std::function<bool()> arrived;
  } cases[] = {
      {"socket call", echo(), [&] { return received() == 1; }},
      {"download",
       std::make_shared<KivNetworkHTTPDownloadRequest>("/api/v1/messages/m1/images?size=small",
                                                       std::nullopt, KivNetworkType::http),
       [&] { return service_->get("/control/downloads").size() == 1; }},
  };
  service_->post("/control/script",
                 {{"endpoint", "test.echo"}, {"mode", "delay"}, {"delayMs", 300}});
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The previous round ended in a logout, so each case signs in and connects afresh.
    storeSignedInUser(*coordinator_->session(), *service_, "alice");
    connect();
    RequestAnswer answer;
    coordinator_->beginRequest(c.request, recordAnswer(answer));
    ASSERT_TRUE(waitFor(c.arrived));
    coordinator_->unregisterDevice();
    EXPECT_EQ(answer.calls, 0);  // never inside the logout
    ASSERT_TRUE(waitFor([&] { return answer.calls == 1; }));
    ASSERT_TRUE(answer.error);
    EXPECT_EQ(answer.error->code, 800110);
    EXPECT_FALSE(answer.result);
    MainQueue::shared().runFor(milliseconds(500));  // past the service's late answer
    EXPECT_EQ(answer.calls, 1);
  }
}

TEST_F(NetworkCoordinatorTest, ReplyFormsBecomeResultsOrErrors) {
  connect();
  // Each row is one acknowledgement and what the app should get for it. Both optionals empty means
  // success without data. The lone text "NO ACK" is told apart from other text: it gives 500000,
  // where "text" gives 800130.
  struct Case {
    json items;  // the acknowledgement's items, sent as they are
    std::optional<json> result;
    // Optional because 0 is a real outcome: an error reply without a code is still an error, with
    // code 0.
    std::optional<int64_t> code;
    // Rows that leave this out expect JSON null. A message of 7 or an empty one counts as no
    // message, so no information goes with those errors.
    json info = nullptr;  // the error's information
  } cases[] = {
      {json::array({{{"status", "success"}, {"data", {{"a", 1}}}}}), json{{"a", 1}}, std::nullopt},
      {json::array({{{"status", "success"}}}), std::nullopt, std::nullopt},
      // A "data" that is not a dictionary is unusable, whatever its kind.
      {json::array({{{"status", "success"}, {"data", true}}}), std::nullopt, 800130},
      {json::array({{{"status", "success"}, {"data", "oops"}}}), std::nullopt, 800130},
      {json::array({{{"status", "success"}, {"data", nullptr}}}), std::nullopt, 800130},
      {json::array({{{"status", "success"}, {"data", {1}}}}), std::nullopt, 800130},
      {json::array({{{"status", "success"}, {"data", 42}}}), std::nullopt, 800130},
      {json::array({{{"status", "error"}, {"code", 400201}}}), std::nullopt, 400201},
      {json::array({{{"status", "error"}}}), std::nullopt, 0},
      // The service's message, where it gave one as text, goes with the error.
      {json::array({{{"status", "error"}, {"code", 403}, {"message", "not a member"}}}),
       std::nullopt,
       403,
       {{"message", "not a member"}}},
      {json::array({{{"status", "error"}, {"code", 403}, {"message", 7}}}), std::nullopt, 403},
      {json::array({{{"status", "error"}, {"code", 403}, {"message", ""}}}), std::nullopt, 403},
      {json::array({{{"status", "pending"}}}), std::nullopt, 800130},
      {json::array({"text"}), std::nullopt, 800130},
      {json::array(), std::nullopt, 800130},
      {json::array({"NO ACK"}), std::nullopt, 500000},
  };
  for (const auto& c : cases) {
    // The raw mode passes the items through untouched, which allows shapes that the success and
    // error modes would not produce.
    service_->post("/control/script",
                   {{"endpoint", "test.echo"}, {"mode", "raw"}, {"items", c.items}});
    RequestAnswer answer;
    coordinator_->beginRequest(echo(), recordAnswer(answer));
    ASSERT_TRUE(waitFor([&] { return answer.calls == 1; })) << c.items;
    EXPECT_EQ(answer.result, c.result) << c.items;
    // Turning a missing error into an empty optional keeps "no error" distinct from an error with
    // code 0.
    EXPECT_EQ(answer.error ? std::optional<int64_t>(answer.error->code) : std::nullopt, c.code)
        << c.items;
    if (answer.error) {
      EXPECT_EQ(answer.error->userInfo.json(), c.info) << c.items;
    }
  }
}

// An acknowledgement that does not parse is an unusable answer, and says so at once
// rather than after the call's time-out.
TEST_F(NetworkCoordinatorTest, AnAcknowledgementThatDoesNotParseFailsAtOnce) {
  coordinator_->session()->setSocketTestSettings({std::chrono::seconds(60), milliseconds(100), ""});
  connect();
  // Three ways to be unusable: a number too large for a double, text cut off before its closing
  // brackets, and valid JSON that is an object where an acknowledgement needs an array.
  const char* data[] = {R"([{"status":"success","data":{"count":1e999}}])",
                        R"([{"status":"success","data":{"a":1})", R"({"status":"success"})"};
  for (size_t id = 0; id < std::size(data); ++id) {
    SCOPED_TRACE(data[id]);
    // The service stays silent by itself, so the raw frame sent below is the sole acknowledgement.
    service_->post("/control/script", {{"endpoint", "test.echo"}, {"mode", "none"}});
    RequestAnswer answer;
    coordinator_->beginRequest(echo(), recordAnswer(answer));
    ASSERT_TRUE(waitFor([&] { return received() == id + 1; }));
    // In a Socket.IO frame 4 marks a message and 3 an acknowledgement, followed by the call's id
    // and the data; the second round sends 431[... for id 1. Ids count up from 0 on this
    // connection, so another acknowledged call before or between these would break the match.
    service_->post("/control/raw", {{"frames", {"43" + std::to_string(id) + data[id]}}});
    // Five seconds is far below the 60 s time-out set above, so an answer within it cannot come
    // from the time-out.
    ASSERT_TRUE(waitFor([&] { return answer.calls == 1; }, std::chrono::seconds(5)));
    ASSERT_TRUE(answer.error);
    EXPECT_EQ(answer.error->code, 800130);
  }
}

// The counterpart of the retryable case: with the same 800210, a plain request is not kept for a
// later connection but ends with the error.
TEST_F(NetworkCoordinatorTest, PlainRequestWithoutASocketFailsAsynchronously) {
  RequestAnswer answer;
  coordinator_->beginRequest(echo(), recordAnswer(answer));
  EXPECT_EQ(answer.calls, 0);  // never inside the call
  ASSERT_TRUE(waitFor([&] { return answer.calls == 1; }));
  ASSERT_TRUE(answer.error);
  EXPECT_EQ(answer.error->code, 800210);
}

TEST_F(NetworkCoordinatorTest, ServerEventsDeliverTheirFirstItemOnly) {
  std::vector<json> payloads;
  coordinator_->bind("channel.didUpdate", [&](const std::string& name, const json& payload) {
    EXPECT_EQ(name, "channel.didUpdate");
    payloads.push_back(payload);
  });
  connect();
  // The event without items goes first, so if it produced a payload, that would sit at index 0 and
  // fail the last check.
  service_->post("/control/push", {{"event", "channel.didUpdate"}, {"items", json::array()}});
  service_->post("/control/push",
                 {{"event", "channel.didUpdate"}, {"items", json::array({{{"id", 1}}, "extra"})}});
  ASSERT_TRUE(waitFor([&] { return payloads.size() == 1; }));
  // Time for a second payload to turn up, should "extra" be delivered as one of its own.
  MainQueue::shared().runFor(milliseconds(50));
  ASSERT_EQ(payloads.size(), 1u);
  EXPECT_EQ(payloads[0], (json{{"id", 1}}));
}

}  // namespace
}  // namespace kiv::testing
