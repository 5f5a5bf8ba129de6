// Members, participation, moderation and notification settings of a channel, with
// several clients against the development service.
#include "kiv/channel/model/channel_membership.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>

#include "kiv/channel/channel_moderation.h"
#include "kiv/channel/channel_notifications_manager.h"
#include "kiv/channel/channel_participation.h"
#include "kiv/channel/model/channel.h"
#include "kiv/client/error_code.h"
#include "kiv/client/reading_channels_manager.h"
#include "kiv/live_data/collection.h"
#include "kiv/live_data/object.h"
#include "kiv/message/model/message_model.h"
#include "kiv/user/model/user.h"
#include "tests/support/channel_clients_fixture.h"
#include "tests/support/live_test_transactions.h"

namespace kiv::testing {
namespace {

using nlohmann::json;
using Ids = std::vector<std::string>;

// The helpers take the side they act for, because a test often acts as one user and then checks
// the store of another.
class ChannelMembershipTest : public ChannelClientsFixture {
 protected:
  // A live channel object, once the service's copy has been stored.
  std::shared_ptr<KivObject> fetched(Side& side, const std::string& channelId) {
    auto object = side.repository->getChannel(channelId);
    // ASSERT_TRUE returns without a value and so cannot be used in a function that returns one.
    // After a timeout the test therefore goes on with an object that is not fresh.
    EXPECT_TRUE(waitFor([&] { return object->dataStatus() == KivDataStatus::fresh; }));
    return object;
  }
  static Ids userIds(const KivCollection& list) {
    Ids out;
    for (size_t i = 0; i < list.count(); ++i) {
      auto member = list.objectAtIndexAs<KivChannelMembership>(i);
      out.push_back(member ? member->userId().value_or("-") : "none");
    }
    // Sorting makes comparisons independent of the order in which the list shows its rows.
    std::sort(out.begin(), out.end());
    return out;
  }
  std::shared_ptr<KivChannelParticipation> participation(Side& side, const std::string& id) {
    return KivChannelParticipation::initWithClient(side.client(), id);
  }
  std::shared_ptr<KivChannelModeration> moderation(Side& side, const std::string& id) {
    return KivChannelModeration::initWithClient(side.client(), id);
  }
};

// Bob joins: Alice's stored count follows the service's event, and her member list shows
// him once it asks again.
TEST_F(ChannelMembershipTest, AJoinShowsInAnotherUsersMemberListAndCount) {
  seedChannel({{"channelId", "room"}, {"type", "standard"}, {"members", {"alice"}}});
  auto room = fetched(alice_, "room");
  EXPECT_EQ(alice_.channel("room")->memberCount(), 1);
  auto members = participation(alice_, "room")->memberships();
  ASSERT_TRUE(waitFor([&] { return members->hasLoadedFirstPage() && members->count() == 1; }));
  EXPECT_EQ(received("channel.queryUsers").back(),
            (json{{"channelId", "room"}, {"filter", "all"}, {"options", {{"last", 20}}}}));

  auto joined = bob_.repository->joinChannel("room", KivChannelType::standard);
  ASSERT_TRUE(waitFor([&] { return alice_.channel("room")->memberCount() == 2; }));
  ASSERT_TRUE(waitFor([&] { return joined->dataStatus() == KivDataStatus::fresh; }));
  EXPECT_EQ(room->objectAs<KivChannel>()->memberCount(), 2);
  members->resetPage();
  ASSERT_TRUE(waitFor([&] { return members->count() == 2; }));
  EXPECT_EQ(userIds(*members), (Ids{"alice", "bob"}));
  auto bob = members->objectAtIndexAs<KivChannelMembership>(0);
  if (bob->userId() != "bob") bob = members->objectAtIndexAs<KivChannelMembership>(1);
  EXPECT_EQ(bob->membership(), KivChannelMembershipType::member);
  // The member's live user outlives the view it was asked of, often a list's temporary one.
  auto bobUser = bob->user();
  bob.reset();
  ASSERT_TRUE(waitFor([&] { return bobUser->dataStatus() == KivDataStatus::fresh; }));
  ASSERT_TRUE(bobUser->objectAs<KivUser>());
  EXPECT_EQ(bobUser->objectAs<KivUser>()->displayName(), "bob");
  // Carol is not in the channel: she hears nothing of it.
  ASSERT_TRUE(drainMainQueue());
  EXPECT_FALSE(carol_.channel("room"));
}

// The first page replaces the channel's stored rows, but for the current user's own,
// which keeps its membership, roles and read position; the next page adds to them.
TEST_F(ChannelMembershipTest, TheFirstPageKeepsTheUsersOwnRow) {
  // m00 to m23 make 24 members and zz-alice is the 25th. With 20 to a page, the first page ends at
  // m19 and the second brings the last five.
  json members = json::array();
  for (int i = 0; i < 24; ++i) {
    char id[16];
    std::snprintf(id, sizeof id, "m%02d", i);
    members.push_back(id);
  }
  members.push_back("zz-alice");  // the service lists it on the second page
  seedChannel({{"channelId", "big"}, {"type", "standard"}, {"members", members}});
  auto me = makeSide("zz-alice");
  ASSERT_TRUE(me.test);
  // The seed gives the service neither the moderator role nor segment 7, so finding both after the
  // first page shows that this row was kept and not replaced.
  me.storeMember({{"channelId", "big"},
                  {"userId", "zz-alice"},
                  {"membership", "member"},
                  {"roles", {"moderator"}},
                  {"readToSegment", 7}});
  // The service does not list this user, so the first page has to remove the row.
  me.storeMember({{"channelId", "big"}, {"userId", "gone"}, {"membership", "member"}});
  auto list = participation(me, "big")->memberships();
  ASSERT_TRUE(waitFor([&] { return list->hasLoadedFirstPage() && list->hasNext(); }));
  ASSERT_TRUE(drainMainQueue());
  // The store now holds 21 rows, the page's 20 and the user's own, but the list must not show the
  // extra one before its page is loaded.
  EXPECT_EQ(list->count(), 20u);
  EXPECT_FALSE(me.member("big", "gone"));
  auto own = me.member("big", "zz-alice");
  ASSERT_TRUE(own);
  EXPECT_EQ(own->membership(), "member");
  EXPECT_EQ(own->roles(), StoreStringList{"moderator"});
  EXPECT_EQ(own->readToSegment(), 7);
  list->nextPage();
  ASSERT_TRUE(waitFor([&] { return !list->hasNext() && list->count() == 25u; }));
  EXPECT_TRUE(received("channel.queryUsers").back()["options"]["token"].is_string());
  // The second page brings zz-alice again. She must land on the row already stored: 20 and 5 make
  // 25, while a duplicate would make 26.
  EXPECT_EQ(me.store().count<KivChannelUserModel>(), 25u);
  // The list reads through the client, so it is released first, then the repository, and the
  // side's test client last.
  list.reset();
  me.repository.reset();
  me.test.reset();
}

// The muted and banned lists show only such rows, from the same stored rows.
TEST_F(ChannelMembershipTest, FilteredListsShowOnlyTheirRows) {
  seedChannel({{"channelId", "room"},
               {"type", "standard"},
               {"members", {"alice", "bob", "carol"}},
               {"createdBy", "alice"}});
  seedMember({{"channelId", "room"}, {"userId", "bob"}, {"isMuted", true}});
  seedMember(
      {{"channelId", "room"}, {"userId", "carol"}, {"isBanned", true}, {"membership", "banned"}});
  auto part = participation(alice_, "room");
  struct Case {
    KivChannelMembershipFilter filter;
    const char* wire;
    Ids shown;
  } cases[] = {
      {KivChannelMembershipFilter::muted, "muted", {"bob"}},
      {KivChannelMembershipFilter::banned, "banned", {"carol"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.wire);
    auto list = part->membershipsForFilter(c.filter);
    // The rows are part of the condition, because a loaded first page need not mean that the list
    // already shows what was stored.
    ASSERT_TRUE(waitFor([&] { return list->hasLoadedFirstPage() && userIds(*list) == c.shown; }));
    EXPECT_EQ(received("channel.queryUsers").back()["filter"], c.wire);
  }
  // The banned list has brought Carol's row into Alice's store, so the view can be built on it
  // without another fetch.
  auto banned = alice_.member("room", "carol");
  ASSERT_TRUE(banned);
  EXPECT_EQ(KivChannelMembership::initWithModel(banned, alice_.client())->membership(),
            KivChannelMembershipType::banned);
}

// A membership string that is absent or unknown says nothing of a ban; a deleted row
// reads empty.
TEST_F(ChannelMembershipTest, UnknownMembershipReadsAsNone) {
  struct Case {
    json membership;
    KivChannelMembershipType read;
  } cases[] = {{"member", KivChannelMembershipType::member},
               {"banned", KivChannelMembershipType::banned},
               {"none", KivChannelMembershipType::none},
               {"moderator", KivChannelMembershipType::none}};
  for (const Case& c : cases) {
    // Each case writes the same channel and user, so one row is updated four times and the view
    // must read its latest string.
    alice_.storeMember({{"channelId", "c"}, {"userId", "u"}, {"membership", c.membership}});
    auto view = KivChannelMembership::initWithModel(alice_.member("c", "u"), alice_.client());
    EXPECT_EQ(view->membership(), c.read) << c.membership;
  }
  // The view is made while the row exists and read after the row is deleted, so its getters must
  // cope with a model whose row is gone.
  auto view = KivChannelMembership::initWithModel(alice_.member("c", "u"), alice_.client());
  kivTransactionWithBlock(alice_.store(),
                          [&] { alice_.store().deleteObject(*alice_.member("c", "u")); });
  EXPECT_EQ(view->membership(), KivChannelMembershipType::none);
  EXPECT_FALSE(view->userId());
  EXPECT_TRUE(view->roles().empty());
  EXPECT_FALSE(view->readToSegment());
}

// Leaving: the channel stays stored, and the user's own row and the channel read "none";
// the other members' stored count follows.
TEST_F(ChannelMembershipTest, LeaveMarksTheOwnMembershipNone) {
  seedChannel({{"channelId", "room"}, {"type", "standard"}, {"members", {"alice", "bob"}}});
  // Both users fetch the room first, so that each store has a row to change: Alice's through her
  // own call, Bob's through the event the service sends.
  auto room = fetched(alice_, "room");
  auto bobsRoom = fetched(bob_, "room");
  // The view is taken before Alice leaves and read again afterwards, so it has to follow the
  // stored row and not keep the values it was made with.
  auto view = room->objectAs<KivChannel>();
  ASSERT_EQ(view->currentUserMembership(), KivChannelMembershipType::member);
  ASSERT_TRUE(view->currentMembership());
  CompletionRecord left;
  view->participation()->leaveWithCompletion(left.completion());
  ASSERT_TRUE(left.wait());
  EXPECT_TRUE(left.success);
  ASSERT_TRUE(alice_.channel("room"));
  EXPECT_EQ(alice_.channel("room")->currentUserMembership(), "none");
  EXPECT_EQ(view->currentMembership()->membership(), KivChannelMembershipType::none);
  ASSERT_TRUE(waitFor([&] { return bob_.channel("room")->memberCount() == 1; }));
  // Bob's count fell from 2 to 1 because somebody else left, so his own membership must stay as it
  // was.
  EXPECT_EQ(bob_.channel("room")->currentUserMembership(), "member");
}

// Removed by a moderator, Alice stops reading the channel; leaving herself does not.
TEST_F(ChannelMembershipTest, ARemovedUserStopsReading) {
  seedChannel({{"channelId", "room"},
               {"type", "standard"},
               {"members", {"alice", "bob", "carol"}},
               {"createdBy", "bob"}});
  auto room = fetched(alice_, "room");
  participation(alice_, "room")->startReading();
  // The service has to list Alice as reading before Bob removes her. Without this wait, the empty
  // list expected below could be true from the start and would prove nothing.
  ASSERT_TRUE(
      waitFor([&] { return service_->get("/control/reading?userId=alice") == json{"room"}; }));
  CompletionRecord removed;
  participation(bob_, "room")->removeUsers({"alice"}, removed.completion());
  ASSERT_TRUE(removed.wait());
  EXPECT_TRUE(removed.success);
  ASSERT_TRUE(waitFor([&] { return !alice_.client()->readingManager().isReadingChannel("room"); }));
  // The service keeps its own record of who reads. Clearing the state in the client would not be
  // enough, so the test also waits for the service's list to become empty.
  ASSERT_TRUE(
      waitFor([&] { return service_->get("/control/reading?userId=alice") == json::array(); }));
  ASSERT_TRUE(waitFor([&] { return alice_.channel("room")->memberCount() == 2; }));
}

// Calls without their input report 800110 at once and send nothing.
TEST_F(ChannelMembershipTest, MissingInputIsRefusedWithNothingSent) {
  // An empty channel id is accepted when the object is made; the error comes later, from each call
  // on it.
  auto noChannel = participation(alice_, "");
  auto room = participation(alice_, "room");
  auto moderate = moderation(alice_, "room");
  struct Case {
    const char* name;
    // The request that the call would send if its input were complete; the test checks that the
    // service never received it.
    const char* endpoint;
    std::function<void(CompletionRecord&)> call;
  } cases[] = {
      {"leave without channel", "channel.leave",
       [&](auto& o) { noChannel->leaveWithCompletion(o.completion()); }},
      {"add without channel", "channel.addUsers",
       [&](auto& o) { noChannel->addUsers({"bob"}, o.completion()); }},
      {"add nobody", "channel.addUsers", [&](auto& o) { room->addUsers({}, o.completion()); }},
      {"remove nobody", "channel.removeUsers",
       [&](auto& o) { room->removeUsers({}, o.completion()); }},
      {"mute nobody", "channel.setMutedUsers",
       [&](auto& o) { moderate->muteUsers({}, 60, o.completion()); }},
      {"unmute nobody", "channel.setMutedUsers",
       [&](auto& o) { moderate->unmuteUsers({}, o.completion()); }},
      {"ban nobody", "channel.banUsers", [&](auto& o) { moderate->banUsers({}, o.completion()); }},
      {"unban nobody", "channel.unbanUsers",
       [&](auto& o) { moderate->unbanUsers({}, o.completion()); }},
      {"role without name", "channel.addRole",
       [&](auto& o) { moderate->addRole(std::nullopt, Ids{"bob"}, o.completion()); }},
      {"role without users", "channel.removeRole",
       [&](auto& o) { moderate->removeRole("vip", std::nullopt, o.completion()); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CompletionRecord outcome;
    c.call(outcome);
    ASSERT_TRUE(outcome.wait());
    // Draining after the first completion gives a second one the chance to run, so the count of 1
    // shows that the caller is told exactly once.
    ASSERT_TRUE(drainMainQueue());
    EXPECT_EQ(outcome.calls, 1);
    EXPECT_FALSE(outcome.success);
    EXPECT_TRUE(outcome.error && *outcome.error == KivErrorCode::invalidInput);
    EXPECT_TRUE(received(c.endpoint).empty());
  }
}

// What the moderation calls put on the wire: periods in milliseconds, the limit as is.
TEST_F(ChannelMembershipTest, ModerationSendsPeriodsInMilliseconds) {
  // Alice is named as the creator so that the service accepts her moderation calls.
  seedChannel({{"channelId", "room"},
               {"type", "standard"},
               {"members", {"alice", "bob"}},
               {"createdBy", "alice"}});
  auto moderate = moderation(alice_, "room");
  // The calls take seconds: 60 goes out as 60000 and 10 as 10000. Unmuting uses the same endpoint
  // as muting, with a period of 0, and removing the rate limit sends zero in all three of its
  // fields.
  struct Case {
    const char* endpoint;
    std::function<void(CompletionRecord&)> call;
    json sent;
  } cases[] = {
      {"channel.setMutedUsers",
       [&](auto& o) { moderate->muteUsers({"bob"}, 60, o.completion()); },
       {{"channelId", "room"}, {"userIds", {"bob"}}, {"mutePeriod", 60000}}},
      {"channel.setMutedUsers",
       [&](auto& o) { moderate->unmuteUsers({"bob"}, o.completion()); },
       {{"channelId", "room"}, {"userIds", {"bob"}}, {"mutePeriod", 0}}},
      {"channel.setRateLimit",
       [&](auto& o) { moderate->rateLimitPeriod(10, 5, 60, o.completion()); },
       {{"channelId", "room"},
        {"rateLimitPeriod", 10000},
        {"rateLimit", 5},
        {"rateLimitWindow", 60000}}},
      {"channel.setRateLimit",
       [&](auto& o) { moderate->removeRateLimitWithCompletion(o.completion()); },
       {{"channelId", "room"}, {"rateLimitPeriod", 0}, {"rateLimit", 0}, {"rateLimitWindow", 0}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sent.dump());
    CompletionRecord outcome;
    c.call(outcome);
    ASSERT_TRUE(outcome.wait());
    EXPECT_TRUE(outcome.success);
    // Each endpoint occurs in two cases, so the last recorded request is the one to compare. It is
    // read after the completion, when the service has already answered it.
    EXPECT_EQ(received(c.endpoint).back(), c.sent);
  }
}

// A role the row has is not stored twice; removing it leaves none. Users without a
// stored row are skipped; the service's refusal writes nothing.
TEST_F(ChannelMembershipTest, RolesAreStoredOnce) {
  seedChannel({{"channelId", "room"},
               {"type", "standard"},
               {"members", {"alice", "bob", "carol"}},
               {"createdBy", "alice"}});
  // Loading the list stores a row for each of the three members, which gives addRole rows to write
  // to.
  auto members = participation(alice_, "room")->memberships();
  ASSERT_TRUE(waitFor([&] { return members->count() == 3; }));
  // Carol stays a member on the service but loses her row here, so the addRole calls below name
  // one user whom the store does not hold.
  kivTransactionWithBlock(alice_.store(),
                          [&] { alice_.store().deleteObject(*alice_.member("room", "carol")); });
  auto moderate = moderation(alice_, "room");
  // This reads through the stored row without a null check, so use it only for a user whose row
  // exists, such as Bob and not Carol.
  auto roles = [&](const char* user) { return alice_.member("room", user)->roles(); };
  // The second round adds a role that Bob already has: the call must succeed again and leave one
  // "vip" in his list, not two.
  for (int i = 0; i < 2; ++i) {
    CompletionRecord added;
    moderate->addRole("vip", Ids{"bob", "carol"}, added.completion());
    ASSERT_TRUE(added.wait());
    EXPECT_TRUE(added.success);
    // There is no further wait, so the role has to be in the store by the time the completion is
    // reported.
    EXPECT_EQ(roles("bob"), StoreStringList{"vip"});
  }
  // A successful call must not create a row for a user who had none.
  EXPECT_FALSE(alice_.member("room", "carol"));
  CompletionRecord removed;
  moderate->removeRole("vip", Ids{"bob"}, removed.completion());
  ASSERT_TRUE(removed.wait());
  EXPECT_TRUE(roles("bob").empty());

  CompletionRecord refused;  // Bob moderates nothing here
  moderation(bob_, "room")->addRole("vip", Ids{"alice"}, refused.completion());
  ASSERT_TRUE(refused.wait());
  EXPECT_FALSE(refused.success);
  ASSERT_TRUE(refused.error);
  // The code is the service's own answer passed on, unlike the 800110 that a call reports when it
  // sends nothing.
  EXPECT_EQ(refused.error->code, 403);
}

// A ban blanks the banned user's stored messages in that channel for the others (the
// moderator included); for the banned user it bans their own membership, stops their
// reading, and blanks nothing.
TEST_F(ChannelMembershipTest, ABanBlanksTheBannedUsersMessagesAndBansTheirOwnMembership) {
  seedChannel({{"channelId", "room"},
               {"type", "standard"},
               {"members", {"alice", "bob", "carol"}},
               {"createdBy", "bob"}});
  const std::pair<const char*, const char*> sent[] = {
      {"room", "carol"}, {"room", "alice"}, {"elsewhere", "carol"}};
  for (Side* side : {&alice_, &bob_, &carol_}) {
    kivTransactionWithBlock(side->store(), [&] {
      for (const auto& [channelId, userId] : sent) {
        KivMessageModel::kivCreateOrUpdateInStore(
            side->store(), {{"messageId", std::string(channelId) + "-" + userId},
                            {"channelId", channelId},
                            {"userId", userId},
                            {"data", {{"text", "hello"}}}});
      }
    });
  }
  auto message = [](const Side& side, const std::string& id) {
    return side.store().objectForPrimaryKey<KivMessageModel>(StoreValue(id));
  };
  auto room = fetched(carol_, "room");
  participation(carol_, "room")->startReading();
  CompletionRecord banned;
  moderation(bob_, "room")->banUsers({"carol"}, banned.completion());
  ASSERT_TRUE(banned.wait());
  EXPECT_TRUE(banned.success);
  for (const Side* side : {&alice_, &bob_}) {
    SCOPED_TRACE(side->userId);
    ASSERT_TRUE(waitFor([&] { return message(*side, "room-carol")->isDeleted(); }));
    EXPECT_FALSE(message(*side, "room-carol")->dataValue());
    for (const char* untouched : {"room-alice", "elsewhere-carol"}) {
      EXPECT_FALSE(message(*side, untouched)->isDeleted());
      EXPECT_EQ(message(*side, untouched)->dataValue(), (json{{"text", "hello"}}));
    }
  }
  ASSERT_TRUE(waitFor([&] { return carol_.channel("room")->currentUserMembership() == "banned"; }));
  EXPECT_EQ(carol_.member("room", "carol")->membership(), "banned");
  EXPECT_FALSE(carol_.client()->readingManager().isReadingChannel("room"));
  EXPECT_EQ(room->objectAs<KivChannel>()->currentUserMembership(),
            KivChannelMembershipType::banned);
  EXPECT_FALSE(message(carol_, "room-carol")->isDeleted());
}

// The channel-level push setting: written and read at the level "channel"; the
// repository's read asks the setting and never sends the setter's call.
TEST_F(ChannelMembershipTest, NotificationSettingsOfAChannel) {
  seedChannel({{"channelId", "room"}, {"type", "standard"}, {"members", {"alice"}}});
  auto manager = alice_.repository->notificationManagerForChannelId("room");
  CompletionRecord set;
  manager->setIsAllowed(false, set.completion());
  ASSERT_TRUE(set.wait());
  EXPECT_TRUE(set.success);
  EXPECT_EQ(received("notification.saveSetting").back(),
            (json{{"level", "channel"}, {"channelId", "room"}, {"isPushNotifiable", false}}));
  CompletionRecord read;
  // The flag starts as true, so the false expected below must come from the completion. For this
  // read, success carries the value of the setting, and a missing error tells that the read itself
  // worked.
  read.success = true;
  manager->isAllowedWithCompletion(read.completion());
  ASSERT_TRUE(read.wait());
  EXPECT_FALSE(read.success);  // the value set above
  EXPECT_FALSE(read.error);

  CompletionRecord status;
  alice_.repository->setNotificationStatusForChannel("room", "muted", status.completion());
  ASSERT_TRUE(status.wait());
  EXPECT_TRUE(status.success);
  // The whole record is compared, so exactly one such request exists before the repository's read.
  // The size is checked again after it, to show that reading added none.
  EXPECT_EQ(received("channel.setNotifications"),
            (std::vector<json>{{{"channelId", "room"}, {"status", "muted"}}}));
  CompletionRecord repositoryRead;
  // As above, starting from true makes the false below a value that was really delivered.
  repositoryRead.success = true;
  alice_.repository->getNotificationStatusForChannel("room", repositoryRead.completion());
  ASSERT_TRUE(repositoryRead.wait());
  EXPECT_FALSE(repositoryRead.success);
  EXPECT_FALSE(repositoryRead.error);
  EXPECT_EQ(received("notification.getSetting").back(),
            (json{{"level", "channel"}, {"channelId", "room"}}));
  EXPECT_EQ(received("channel.setNotifications").size(), 1u);

  // With the connection gone, the read cannot reach the service but must still complete, or its
  // caller would wait forever.
  alice_.test->disconnect();
  CompletionRecord offline;
  manager->isAllowedWithCompletion(offline.completion());
  ASSERT_TRUE(offline.wait());
  // False with an error means that the read failed, while false without one, as in the reads
  // above, is the setting itself. A caller has to look at the error first.
  EXPECT_FALSE(offline.success);
  EXPECT_TRUE(offline.error);
}

}  // namespace
}  // namespace kiv::testing
