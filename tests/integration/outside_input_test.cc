// What the service sends, read the way a hostile or careless service would send it: the
// library must neither crash nor misread.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "kiv/client/user_notifications_manager.h"
#include "kiv/network/coordinator/network_coordinator.h"
#include "kiv/network/session/network_session.h"
#include "kiv/platform/dispatch/main_queue.h"
#include "kiv/platform/json/json_reader.h"
#include "tests/support/coordinator_fixture.h"
#include "tests/support/main_queue_wait.h"
#include "tests/support/session_support.h"
#include "tests/support/test_client.h"

namespace kiv::testing {
namespace {

using nlohmann::json;
using std::chrono::milliseconds;

// 20,000 nested arrays, about 40 KB: copying such a value overflows the stack.
std::string deeplyNested() { return std::string(20000, '[') + std::string(20000, ']'); }

class OutsideInputTest : public CoordinatorFixture {
 protected:
  void sendFrames(std::vector<std::string> frames) {
    service_->post("/control/raw", {{"frames", frames}});
  }
};

TEST_F(OutsideInputTest, DeeplyNestedJSONIsAMalformedPacketOrBody) {
  std::vector<json> events;
  coordinator_->bind("channel.didUpdate",
                     [&](const std::string&, const json& payload) { events.push_back(payload); });
  connect();

  // An acknowledgement nested too deep does not parse: its call ends at once, unusable.
  service_->post("/control/script", {{"endpoint", "test.echo"}, {"mode", "none"}});
  RequestAnswer ack;
  coordinator_->beginRequest(KivNetworkRequest::requestWithEndpoint("test.echo", json::object()),
                             recordAnswer(ack));
  ASSERT_TRUE(waitFor([&] { return received("test.echo") == 1; }));
  sendFrames({"430[" + deeplyNested() + "]"});  // the first call's id is 0
  ASSERT_TRUE(waitFor([&] { return ack.calls == 1; }));
  ASSERT_TRUE(ack.error);
  EXPECT_EQ(ack.error->code, 800130);

  // A server event nested too deep is dropped; the events after it arrive.
  sendFrames({"42[\"channel.didUpdate\"," + deeplyNested() + "]"});
  service_->post("/control/push", {{"event", "channel.didUpdate"}, {"items", {{{"id", 1}}}}});
  ASSERT_TRUE(waitFor([&] { return !events.empty(); }));
  EXPECT_EQ(events, std::vector<json>{json({{"id", 1}})});
  EXPECT_EQ(coordinator_->session()->status(), KivConnectionStatus::connected);

  // An HTTP answer nested too deep is a body that is not JSON.
  service_->post("/control/upload", {{"status", 200}, {"text", deeplyNested()}});
  RequestAnswer upload;
  coordinator_->beginRequest(
      std::make_shared<KivNetworkHTTPUploadRequest>(
          "/api/v1/messages/images",
          json{{"file", json::binary(std::vector<uint8_t>{1, 2, 3})}, {"mimetype", "image/png"}},
          KivNetworkType::http),
      recordAnswer(upload));
  ASSERT_TRUE(waitFor([&] { return upload.calls == 1; }));
  ASSERT_TRUE(upload.error);
  EXPECT_EQ(upload.error->domain, kiv::json::kJsonErrorDomain);
  EXPECT_FALSE(upload.result);
}

// An error code sent as text is its integer value; what is no number at all reads as 0.
TEST_F(OutsideInputTest, ErrorCodesReadFromNumbersAndNumericText) {
  connect();
  struct Case {
    json code;
    int64_t expected;
  } cases[] = {
      {403, 403}, {"403", 403}, {" 400201", 400201}, {403.9, 403}, {"abc", 0}, {nullptr, 0},
  };
  for (const auto& c : cases) {
    service_->post("/control/script",
                   {{"endpoint", "test.echo"},
                    {"mode", "raw"},
                    {"items", json::array({{{"status", "error"}, {"code", c.code}}})}});
    RequestAnswer answer;
    coordinator_->beginRequest(KivNetworkRequest::requestWithEndpoint("test.echo", json::object()),
                               recordAnswer(answer));
    ASSERT_TRUE(waitFor([&] { return answer.calls == 1; })) << c.code;
    ASSERT_TRUE(answer.error) << c.code;
    EXPECT_EQ(answer.error->code, c.expected) << c.code;
  }
}

TEST_F(OutsideInputTest, BooleansReadFromNumbersAndNumericText) {
  auto test = makeTestClient(*service_, "me");
  ASSERT_TRUE(test && test->connect());
  auto manager = test->client()->notificationManager();
  struct Case {
    json value;
    bool allowed;
  } cases[] = {
      {true, true}, {1, true},    {"1", true},   {2.5, true},      {false, false},
      {0, false},   {"0", false}, {"no", false}, {nullptr, false}, {json::object(), false},
  };
  for (const auto& c : cases) {
    service_->post("/control/script",
                   {{"endpoint", KivUserNotificationsManager::getIsAllowedEndpoint()},
                    {"mode", "success"},
                    {"data", {{"isPushNotifiable", c.value}}}});
    std::optional<bool> allowed;
    manager->isAllowedWithCompletion([&](bool value, const std::optional<Error>& error) {
      EXPECT_FALSE(error);
      allowed = value;
    });
    ASSERT_TRUE(waitFor([&] { return allowed.has_value(); })) << c.value;
    EXPECT_EQ(*allowed, c.allowed) << c.value;
  }
}

}  // namespace
}  // namespace kiv::testing
