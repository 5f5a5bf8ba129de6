#ifndef KIV_TESTS_SUPPORT_CHANNEL_CLIENT_FIXTURE_H_
#define KIV_TESTS_SUPPORT_CHANNEL_CLIENT_FIXTURE_H_

#include <gtest/gtest.h>

#include <memory>
#include <nlohmann/json.hpp>
#include <string>

#include "kiv/channel/channel_repository.h"
#include "tests/support/dev_service_fixture.h"
#include "tests/support/test_client.h"

namespace kiv::testing {

// The suite's development service and, for each test, a client of the user "me" with a
// channel repository on it. A derived fixture releases what it made from them in its
// own TearDown before it calls this one.
class ChannelClientFixture : public DevServiceFixture {
 protected:
  void SetUp() override {
    DevServiceFixture::SetUp();
    repository_.reset();  // a test that runs SetUp again: the old client goes first, whole
    test_ = makeTestClient(*service_, "me");
    ASSERT_TRUE(test_);
    repository_ = KivChannelRepository::initWithClient(test_->client());
  }
  void TearDown() override {
    repository_.reset();
    test_.reset();
  }

  // A channel held by the service ({"channelId", "type", "members", ...}).
  void seedChannel(const nlohmann::json& channel) { service_->post("/control/channels", channel); }
  // The arguments of every call of `endpoint` the service received, in order.
  std::vector<nlohmann::json> received(const std::string& endpoint) {
    std::vector<nlohmann::json> calls;
    for (const auto& call : service_->get("/control/received?endpoint=" + endpoint)) {
      calls.push_back(call["items"].empty() ? nlohmann::json() : call["items"][0]);
    }
    return calls;
  }
  // The service's copy of a channel, with its members; null when it has none.
  nlohmann::json serviceChannel(const std::string& channelId) {
    for (const auto& channel : service_->get("/control/channels")) {
      if (channel["channelId"] == channelId) return channel;
    }
    return nullptr;
  }

  std::unique_ptr<TestClient> test_;
  std::shared_ptr<KivChannelRepository> repository_;
};

}  // namespace kiv::testing

#endif  // KIV_TESTS_SUPPORT_CHANNEL_CLIENT_FIXTURE_H_
