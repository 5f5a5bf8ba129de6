#include <gtest/gtest.h>

#include "kiv/client/client.h"
#include "kiv/client/error_code.h"
#include "kiv/client/reading_channels_manager.h"
#include "kiv/message/edit/message_editor.h"
#include "kiv/message/model/message_model.h"
#include "kiv/message/model/message_reaction_model.h"
#include "kiv/network/session/network_session.h"
#include "kiv/platform/dispatch/main_queue.h"
#include "kiv/platform/time/iso8601.h"
#include "kiv/user/model/user_model.h"
#include "tests/support/feed_clients_fixture.h"
#include "tests/support/message_clients_fixture.h"

namespace kiv::testing {
namespace {

using nlohmann::json;

using MessageLiveEventsTest = MessageClientsFixture;

std::string textOf(const KivMessage& message) {
  auto data = message.data();
  return data && (*data)["text"].is_string() ? (*data)["text"].get<std::string>() : "-";
}

// A message that another member sends, edits and deletes reaches the live list of
// "me" through the service's three events, and the stored channel follows it.
TEST_F(MessageLiveEventsTest, AnotherMembersMessageLivesInTheList) {
  test_->client()->readingManager().startReadingChannel("c");
  ASSERT_TRUE(waitFor([&] { return received("channel.startReading").size() == 1; }));

  const auto before = std::chrono::system_clock::now();
  const std::string id = sendFromOther("hello");
  ASSERT_FALSE(id.empty());
  ASSERT_TRUE(waitFor([&] { return shown(id) != nullptr; }));
  auto message = shown(id);
  EXPECT_EQ(textOf(*message), "hello");
  EXPECT_EQ(message->syncState(), KivSyncState::synced);
  EXPECT_EQ(message->userId(), "other");
  ASSERT_TRUE(message->user());
  EXPECT_EQ(message->user()->displayName(), "The other");
  auto channel = storedChannel();
  EXPECT_EQ(channel->messageCount(), 1);
  ASSERT_TRUE(channel->lastActivity());
  EXPECT_GE(*channel->lastActivity(), before);
  EXPECT_EQ(channel->lastActivity(), message->createdAtDate());
  EXPECT_EQ(channel->readToSegment(), 1);  // being read: the position follows

  // Edits by the sender; the editor is dropped at once and still completes.
  CompletionRecord edited, custom;
  KivMessageEditor::initWithClient(other_->client(), id)
      ->editText("hello again", edited.completion());
  ASSERT_TRUE(edited.wait());
  EXPECT_TRUE(edited.success) << (edited.error ? edited.error->code : 0);
  ASSERT_TRUE(waitFor([&] { return textOf(*shown(id)) == "hello again"; }));
  EXPECT_TRUE(shown(id)->isEdited());
  EXPECT_EQ(received("message.updateData").back(),
            (json{{"messageId", id}, {"data", {{"text", "hello again"}}}}));

  KivMessageEditor::initWithClient(other_->client(), id)
      ->editCustomMessage({{"mood", "sunny"}}, custom.completion());
  ASSERT_TRUE(custom.wait());
  ASSERT_TRUE(waitFor([&] { return shown(id)->data() == json{{"mood", "sunny"}}; }));

  // Another member's message cannot be edited by "me"; nothing changes.
  CompletionRecord refused;
  KivMessageEditor::initWithClient(test_->client(), id)->deleteWithCompletion(refused.completion());
  ASSERT_TRUE(refused.wait());
  EXPECT_FALSE(refused.success);
  EXPECT_EQ(refused.error, kivErrorWithCode(403));
  EXPECT_FALSE(shown(id)->isDeleted());

  CompletionRecord deleted;
  KivMessageEditor::initWithClient(other_->client(), id)
      ->deleteWithCompletion(deleted.completion());
  ASSERT_TRUE(deleted.wait());
  EXPECT_TRUE(deleted.success);
  ASSERT_TRUE(waitFor([&] { return shown(id) && shown(id)->isDeleted(); }));
  EXPECT_EQ(list_->count(), 1u);  // a deleted message stays in the list
  // The editor writes nothing: the sender's own store follows the same events.
  EXPECT_TRUE(waitFor([&] {
    auto own = other_->store().objectForPrimaryKey<KivMessageModel>(StoreValue(id));
    return own && own->isDeleted() && own->dataValue() == json{{"mood", "sunny"}};
  }));
}

// The texts of a list's messages, in the list's order.
std::vector<std::string> textsOf(KivCollection& list) {
  std::vector<std::string> texts;
  for (size_t i = 0; i < list.count(); ++i) {
    auto message = list.objectAtIndexAs<KivMessage>(i);
    texts.push_back(message ? textOf(*message) : "none");
  }
  return texts;
}

// One clock orders a channel: a message that an event brings keeps the service's
// creation time, so that it sorts after one a page brought, however far the service's
// clock runs ahead of the device's, and it does not read as edited.
TEST_F(MessageLiveEventsTest, EventsKeepTheServicesCreationTime) {
  service_->post("/control/clock", {{"offsetMs", 30000}});
  const std::string first = sendFromOther("first");
  ASSERT_TRUE(waitFor([&] { return shown(first) != nullptr; }));
  // A list opened now imports "first" again from its page.
  auto list = messages_->messagesWithChannelId("c", false);
  ASSERT_TRUE(waitFor([&] { return list->hasLoadedFirstPage() && list->count() == 1; }));

  const std::string second = sendFromOther("second");
  ASSERT_TRUE(waitFor([&] { return list->count() == 2; }));
  EXPECT_EQ(textsOf(*list), (std::vector<std::string>{"first", "second"}));
  EXPECT_EQ(textsOf(*list_), (std::vector<std::string>{"first", "second"}));
  auto message = shown(second);
  ASSERT_TRUE(message);
  EXPECT_FALSE(message->isEdited());
  const std::string serviceTime = serviceMessage(second)["createdAt"];
  EXPECT_EQ(message->createdAtDate(), kivDateFromISO8601String(std::string_view(serviceTime)));
  EXPECT_EQ(storedChannel()->lastActivity(), message->createdAtDate());
}

// Messages stamped in one millisecond keep the channel's order in both directions:
// oldest first by segment, newest first the other way round, from pages and from events.
TEST_F(MessageLiveEventsTest, EqualTimesKeepTheChannelsOrderInBothDirections) {
  service_->post("/control/clock", {{"frozenAt", "2026-12-01T10:00:00.000Z"}});
  const std::string s1 = sendFromOther("s1");
  const std::string s2 = sendFromOther("s2");
  ASSERT_TRUE(waitFor([&] { return shown(s1) && shown(s2); }));
  auto newest = messages_->messagesWithChannelId("c", true);
  auto oldest = messages_->messagesWithChannelId("c", false);
  ASSERT_TRUE(waitFor([&] {
    return newest->hasLoadedFirstPage() && oldest->hasLoadedFirstPage() && newest->count() == 2 &&
           oldest->count() == 2;
  }));
  EXPECT_EQ(textsOf(*newest), (std::vector<std::string>{"s2", "s1"}));
  EXPECT_EQ(textsOf(*oldest), (std::vector<std::string>{"s1", "s2"}));

  sendFromOther("s3");
  ASSERT_TRUE(waitFor([&] { return newest->count() == 3 && oldest->count() == 3; }));
  EXPECT_EQ(textsOf(*newest), (std::vector<std::string>{"s3", "s2", "s1"}));
  EXPECT_EQ(textsOf(*oldest), (std::vector<std::string>{"s1", "s2", "s3"}));
  EXPECT_EQ(textsOf(*list_), (std::vector<std::string>{"s1", "s2", "s3"}));
}

// A channel that is not being read keeps its read position; the count still moves.
TEST_F(MessageLiveEventsTest, ChannelNotBeingReadKeepsItsReadPosition) {
  const std::string first = sendFromOther("one");
  const std::string second = sendFromOther("two");
  ASSERT_TRUE(waitFor([&] { return shown(first) && shown(second); }));
  EXPECT_EQ(storedChannel()->messageCount(), 2);
  EXPECT_EQ(storedChannel()->readToSegment(), 0);
}

// The editor refuses missing input at once, with nothing sent.
TEST_F(MessageLiveEventsTest, EditorRefusesMissingInput) {
  struct Case {
    const char* name;
    std::string messageId;
    std::function<void(KivMessageEditor&, KivMessageEditor::Completion)> edit;
    int64_t code;
  } cases[] = {
      {"no message id", "", [](auto& e, auto c) { e.deleteWithCompletion(std::move(c)); },
       static_cast<int64_t>(KivErrorCode::invalidInput)},
      {"empty text", "m", [](auto& e, auto c) { e.editText("", std::move(c)); },
       static_cast<int64_t>(KivErrorCode::invalidInput)},
      {"custom data that is no dictionary", "m",
       [](auto& e, auto c) { e.editCustomMessage(json::array(), std::move(c)); },
       static_cast<int64_t>(KivErrorCode::invalidInput)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CompletionRecord outcome;
    c.edit(*KivMessageEditor::initWithClient(test_->client(), c.messageId), outcome.completion());
    ASSERT_TRUE(outcome.wait());
    EXPECT_FALSE(outcome.success);
    EXPECT_EQ(outcome.error, kivErrorWithCode(c.code));
  }
  EXPECT_TRUE(received("message.delete").empty());
  EXPECT_TRUE(received("message.updateData").empty());
  EXPECT_TRUE(received("message.update").empty());
}

// A message event whose socket handler ran before a logout, the logout queued behind it,
// writes nothing after the logout: the emptied store keeps none of its message, its
// sender or its reaction, whichever user registers next.
TEST_F(MessageLiveEventsTest, AnEventThatArrivedBeforeALogoutIsNotWrittenAfterIt) {
  const json message = {{"messageId", "pushed"},
                        {"channelId", "c"},
                        {"userId", "sender"},
                        {"type", "text"},
                        {"data", {{"text", "x"}}},
                        {"channelSegment", 1},
                        {"latestReaction",
                         {{"userId", "sender"},
                          {"reactionName", "like"},
                          {"reactionId", "r1"},
                          {"eventName", "add"}}}};
  const json payload = {{"messages", {message}}, {"users", {{{"userId", "sender"}}}}};
  for (const char* event : {"message.didCreate", "message.didUpdate", "message.didDelete"}) {
    SCOPED_TRACE(event);
    SetUp();
    std::weak_ptr<KivClient> weak = test_->client();
    bool drained = false;
    // Runs in the same main-queue step as the library's own handler, after it: the logout
    // comes between the event's arrival and whatever that handler posted.
    test_->client()->coordinator()->session()->bind(event, [&, weak](const json&) {
      auto client = weak.lock();
      if (!client) return;
      client->unregisterDevice();
      MainQueue::shared().async([&, weak] {
        if (auto client = weak.lock()) {
          client->kivAsyncBackgroundStoreTransaction(
              [&](Store*) { MainQueue::shared().async([&] { drained = true; }); });
        }
      });
    });
    service_->post("/control/push", {{"event", event}, {"items", {payload}}, {"userId", "me"}});
    ASSERT_TRUE(waitFor([&] { return drained; }));
    EXPECT_FALSE(test_->store().objectForPrimaryKey<KivMessageModel>(StoreValue("pushed")));
    EXPECT_FALSE(test_->store().objectForPrimaryKey<KivUserModel>(StoreValue("sender")));
    EXPECT_EQ(test_->store().objects<KivMessageReactionModel>().count(), 0u);
  }
}

}  // namespace
}  // namespace kiv::testing
