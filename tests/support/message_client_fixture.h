#ifndef KIV_TESTS_SUPPORT_MESSAGE_CLIENT_FIXTURE_H_
#define KIV_TESTS_SUPPORT_MESSAGE_CLIENT_FIXTURE_H_

#include <gtest/gtest.h>

#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "kiv/message/message_repository.h"
#include "kiv/message/model/message.h"
#include "kiv/message/model/message_model.h"
#include "tests/support/channel_client_fixture.h"

namespace kiv::testing {

// The channel fixture's client of "me" with a message repository on it, and the
// channel "c" of "me" and "other" at the service. A derived fixture releases what it
// made from them in its own TearDown before it calls this one.
class MessageClientFixture : public ChannelClientFixture {
 protected:
  void SetUp() override {
    messages_.reset();
    ASSERT_NO_FATAL_FAILURE(ChannelClientFixture::SetUp());
    messages_ = KivMessageRepository::initWithClient(test_->client());
    seedChannel({{"channelId", "c"}, {"type", "standard"}, {"members", {"me", "other"}}});
  }
  void TearDown() override {
    messages_.reset();
    ChannelClientFixture::TearDown();
  }

  // Messages the service holds as if their senders had sent them: {"channelId",
  // "userId", "messageId", "tags", "parentId", ...}; no event is pushed.
  nlohmann::json seedMessages(const std::vector<nlohmann::json>& messages) {
    return service_->post("/control/messages", {{"messages", messages}});
  }
  // The service's copy of a message; null when it has none.
  nlohmann::json serviceMessage(const std::string& messageId) {
    for (const auto& message : service_->get("/control/messages")) {
      if (message["messageId"] == messageId) return message;
    }
    return nullptr;
  }
  std::shared_ptr<KivMessageModel> stored(const std::string& messageId) {
    return test_->store().objectForPrimaryKey<KivMessageModel>(StoreValue(messageId));
  }

  std::shared_ptr<KivMessageRepository> messages_;
};

}  // namespace kiv::testing

#endif  // KIV_TESTS_SUPPORT_MESSAGE_CLIENT_FIXTURE_H_
