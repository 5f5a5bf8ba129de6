/*
 * Checks what a client does as its connection comes, breaks and returns: the status changes it
 * announces, the channels it reports as being read, and the notification setting it reads and
 * saves. Each test starts with an unconnected client for alice and connects it when ready. The
 * service's /control/drop cuts the connection, and the client is expected to reconnect unaided.
 * Observers are called through the main queue, possibly after the live status has changed, so the
 * tests wait for the announcement itself.
 */
#include <gtest/gtest.h>


#include "kiv/client/client.h"
#include "kiv/client/reading_channels_manager.h"
#include "kiv/client/user_notifications_manager.h"
#include "kiv/network/coordinator/network_coordinator.h"
#include "kiv/network/session/network_session.h"
#include "kiv/platform/dispatch/main_queue.h"
#include "tests/support/dev_service_fixture.h"
#include "tests/support/main_queue_wait.h"
#include "tests/support/test_client.h"

namespace kiv::testing {
namespace {

using nlohmann::json;
using std::chrono::milliseconds;

class ClientCoreTest : public DevServiceFixture {
 protected:
  void SetUp() override {
    DevServiceFixture::SetUp();
    test_ = makeTestClient(*service_, "alice");
    ASSERT_NE(test_, nullptr);
    client_ = test_->client();
  }
  void TearDown() override {
    // The client has two owners here, this pointer and test_, and this one is released first.
    client_.reset();
    test_.reset();
  }

  // ASSERT_TRUE needs a function returning void, and on failure it leaves only this helper; the
  // test records the failure and goes on.
  void connect() { ASSERT_TRUE(test_->connect()); }
  json received(const std::string& endpoint) {
    return service_->get("/control/received?endpoint=" + endpoint);
  }

  std::unique_ptr<TestClient> test_;
  std::shared_ptr<KivClient> client_;
};

TEST_F(ClientCoreTest, StatusObserversSeeEveryChangeAndTheFirstConnectionIsMarkedOnce) {
  std::vector<KivConnectionStatus> seen;
  // The observer receives no value and reads the live status at the time it runs. The observation
  // object must be kept, hence the variable.
  auto observation = client_->observe("connectionStatus", [&] { seen.push_back(client_->connectionStatus()); });
  EXPECT_TRUE(client_->isFirstTime());
  connect();
  // connect() returns once the live status reads connected; its announcement may run a
  // turn of the main queue later.
  ASSERT_TRUE(waitFor([&] { return seen.size() >= 2; }));
  EXPECT_EQ(seen, (std::vector{KivConnectionStatus::connecting, KivConnectionStatus::connected}));
  ASSERT_TRUE(waitFor([&] { return !client_->isFirstTime(); }));

  service_->post("/control/drop", {{"hard", true}});
  // The drop has to add at least two entries to the two already seen; waiting for connected alone
  // would be satisfied by the old connection.
  ASSERT_TRUE(waitFor([&] { return seen.size() >= 4 && seen.back() == KivConnectionStatus::connected; }));
  EXPECT_FALSE(client_->isFirstTime());
}

TEST_F(ClientCoreTest, ReadingChannelsAreAnnouncedOnceAndAgainOnEveryConnection) {
  auto& reading = client_->readingManager();
  int connectedAnnouncements = 0;
  auto observation = client_->observe("connectionStatus", [&] {
    // Takes the status that the announcement is about, not the live one, which may have moved on
    // by then. Adding the bool counts only changes to connected.
    auto status = client_->coordinator()->session()->statusOfLastChange();
    connectedAnnouncements += status == KivConnectionStatus::connected;
  });
  connect();
  // connect() returns once the live status reads connected; the announcement of that
  // connection, which announces the channels being read, must run before any is started,
  // or it would stand in for the announcement of the reconnection below.
  ASSERT_TRUE(waitFor([&] { return connectedAnnouncements == 1; }));
  // Four calls but two requests: the second "a" is already in the set, and stopping a channel that
  // was never started sends nothing.
  reading.startReadingChannel("a");
  reading.startReadingChannel("a");
  reading.startReadingChannel("b");
  reading.stopReadingChannel("never-started");
  ASSERT_TRUE(waitFor([&] { return received("channel.startReading").size() == 2; }));
  EXPECT_TRUE(reading.isReadingChannel("a"));
  EXPECT_TRUE(received("channel.stopReading").empty());

  service_->post("/control/drop", {{"hard", true}});
  ASSERT_TRUE(waitFor([&] { return connectedAnnouncements == 2; }));
  // After a reconnection the whole set goes out in one startReadings request, not as one
  // startReading for each channel.
  ASSERT_TRUE(waitFor([&] { return received("channel.startReadings").size() == 1; }));
  auto ids = received("channel.startReadings")[0]["items"][0]["channelIds"];
  EXPECT_EQ(ids, (json{"a", "b"}));

  reading.stopReadingChannel("a");
  reading.stopReadingChannel("b");
  ASSERT_TRUE(waitFor([&] { return received("channel.stopReading").size() == 2; }));
  service_->post("/control/drop", {{"hard", true}});
  ASSERT_TRUE(waitFor([&] { return connectedAnnouncements == 3; }));
  MainQueue::shared().runFor(milliseconds(100));
  // The 1 is left from the earlier reconnection; this one, with both channels stopped, has added
  // none.
  EXPECT_EQ(received("channel.startReadings").size(), 1u);  // an empty set announces nothing
}

TEST_F(ClientCoreTest, UserNotificationSettingRoundTripAndFailures) {
  std::optional<Error> early;
  bool earlyDone = false;
  // Asked before connecting: the answer is a failure with allowed false, delivered later through
  // the completion.
  client_->notificationManager()->isAllowedWithCompletion([&](bool allowed, auto error) {
    EXPECT_FALSE(allowed);
    early = error;
    earlyDone = true;
  });
  EXPECT_FALSE(earlyDone);  // never inside the call
  ASSERT_TRUE(waitFor([&] { return earlyDone; }));
  ASSERT_TRUE(early);
  EXPECT_EQ(early->code, 800210);  // no socket yet

  connect();
  bool saved = false;
  client_->notificationManager()->setIsAllowed(false, [&](bool success, auto error) {
    EXPECT_TRUE(success);
    EXPECT_FALSE(error);
    saved = true;
  });
  ASSERT_TRUE(waitFor([&] { return saved; }));
  std::optional<bool> allowed;
  client_->notificationManager()->isAllowedWithCompletion([&](bool value, auto) { allowed = value; });
  ASSERT_TRUE(waitFor([&] { return allowed.has_value(); }));
  // False is the value saved just before, read back from the service in a second request.
  EXPECT_FALSE(*allowed);

  // A manager that outlives its client sends nothing and calls nothing.
  auto orphan = client_->notificationManager();
  // Both owners have to let go, or the client would live on and the manager would still have
  // something to send through.
  client_.reset();
  test_.reset();
  bool called = false;
  orphan->setIsAllowed(true, [&](bool, auto) { called = true; });
  MainQueue::shared().runFor(milliseconds(100));
  EXPECT_FALSE(called);
}

}  // namespace
}  // namespace kiv::testing
