#ifndef KIV_TESTS_SUPPORT_MESSAGE_CLIENTS_FIXTURE_H_
#define KIV_TESTS_SUPPORT_MESSAGE_CLIENTS_FIXTURE_H_

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "kiv/channel/model/channel_model.h"
#include "kiv/live_data/collection.h"
#include "kiv/live_data/object.h"
#include "kiv/live_data/store_transaction.h"
#include "kiv/message/model/message.h"
#include "tests/support/live_test_transactions.h"
#include "tests/support/main_queue_wait.h"
#include "tests/support/message_client_fixture.h"

namespace kiv::testing {

// The message fixture's client of "me", connected, with the channel "c" stored and its
// live message list (oldest first) loaded, and a second connected client of "other",
// the channel's other member, with a message repository of its own.
class MessageClientsFixture : public MessageClientFixture {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(MessageClientFixture::SetUp());
    for (const char* user : {"me", "other"}) {
      service_->post("/control/users",
                     {{"userId", user}, {"displayName", std::string("The ") + user}});
    }
    kivTransactionWithBlock(test_->store(), [&] {
      test_->store().createOrUpdate<KivChannelModel>({{"channelId", "c"}, {"messageCount", 0}},
                                                     StoreUpdatePolicy::all);
    });
    other_ = makeTestClient(*service_, "other");
    ASSERT_TRUE(other_);
    ASSERT_TRUE(other_->connect());
    otherMessages_ = KivMessageRepository::initWithClient(other_->client());
    ASSERT_TRUE(test_->connect());
    list_ = messages_->messagesWithChannelId("c", false);
    ASSERT_TRUE(waitFor([&] { return list_->hasLoadedFirstPage(); }));
  }
  void TearDown() override {
    list_.reset();
    otherMessages_.reset();
    other_.reset();
    MessageClientFixture::TearDown();
  }

  // A text message that "other" sends, once the service has answered it.
  std::string sendFromOther(const std::string& text) {
    auto sent = otherMessages_->createTextMessageWithChannelId("c", text);
    EXPECT_TRUE(waitFor([&] {
      auto message = sent->objectAs<KivMessage>();
      return message && message->syncState() == KivSyncState::synced;
    }));
    auto message = sent->objectAs<KivMessage>();
    return message ? message->messageId().value_or("") : "";
  }
  // The view of a message in the live list of "me"; null when the list lacks it.
  std::shared_ptr<KivMessage> shown(const std::string& messageId) {
    for (size_t i = 0; i < list_->count(); ++i) {
      auto message = list_->objectAtIndexAs<KivMessage>(i);
      if (message && message->messageId() == messageId) return message;
    }
    return nullptr;
  }
  std::shared_ptr<KivChannelModel> storedChannel() {
    return test_->store().objectForPrimaryKey<KivChannelModel>(StoreValue("c"));
  }

  std::unique_ptr<TestClient> other_;
  std::shared_ptr<KivMessageRepository> otherMessages_;
  std::shared_ptr<KivCollection> list_;
};

}  // namespace kiv::testing

#endif  // KIV_TESTS_SUPPORT_MESSAGE_CLIENTS_FIXTURE_H_
