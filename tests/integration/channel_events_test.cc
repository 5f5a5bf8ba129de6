// The six channel server events, as the service pushes them when other users act and
// as pushed directly, against the stores of several clients.
#include <gtest/gtest.h>

#include <limits>

#include "kiv/channel/channel_participation.h"
#include "kiv/channel/model/channel.h"
#include "kiv/client/reading_channels_manager.h"
#include "kiv/live_data/object.h"
#include "kiv/message/model/message_model.h"
#include "tests/support/channel_clients_fixture.h"
#include "tests/support/live_test_transactions.h"

namespace kiv::testing {
namespace {

using nlohmann::json;

class ChannelEventsTest : public ChannelClientsFixture {
 protected:
  // Alice's stored channel "room" (segment 4 read, 2 members), as a fetch would leave it.
  void storeRoom() {
    alice_.storeChannel({{"channelId", "room"},
                         {"type", "standard"},
                         {"memberCount", 2},
                         {"messageCount", 10},
                         {"readToSegment", 4},
                         {"currentUserMembership", "member"}});
    alice_.storeMember({{"channelId", "room"},
                        {"userId", "alice"},
                        {"membership", "member"},
                        {"readToSegment", 4}});
  }
  // Pushes the event to Alice, then a marker event that changes the count; once the
  // marker is stored every write of the event before it is too (one writer queue).
  void pushToAlice(const std::string& event, const json& payload) {
    push(event, payload, "alice");
    ++marker_;
    alice_.storeChannel(
        {{"channelId", "marker"}, {"memberCount", 0}, {"currentUserMembership", "member"}});
    push("channel.didJoin", {{"channelId", "marker"}, {"memberCount", marker_}}, "alice");
    ASSERT_TRUE(waitFor([&] { return alice_.channel("marker")->memberCount() == marker_; }));
  }
  int marker_ = 0;
};

// The read position moves forward only, on the channel and the user's own row.
TEST_F(ChannelEventsTest, MarkSeenNeverGoesBack) {
  storeRoom();
  struct Case {
    json payload;
    int64_t read;
  } cases[] = {
      {{{"channelId", "room"}, {"readToSegment", 9}}, 9},
      {{{"channelId", "room"}, {"readToSegment", 3}}, 9},
      {{{"channelId", "room"}, {"readToSegment", 0}}, 9},
      {{{"channelId", "room"}, {"readToSegment", -5}}, 9},
      // Beyond the integers a JSON number holds exactly: no position at all.
      {{{"channelId", "room"}, {"readToSegment", std::numeric_limits<uint64_t>::max()}}, 9},
      {{{"channelId", "room"}, {"readToSegment", int64_t{1} << 54}}, 9},
      {{{"readToSegment", 12}}, 9},
      {{{"channelId", "room"}, {"readToSegment", 12}}, 12},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.payload.dump());
    pushToAlice("channel.didMarkSeen", c.payload);
    EXPECT_EQ(alice_.channel("room")->readToSegment(), c.read);
    EXPECT_EQ(alice_.member("room", "alice")->readToSegment(), c.read);
  }
}

// Reading on one device marks the channel seen on the user's other devices.
TEST_F(ChannelEventsTest, ReadingOnAnotherDeviceMovesTheReadPosition) {
  seedChannel(
      {{"channelId", "room"}, {"type", "standard"}, {"members", {"alice"}}, {"messageCount", 6}});
  auto room = alice_.repository->getChannel("room");
  ASSERT_TRUE(waitFor([&] { return room->dataStatus() == KivDataStatus::fresh; }));
  auto otherDevice = makeSide("alice");
  ASSERT_TRUE(otherDevice.test);
  KivChannelParticipation::initWithClient(otherDevice.client(), "room")->startReading();
  ASSERT_TRUE(waitFor([&] { return alice_.channel("room")->readToSegment() == 6; }));
  otherDevice.repository.reset();
  otherDevice.test.reset();
}

// Events for a channel the store does not hold change nothing (the ban, for the banned
// user, touches only rows that exist).
TEST_F(ChannelEventsTest, EventsForChannelsNotStoredChangeNothing) {
  const std::pair<const char*, json> events[] = {
      {"channel.didJoin", {{"channelId", "elsewhere"}, {"memberCount", 3}}},
      {"channel.didLeave", {{"channelId", "elsewhere"}, {"memberCount", 1}, {"userIds", {"bob"}}}},
      {"channel.didUpdate", {{"channel", {{"channelId", "elsewhere"}, {"displayName", "X"}}}}},
      {"channel.didMarkSeen", {{"channelId", "elsewhere"}, {"readToSegment", 3}}},
      {"channel.didBan", {{"channelId", "elsewhere"}, {"userIds", {"alice"}}}},
      {"channel.didCreate", {{"channelId", "unknownToTheService"}}},
  };
  for (const auto& [event, payload] : events) pushToAlice(event, payload);
  ASSERT_TRUE(waitFor([&] { return received("channel.get").size() == 1; }));
  ASSERT_TRUE(drainMainQueue());
  EXPECT_EQ(alice_.store().count<KivChannelModel>(), 1u);  // the marker
  EXPECT_EQ(alice_.store().count<KivChannelUserModel>(), 0u);
}

// A member-count event without a count (or with none in range) says nothing of it:
// the stored count stays.
TEST_F(ChannelEventsTest, AnEventWithoutACountLeavesTheCount) {
  storeRoom();
  pushToAlice("channel.didJoin", {{"channelId", "room"}});
  EXPECT_EQ(alice_.channel("room")->memberCount(), 2);
  for (const json& count : {json(-5), json("-3"), json(std::numeric_limits<int64_t>::max())}) {
    SCOPED_TRACE(count.dump());
    pushToAlice("channel.didJoin", {{"channelId", "room"}, {"memberCount", count}});
    EXPECT_EQ(alice_.channel("room")->memberCount(), 2);
  }
  pushToAlice("channel.didLeave", {{"channelId", "room"}, {"userIds", {"bob"}}});
  EXPECT_EQ(alice_.channel("room")->memberCount(), 2);
  pushToAlice("channel.didJoin", {{"channelId", "room"}, {"memberCount", 12}});
  EXPECT_EQ(alice_.channel("room")->memberCount(), 12);
}

// Another member's setting reaches the stored channel; a channel created with Alice
// among its members is fetched and stored.
TEST_F(ChannelEventsTest, OtherUsersChangesReachTheStore) {
  seedChannel({{"channelId", "room"}, {"type", "standard"}, {"members", {"alice", "bob"}}});
  auto room = alice_.repository->getChannel("room");
  ASSERT_TRUE(waitFor([&] { return room->dataStatus() == KivDataStatus::fresh; }));
  bob_.repository->setDisplayNameForChannel("room", "Renamed", nullptr);
  ASSERT_TRUE(waitFor([&] { return alice_.channel("room")->displayName() == "Renamed"; }));
  // The live object shows the change with its own delivery, which may come a turn later.
  EXPECT_TRUE(waitFor([&] { return room->objectAs<KivChannel>()->displayName() == "Renamed"; }));

  auto created = bob_.repository->createChannel("new", KivChannelCreateType::standard, {"alice"});
  ASSERT_TRUE(waitFor([&] { return alice_.channel("new") != nullptr; }));
  EXPECT_EQ(alice_.channel("new")->currentUserMembership(), "member");
  EXPECT_EQ(alice_.channel("new")->memberCount(), 2);
  ASSERT_TRUE(drainMainQueue());
  EXPECT_FALSE(carol_.channel("new"));
}

// The ban of another user leaves the current user's membership as it is.
TEST_F(ChannelEventsTest, ABanOfOthersLeavesTheOwnMembership) {
  storeRoom();
  alice_.client()->readingManager().startReadingChannel("room");
  pushToAlice("channel.didBan", {{"channelId", "room"}, {"userIds", {"bob", "carol"}}});
  EXPECT_EQ(alice_.channel("room")->currentUserMembership(), "member");
  EXPECT_TRUE(alice_.client()->readingManager().isReadingChannel("room"));
  pushToAlice("channel.didBan", {{"channelId", "room"}, {"userIds", {"bob", "alice"}}});
  EXPECT_EQ(alice_.channel("room")->currentUserMembership(), "banned");
  EXPECT_EQ(alice_.member("room", "alice")->membership(), "banned");
  EXPECT_FALSE(alice_.client()->readingManager().isReadingChannel("room"));
}

// Removed from a channel, the user is no member any more (the channel leaves member
// lists and the next start-up's clean-up removes it); added back, the user is one again,
// although the join event does not say who joined.
TEST_F(ChannelEventsTest, MembershipFollowsRemovalAndReAddition) {
  seedChannel({{"channelId", "room"},
               {"type", "standard"},
               {"members", {"alice", "bob"}},
               {"createdBy", "bob"}});
  auto room = alice_.repository->getChannel("room");
  ASSERT_TRUE(waitFor([&] { return room->dataStatus() == KivDataStatus::fresh; }));
  ASSERT_EQ(alice_.channel("room")->currentUserMembership(), "member");
  alice_.client()->readingManager().startReadingChannel("room");

  auto participation = KivChannelParticipation::initWithClient(bob_.client(), "room");
  CompletionRecord removed;
  participation->removeUsers({"alice"}, removed.completion());
  ASSERT_TRUE(removed.wait());
  ASSERT_TRUE(waitFor([&] { return alice_.channel("room")->currentUserMembership() == "none"; }));
  EXPECT_EQ(alice_.member("room", "alice")->membership(), "none");
  EXPECT_FALSE(alice_.client()->readingManager().isReadingChannel("room"));

  const size_t gets = received("channel.get").size();
  CompletionRecord added;
  participation->addUsers({"alice"}, added.completion());
  ASSERT_TRUE(added.wait());
  ASSERT_TRUE(waitFor([&] { return alice_.channel("room")->currentUserMembership() == "member"; }));
  EXPECT_EQ(alice_.member("room", "alice")->membership(), "member");
  EXPECT_EQ(received("channel.get").size(), gets + 1);  // the channel, asked once
}

// A pushed update takes only what the service's channel object holds: the user's own
// standing and read position are not the channel's to say.
TEST_F(ChannelEventsTest, APushedUpdateTakesOnlyTheServicesChannelFields) {
  storeRoom();
  pushToAlice("channel.didUpdate", {{"channel",
                                     {{"channelId", "room"},
                                      {"displayName", "Renamed"},
                                      {"currentUserMembership", "banned"},
                                      {"readToSegment", 99}}}});
  EXPECT_EQ(alice_.channel("room")->displayName(), "Renamed");
  EXPECT_EQ(alice_.channel("room")->currentUserMembership(), "member");
  EXPECT_EQ(alice_.channel("room")->readToSegment(), 4);
}

// A ban blanks the stored messages of exactly the users it names, however many it names.
TEST_F(ChannelEventsTest, ABanBlanksTheMessagesOfTheNamedUsersOnly) {
  storeRoom();
  kivTransactionWithBlock(alice_.store(), [&] {
    for (const char* channelId : {"room", "other"}) {
      for (const char* userId : {"bob", "carol", "dave"}) {
        KivMessageModel::kivCreateOrUpdateInStore(
            alice_.store(), {{"messageId", std::string(channelId) + "-" + userId},
                             {"channelId", channelId},
                             {"userId", userId},
                             {"data", {{"text", "hi"}}}});
      }
    }
  });
  auto blanked = [&](const std::string& id) {
    auto message = alice_.store().objectForPrimaryKey<KivMessageModel>(StoreValue(id));
    return message->isDeleted() && !message->data();
  };
  std::vector<std::string> many;
  for (int i = 0; i < 2000; ++i) many.push_back("absent" + std::to_string(i));
  many.push_back("carol");
  const std::pair<std::vector<std::string>, const char*> bans[] = {{{"bob"}, "bob"},
                                                                   {many, "carol"}};
  for (const auto& [userIds, banned] : bans) {
    SCOPED_TRACE(banned);
    pushToAlice("channel.didBan", {{"channelId", "room"}, {"userIds", userIds}});
    EXPECT_TRUE(blanked(std::string("room-") + banned));
    EXPECT_FALSE(blanked(std::string("other-") + banned));
  }
  EXPECT_FALSE(blanked("room-dave"));
}

// The event bindings do not keep a client alive: one the app drops is freed, socket,
// stores and all, though its events were bound and delivered.
TEST_F(ChannelEventsTest, ADroppedClientIsFreed) {
  auto side = makeSide("dave");
  ASSERT_TRUE(side.test);
  side.storeChannel({{"channelId", "room"}, {"memberCount", 1}});
  push("channel.didJoin", {{"channelId", "room"}, {"memberCount", 2}}, "dave");
  ASSERT_TRUE(waitFor([&] { return side.channel("room")->memberCount() == 2; }));
  std::weak_ptr<KivClient> weak = side.client();
  side.repository.reset();
  side.test.reset();
  EXPECT_TRUE(waitFor([&] { return weak.expired(); }));
}

}  // namespace
}  // namespace kiv::testing
