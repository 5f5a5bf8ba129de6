#include "kiv/message/message_events.h"

#include <gtest/gtest.h>

#include <chrono>

#include "kiv/channel/model/channel_model.h"
#include "kiv/channel/model/channel_user_model.h"
#include "kiv/channel/model/channel_user_privileges_model.h"
#include "kiv/hash_flag/hash_flag_model.h"
#include "kiv/live_data/store_transaction.h"
#include "kiv/message/model/message_model.h"
#include "kiv/message/model/message_reaction_model.h"
#include "kiv/platform/store/store_test_records.h"
#include "kiv/platform/time/iso8601.h"
#include "kiv/user/model/user_model.h"

namespace kiv {
namespace {

using nlohmann::json;

const std::optional<StoreDate> kServiceTime =
    kivDateFromISO8601String(std::string_view("2001-01-01T00:00:00.000Z"));

// The records share fixed ids that the helpers rely on: user "me", channel "c" and message "m".
// GoogleTest makes a new fixture object for each test.
class MessageEventsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    StoreConfiguration c;
    c.path = dir_.file("store.sqlite");
    c.objectClasses =
        StoreConfiguration::classes<KivChannelModel, KivChannelUserModel,
                                    KivChannelUserPrivilegesModel, KivHashFlagModel,
                                    KivMessageModel, KivMessageReactionModel, KivUserModel>();
    c.deleteIfMigrationNeeded = true;
    store_ = Store::open(c);
    // A fatal failure in SetUp keeps the test body from running, so the helpers may use store_
    // without a check.
    ASSERT_TRUE(store_);
  }
  // The transaction returns an error or nothing, hence ASSERT_FALSE for success. A failing ASSERT
  // leaves only this helper; the test that called it goes on.
  void write(const std::function<void()>& block) {
    ASSERT_FALSE(kivTransactionWithBlock(*store_, block));
  }
  // The channel "c" with that message count and read position, and the current user's
  // member record with that read position unless none.
  void seedChannel(int64_t messageCount, int64_t readToSegment,
                   std::optional<int64_t> memberReadTo) {
    write([&] {
      auto channel = store_->createOrUpdate<KivChannelModel>(
          {{"channelId", "c"}, {"messageCount", messageCount}, {"readToSegment", readToSegment}},
          StoreUpdatePolicy::all);
      ASSERT_TRUE(channel);
      // Leaving the member out is how a case sets up a reader who has no member record of the
      // channel.
      if (memberReadTo) {
        ASSERT_TRUE(KivChannelUserModel::kivCreateOrUpdateInStore(
            *store_, {{"userId", "me"}, {"channelId", "c"}, {"readToSegment", *memberReadTo}}));
      }
    });
  }
  // Looks the record up on each call, as member() and message() do, so a check after a write
  // doesn't lean on an object fetched before it.
  std::shared_ptr<KivChannelModel> channel() {
    return store_->objectForPrimaryKey<KivChannelModel>(StoreValue("c"));
  }
  std::shared_ptr<KivChannelUserModel> member() {
    return store_->objectForPrimaryKey<KivChannelUserModel>(
        StoreValue(KivChannelUserModel::primaryKeyForUser("me", "c")));
  }
  std::shared_ptr<KivMessageModel> message(const std::string& id = "m") {
    return store_->objectForPrimaryKey<KivMessageModel>(StoreValue(id));
  }
  // Wraps a single message in the list form the service sends; without users the list is there but
  // empty.
  static json payload(json message, json users = json::array()) {
    return {{"messages", {std::move(message)}}, {"users", std::move(users)}};
  }
  void created(const json& payload, std::set<std::string> reading) {
    write([&] { writeMessageDidCreateInStore(*store_, payload, std::string("me"), reading); });
  }
  void updated(const json& payload) {
    write([&] { writeMessageDidUpdateInStore(*store_, payload, std::string("me")); });
  }

  // Declared before store_ and so destroyed after it: the fixture lets go of the store while the
  // directory object still exists.
  testing::TempDir dir_;
  std::shared_ptr<Store> store_;
};

// The channel's count never goes down, the message keeps the service's creation time
// and the channel's activity becomes it, and read positions follow only a channel being
// read. An echo's segment of -1 moves nothing: read unsigned it would mark every later
// message read.
TEST_F(MessageEventsTest, CreatedMessagesMoveTheirChannel) {
  struct Case {
    const char* name;
    int64_t segment;
    bool reading;
    std::optional<int64_t> memberReadTo;  // none: no member record stored
    int64_t channelReadTo;                // the channel's before
    int64_t count, channelReadAfter;
    std::optional<int64_t> memberReadAfter;
  } cases[] = {
      {"lower segment keeps the count", 5, false, 3, 3, 9, 3, 3},
      {"higher segment raises it", 12, false, 3, 3, 12, 3, 3},
      {"being read: both positions follow", 12, true, 3, 3, 12, 12, 12},
      {"being read, no member record", 12, true, std::nullopt, 3, 12, 12, std::nullopt},
      {"being read, an echo's -1", -1, true, 4, 4, 9, 4, 4},
      {"being read, -1 over nothing read", -1, true, 0, 0, 9, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    write([&] { store_->deleteAllObjects(); });
    seedChannel(9, c.channelReadTo, c.memberReadTo);
    created(payload({{"messageId", "m"},
                     {"channelId", "c"},
                     {"channelSegment", c.segment},
                     {"createdAt", "2001-01-01T00:00:00.000Z"}},
                    {{{"userId", "other"}, {"displayName", "Other"}}}),
            c.reading ? std::set<std::string>{"c"} : std::set<std::string>{});
    ASSERT_TRUE(message());
    EXPECT_EQ(message()->syncState(), KivSyncState::synced);
    EXPECT_EQ(message()->createdAt(), kServiceTime);
    EXPECT_EQ(channel()->lastActivity(), message()->createdAt());
    EXPECT_EQ(channel()->messageCount(), c.count);
    EXPECT_EQ(channel()->readToSegment(), c.channelReadAfter);
    if (c.memberReadAfter) {
      ASSERT_TRUE(member());
      EXPECT_EQ(member()->readToSegment(), *c.memberReadAfter);
    } else {
      EXPECT_FALSE(member());
    }
    EXPECT_TRUE(store_->objectForPrimaryKey<KivUserModel>(StoreValue("other")));
  }
}

// Activity only moves forward: a channel whose stored activity (the service's time) is
// ahead of the device's clock keeps it.
TEST_F(MessageEventsTest, ACreatedMessageNeverMovesActivityBack) {
  seedChannel(9, 0, std::nullopt);
  const StoreDate ahead = std::chrono::system_clock::now() + std::chrono::minutes(10);
  write([&] { channel()->setLastActivity(ahead); });
  created(payload({{"messageId", "m"}, {"channelId", "c"}, {"channelSegment", 10}}), {});
  EXPECT_EQ(channel()->lastActivity(), ahead);
  EXPECT_EQ(channel()->messageCount(), 10);
}

// A message without a creation time takes its arrival, so that it still has a place in
// the list; a late event of an older message leaves the channel's activity where it is.
TEST_F(MessageEventsTest, CreationTimesWithoutTheServicesOrOlderThanTheChannel) {
  seedChannel(0, 0, std::nullopt);
  const auto before = std::chrono::system_clock::now();
  created(payload({{"messageId", "new"}, {"channelId", "c"}, {"channelSegment", 2}}), {});
  ASSERT_TRUE(message("new") && message("new")->createdAt());
  EXPECT_GE(*message("new")->createdAt(), before);
  EXPECT_EQ(channel()->lastActivity(), message("new")->createdAt());

  created(payload({{"messageId", "old"},
                   {"channelId", "c"},
                   {"channelSegment", 1},
                   {"createdAt", "2001-01-01T00:00:00.000Z"}}),
          {});
  EXPECT_EQ(message("old")->createdAt(), kServiceTime);
  EXPECT_EQ(channel()->lastActivity(), message("new")->createdAt());
}

// A message of a channel that is not stored is still written; the channel is not made.
TEST_F(MessageEventsTest, CreatedMessageWithoutItsChannel) {
  // The reading set names the channel on purpose, so it is the missing channel record, not the
  // set, that ends the channel work.
  created(payload({{"messageId", "m"}, {"channelId", "elsewhere"}, {"channelSegment", 3}}),
          {"elsewhere"});
  ASSERT_TRUE(message());
  EXPECT_EQ(message()->syncState(), KivSyncState::synced);
  EXPECT_FALSE(store_->objectForPrimaryKey<KivChannelModel>(StoreValue("elsewhere")));
}

// "latestReaction": own reactions move only for the current user's changes, the record
// is stored on "add" and deleted on "remove", and other event names change nothing.
TEST_F(MessageEventsTest, UpdatesCarryTheirLatestReaction) {
  struct Case {
    const char* name;
    std::string myReactionsBefore;
    json latest;
    std::string myReactionsAfter;
    bool recordStored;
  } cases[] = {
      {"my add",
       "",
       {{"userId", "me"}, {"reactionName", "like"}, {"reactionId", "r"}, {"eventName", "add"}},
       "like",
       true},
      {"my add of a name I have",
       "like",
       {{"userId", "me"}, {"reactionName", "like"}, {"reactionId", "r"}, {"eventName", "add"}},
       "like",
       true},
      {"their add",
       "",
       {{"userId", "other"}, {"reactionName", "like"}, {"reactionId", "r"}, {"eventName", "add"}},
       "",
       true},
      {"my removal",
       "like##wow",
       {{"userId", "me"}, {"reactionName", "like"}, {"reactionId", "r"}, {"eventName", "remove"}},
       "wow",
       false},
      {"their removal",
       "like",
       {{"userId", "other"},
        {"reactionName", "like"},
        {"reactionId", "r"},
        {"eventName", "remove"}},
       "like",
       false},
      {"another event name",
       "",
       {{"userId", "me"}, {"reactionName", "like"}, {"reactionId", "r"}, {"eventName", "edit"}},
       "",
       true},
      {"my add of a name holding the list separator",
       "like",
       {{"userId", "me"}, {"reactionName", "a##b"}, {"reactionId", "r"}, {"eventName", "add"}},
       "like",
       true},
      {"add without a reaction id",
       "",
       {{"userId", "me"}, {"reactionName", "like"}, {"eventName", "add"}},
       "like",
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    write([&] {
      store_->deleteAllObjects();
      auto m = KivMessageModel::kivCreateOrUpdateInStore(*store_, {{"messageId", "m"}});
      m->setMyReactions(c.myReactionsBefore);
      // The record the removals delete and the other event names leave.
      KivMessageReactionModel::kivCreateOrUpdateInStore(
          *store_, {{"_id", "r"}, {"referenceId", "m"}, {"reactionName", "like"}});
    });
    json latest = c.latest;
    latest["userDisplayName"] = "Name";
    latest["referenceId"] = "m";
    latest["referenceType"] = "message";
    updated(payload({{"messageId", "m"}, {"reactionsCount", 1}, {"latestReaction", latest}}));
    EXPECT_EQ(message()->myReactions(), c.myReactionsAfter);
    EXPECT_EQ(message()->reactionsCount(), 1);
    EXPECT_EQ(message()->syncState(), KivSyncState::synced);
    auto record = store_->objectForPrimaryKey<KivMessageReactionModel>(StoreValue("r"));
    EXPECT_EQ(static_cast<bool>(record), c.recordStored);
    if (record && c.latest["eventName"] == "add" && c.latest.contains("reactionId")) {
      EXPECT_EQ(record->messageId(), "m");
      EXPECT_EQ(record->type(), "message");
      EXPECT_EQ(record->reactorId(), c.latest["userId"].get<std::string>());
      EXPECT_EQ(record->reactorDisplayName(), "Name");
    }
  }
}

// A deleted message stays stored, marked.
TEST_F(MessageEventsTest, DeletedMessagesStay) {
  write([&] { KivMessageModel::kivCreateOrUpdateInStore(*store_, {{"messageId", "m"}}); });
  write([&] { writeMessageDidDeleteInStore(*store_, payload({{"messageId", "m"}})); });
  ASSERT_TRUE(message());
  EXPECT_TRUE(message()->isDeleted());
  EXPECT_EQ(message()->syncState(), KivSyncState::synced);
}

// An update or deletion of a message the device has not stored makes a row only from a
// copy that a list can show: its sender, the service's creation time and its data. A
// stored message takes any part.
TEST_F(MessageEventsTest, UpdatesAndDeletionsOfUnknownMessagesNeedAWholeCopy) {
  const json whole = {{"messageId", "m"},
                      {"channelId", "c"},
                      {"userId", "other"},
                      {"type", "text"},
                      {"createdAt", "2026-12-01T10:00:00.000Z"},
                      {"data", {{"text", "hi"}}}};
  auto without = [&](const char* key, json value = json()) {
    json copy = whole;
    if (value.is_null()) {
      copy.erase(key);
    } else {
      copy[key] = value;
    }
    return copy;
  };
  struct Case {
    const char* name;
    json message;
    bool stored;  // before the event
    bool rowAfter;
  } cases[] = {
      {"an id alone", {{"messageId", "m"}, {"channelId", "c"}}, false, false},
      {"no sender", without("userId"), false, false},
      {"an empty sender", without("userId", ""), false, false},
      {"no creation time", without("createdAt"), false, false},
      {"a creation time that does not parse", without("createdAt", "yesterday"), false, false},
      {"no data", without("data"), false, false},
      {"data that is no dictionary", without("data", "hi"), false, false},
      {"a whole copy", whole, false, true},
      {"an id alone for a stored message", {{"messageId", "m"}, {"readByCount", 2}}, true, true},
  };
  for (bool deleting : {false, true}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.name) + (deleting ? ", deleted" : ", updated"));
      write([&] {
        store_->deleteAllObjects();
        if (c.stored) KivMessageModel::kivCreateOrUpdateInStore(*store_, whole);
      });
      const json event = payload(c.message, {{{"userId", "other"}}});
      if (deleting) {
        write([&] { writeMessageDidDeleteInStore(*store_, event); });
      } else {
        updated(event);
      }
      EXPECT_EQ(static_cast<bool>(message()), c.rowAfter);
      if (message()) {
        EXPECT_EQ(message()->isDeleted(), deleting);
        EXPECT_EQ(message()->syncState(), KivSyncState::synced);
        EXPECT_EQ(message()->userId(), "other");
      }
      // The payload's users are still taken.
      EXPECT_TRUE(store_->objectForPrimaryKey<KivUserModel>(StoreValue("other")));
    }
  }
}

}  // namespace
}  // namespace kiv
