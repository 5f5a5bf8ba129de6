#include "kiv/client/store_clean_up.h"

#include <gtest/gtest.h>

#include <set>

#include "kiv/channel/model/channel_model.h"
#include "kiv/channel/model/channel_user_model.h"
#include "kiv/channel/model/channel_user_privileges_model.h"
#include "kiv/client/client.h"
#include "kiv/client/store_files.h"
#include "kiv/live_data/store_transaction.h"
#include "kiv/message/model/message_model.h"
#include "kiv/platform/store/store_test_records.h"

namespace kiv {
namespace {

using nlohmann::json;

constexpr const char* kMe = "me";

class StoreCleanUpTest : public ::testing::Test {
 protected:
  void SetUp() override { open(); }
  void open(const std::optional<std::string>& currentUserId = std::nullopt) {
    // Drops the fixture's hold on the current store first, so the open below works on the file and
    // not beside a store still in use.
    store_.reset();
    // The clean-up runs inside this call, so by the time it returns the channels to be removed are
    // gone.
    store_ = initializeDataStoreAtURL(dir_.file("store.sqlite"), KivClient::dataStoreClasses(),
                                      currentUserId);
    ASSERT_TRUE(store_);
  }
  // Writes the channel record only. A member row has to be added with member(), which lets a test
  // build a channel that has no row of the user.
  void channel(const std::string& id, const std::string& membership = "member") {
    write([&] {
      KivChannelModel::kivCreateOrUpdateInStore(
          *store_, {{"channelId", id}, {"currentUserMembership", membership}});
    });
  }
  void member(const std::string& channelId, const std::string& userId,
              const std::string& membership) {
    write([&] {
      KivChannelUserModel::kivCreateOrUpdateInStore(
          *store_, {{"channelId", channelId}, {"userId", userId}, {"membership", membership}});
    });
  }
  void privileges(const std::string& channelId, const std::string& userId) {
    write([&] {
      KivStoreModel::kivCreateOrUpdateInStore<KivChannelUserPrivilegesModel>(
          *store_, {{"_id", KivChannelUserPrivilegesModel::primaryKeyForUser(userId, channelId)}});
    });
  }
  void write(const std::function<void()>& block) {
    // The transaction's return value tests true when it failed, so a failed planting is reported
    // here and not as a puzzling result later.
    ASSERT_FALSE(kivTransactionWithBlock(*store_, block));
  }
  std::set<std::string> channels() const {
    std::set<std::string> ids;
    StoreResults all = store_->objects<KivChannelModel>();
    for (size_t i = 0; i < all.count(); ++i) ids.insert(all.at<KivChannelModel>(i)->channelId());
    return ids;
  }
  // Counts the rows of all users in the channel, so a leftover row of another member shows up too.
  size_t rowsOf(const std::string& channelId) const {
    return store_->objects<KivChannelUserModel>()
        .where(StorePredicate::equal("channelId", StoreValue(channelId)))
        .count();
  }
  std::string membershipOf(const std::string& channelId, const std::string& userId) const {
    auto row = store_->objectForPrimaryKey<KivChannelUserModel>(
        StoreValue(KivChannelUserModel::primaryKeyForUser(userId, channelId)));
    // The placeholder keeps a missing row apart from a stored membership of "none".
    return row ? row->membership() : "(no row)";
  }

  // `count` messages of a channel, fetched `daysAgo` days ago (none: never fetched).
  void messages(const std::string& channelId, int count, std::optional<int> daysAgo,
                const std::string& userId = "bob",
                KivSyncState syncState = KivSyncState::default_) {
    const auto now = std::chrono::system_clock::now();
    write([&] {
      for (int i = 0; i < count; ++i) {
        json message = {{"messageId", channelId + "-" + userId + std::to_string(i) + "-" +
                                          std::to_string(daysAgo.value_or(-1)) + "-" +
                                          std::to_string(static_cast<int>(syncState))},
                        {"channelId", channelId},
                        {"userId", userId},
                        {"syncState", static_cast<int64_t>(syncState)}};
        if (daysAgo) {
          message["_lastFetchTime"] =
              std::chrono::duration<double>(
                  (now - std::chrono::hours(24) * *daysAgo).time_since_epoch())
                  .count();
        }
        store_->createOrUpdate<KivMessageModel>(message);
      }
    });
  }
  size_t messagesOf(const std::string& channelId) const {
    return store_->objects<KivMessageModel>()
        .where(StorePredicate::equal("channelId", StoreValue(channelId)))
        .count();
  }

  // Members are destroyed in reverse order, so the store is released before the directory that
  // holds its file.
  testing::TempDir dir_;
  std::shared_ptr<Store> store_;
};

// What each channel's stored member rows make of it at the next open: only the current
// user's own row decides, and a channel goes with all its rows.
TEST_F(StoreCleanUpTest, AChannelGoesOnlyWhenTheUsersOwnRowIsNotMember) {
  struct Case {
    const char* channelId;
    std::vector<std::pair<std::string, std::string>> rows;  // user, membership
    bool survives;
  } cases[] = {
      {"ownMember", {{kMe, "member"}}, true},
      {"ownBanned", {{kMe, "banned"}, {"bob", "member"}}, false},
      {"ownLeft", {{kMe, "none"}}, false},
      {"ownUnknown", {{kMe, "moderator"}}, false},
      {"otherBanned", {{kMe, "member"}, {"bob", "banned"}, {"carol", "none"}}, true},
      {"otherBannedNoOwnRow", {{"bob", "banned"}}, true},
      {"noRows", {}, true},
  };
  for (const Case& c : cases) {
    channel(c.channelId);
    for (const auto& [user, membership] : c.rows) member(c.channelId, user, membership);
    messages(c.channelId, 2, 0);
  }
  privileges("ownBanned", kMe);
  privileges("ownBanned", "bob");
  // What the user wrote and the service does not hold stays, whatever its channel's fate.
  messages("ownLeft", 1, 0, kMe, KivSyncState::syncing);
  messages("ownLeft", 1, 0, kMe, KivSyncState::failed);
  open(kMe);
  const std::set<std::string> left = channels();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.channelId);
    EXPECT_EQ(left.count(c.channelId) == 1, c.survives);
    EXPECT_EQ(rowsOf(c.channelId), c.survives ? c.rows.size() : 0u);
    const bool keepsUnsent = std::string(c.channelId) == "ownLeft";
    EXPECT_EQ(messagesOf(c.channelId), c.survives || keepsUnsent ? 2u : 0u);
  }
  // The user's own privileges row goes with the channel; another user's stays.
  EXPECT_FALSE(store_->objectForPrimaryKey<KivChannelUserPrivilegesModel>(
      StoreValue(KivChannelUserPrivilegesModel::primaryKeyForUser(kMe, "ownBanned"))));
  EXPECT_TRUE(store_->objectForPrimaryKey<KivChannelUserPrivilegesModel>(
      StoreValue(KivChannelUserPrivilegesModel::primaryKeyForUser("bob", "ownBanned"))));
}

// Without a registered user nobody's row is the own row: nothing is removed.
TEST_F(StoreCleanUpTest, WithoutAUserNothingIsRemoved) {
  channel("A");
  // This row would cost the channel its place if kMe were passed to open().
  member("A", kMe, "banned");
  open(std::nullopt);
  EXPECT_EQ(channels(), std::set<std::string>{"A"});
  EXPECT_EQ(rowsOf("A"), 1u);
}

// A channel loses all its messages when its most recently fetched one is older than the
// cut-off, and keeps all of them, however old, otherwise. The same with few recent
// messages (read one by one) and with many (each channel looked at).
TEST_F(StoreCleanUpTest, APurgeGoesByEachChannelsNewestFetch) {
  struct Case {
    const char* channelId;
    std::vector<std::pair<int, std::optional<int>>> batches;  // count, fetched days ago
    bool hasRecord;
    size_t kept;
  } cases[] = {
      {"old", {{3, 40}, {2, 400}}, true, 0},
      {"oneRecent", {{1, 1}, {50, 2000}}, true, 51},
      {"neverFetched", {{2, std::nullopt}}, true, 2},
      {"oldAndUnsent", {{2, 40}, {1, std::nullopt}}, true, 1},
      {"oldAndFailed", {{2, 40}}, true, 1},
      {"noChannelRecord", {{2, 400}}, false, 2},
      {"empty", {}, true, 0},
  };
  for (int recentInBusy : {1, 100}) {
    SCOPED_TRACE(recentInBusy);
    write([&] { store_->deleteAllObjects(); });
    for (const Case& c : cases) {
      if (c.hasRecord) channel(c.channelId);
      for (const auto& [count, daysAgo] : c.batches) messages(c.channelId, count, daysAgo);
    }
    messages("oldAndFailed", 1, 40, kMe, KivSyncState::failed);
    channel("busy");
    messages("busy", recentInBusy, 0);
    purgeAllMessagesInChannelsWithLifetimeThreshold(*store_, 31);
    for (const Case& c : cases) {
      SCOPED_TRACE(c.channelId);
      EXPECT_EQ(messagesOf(c.channelId), c.kept);
    }
    EXPECT_EQ(messagesOf("busy"), static_cast<size_t>(recentInBusy));
    EXPECT_EQ(channels().size(), 7u);  // channels themselves stay
  }
}

// The clean-up purges only from 10000 stored messages on, with the band's lifetime.
TEST_F(StoreCleanUpTest, TheOldMessagesGoOnlyFromTheFirstBandOn) {
  channel("bulk");
  channel("yearOld");
  channel("monthOld");
  messages("bulk", 9997, 0);
  messages("yearOld", 1, 400);
  messages("monthOld", 1, 40);
  open(kMe);  // 9999 messages: no band
  EXPECT_EQ(messagesOf("yearOld"), 1u);
  messages("bulk", 1, 0, "carol");
  open(kMe);  // 10000: older than 365 days
  EXPECT_EQ(messagesOf("yearOld"), 0u);
  EXPECT_EQ(messagesOf("monthOld"), 1u);
  EXPECT_EQ(messagesOf("bulk"), 9998u);
}

// Tries both sides of each threshold. For 49999 the search runs from the top, passes 100000 and
// 50000, and stops at 10000, which is index 0.
TEST(StoreCleanUpBands, TheBandIsTheLargestThresholdReached) {
  struct Case {
    int64_t count;
    int64_t band;
  } cases[] = {{0, kNotFound}, {9999, kNotFound}, {10000, 0},  {49999, 0},
               {50000, 1},     {99999, 1},        {100000, 2}, {5000000, 2}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.count);
    EXPECT_EQ(indexOfCountThreshold(c.count, messageCountThreshold()), c.band);
  }
  // Lifetimes pair with thresholds by index: a count of 50000 gives band 1, hence 31 days.
  EXPECT_EQ(lifetimeThresholdInDays(), (std::vector<int64_t>{365, 31, 7}));
}

// The sync's marking: only stored channels in which the user is "member" change.
TEST_F(StoreCleanUpTest, InactiveChannelsMarksOnlyStoredMemberChannels) {
  channel("member");
  member("member", kMe, "member");
  channel("banned", "banned");
  member("banned", kMe, "banned");
  channel("noRow");
  // The list mixes a channel to be marked, one whose membership is already something else, one
  // without a member row and one that is not stored.
  inactiveChannels(*store_, {"member", "banned", "noRow", "notStored"}, kMe);
  auto channelMembership = [&](const char* id) {
    return store_->objectForPrimaryKey<KivChannelModel>(StoreValue(id))->currentUserMembership();
  };
  EXPECT_EQ(channelMembership("member"), "none");
  EXPECT_EQ(membershipOf("member", kMe), "none");
  EXPECT_EQ(channelMembership("banned"), "banned");
  EXPECT_EQ(membershipOf("banned", kMe), "banned");
  // The channel's own membership is what admits it to the marking, so it changes even without a
  // member row.
  EXPECT_EQ(channelMembership("noRow"), "none");
  // Marking an unknown id must not create a channel record for it.
  EXPECT_FALSE(store_->objectForPrimaryKey<KivChannelModel>(StoreValue("notStored")));
  // The next open removes what was marked, where the user's own row says so.
  open(kMe);
  // "member" goes because the marking set its row to "none", and "banned" because its row was
  // never "member". "noRow" stays although its channel record now says "none", as there is no row
  // of the user to judge by.
  EXPECT_EQ(channels(), (std::set<std::string>{"noRow"}));
}

}  // namespace
}  // namespace kiv
