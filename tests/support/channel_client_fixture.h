#ifndef KIV_TESTS_SUPPORT_CHANNEL_CLIENT_FIXTURE_H_
#define KIV_TESTS_SUPPORT_CHANNEL_CLIENT_FIXTURE_H_

#include <gtest/gtest.h>

#include <memory>
#include <nlohmann/json.hpp>
#include <string>

#include "kiv/channel/channel_repository.h"
#include "tests/support/user_client_fixture.h"

namespace kiv::testing {

// The client of the user "me" of UserClientFixture with a channel repository on it, and
// the service's channels. A derived fixture releases what it made from them in its own
// TearDown before it calls this one.
class ChannelClientFixture : public UserClientFixture {
 protected:
  void SetUp() override {
    channels_.reset();  // a test that runs SetUp again: the old client goes first, whole
    UserClientFixture::SetUp();
    if (test_) channels_ = KivChannelRepository::initWithClient(test_->client());
  }
  void TearDown() override {
    channels_.reset();
    UserClientFixture::TearDown();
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

  std::shared_ptr<KivChannelRepository> channels_;
};

}  // namespace kiv::testing

#endif  // KIV_TESTS_SUPPORT_CHANNEL_CLIENT_FIXTURE_H_
