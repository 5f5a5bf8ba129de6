/*
 * Imports channel and member dictionaries into a store on disk and checks what the records hold
 * afterwards, then covers the KivChannel view, the read position rule and the enumeration strings.
 * Records are live: a test keeps the pointer from its first import, imports again under the same
 * id and reads the new values through the old pointer. Writes go through a transaction on the
 * fixture's store, and a table of cases either empties that store after a case or reuses its one
 * row. The enumeration test needs no store and stands outside the fixture.
 */
#include "kiv/channel/model/channel_model.h"

#include <gtest/gtest.h>

#include <limits>

#include "kiv/channel/channel_repository.h"
#include "kiv/channel/model/channel.h"
#include "kiv/channel/model/channel_user_model.h"
#include "kiv/channel/model/channel_user_privileges_model.h"
#include "kiv/live_data/store_transaction.h"
#include "kiv/platform/store/store_test_records.h"
#include "kiv/platform/time/iso8601.h"

namespace kiv {
namespace {

using nlohmann::json;

// Dereferences the parse result unchecked, so it is only for literals that are known to parse.
StoreDate at(const char* text) { return *kivDateFromISO8601String(std::string_view(text)); }

// The stored side of the merge cases uses kT; the other two lie one hour to either side of it.
constexpr const char* kT = "2021-05-01T10:00:00.000Z";
constexpr const char* kEarlier = "2021-05-01T09:00:00.000Z";
constexpr const char* kLater = "2021-05-01T11:00:00.000Z";

// GoogleTest builds a new fixture for each test, so tests share no rows; cases within one test do,
// unless the test deletes them.
class KivChannelModelTest : public ::testing::Test {
 protected:
  // A fatal failure here keeps the test body from running, so tests use store_ without checking
  // it.
  void SetUp() override {
    StoreConfiguration c;
    c.path = dir_.file("store.sqlite");
    c.objectClasses = StoreConfiguration::classes<KivChannelModel, KivChannelUserModel,
                                                  KivChannelUserPrivilegesModel>();
    c.deleteIfMigrationNeeded = true;
    store_ = Store::open(c);
    ASSERT_TRUE(store_);
  }
  // Answers null when the import rejects the dictionary. The record leaves the block through a
  // captured variable, and `error` is passed on so that a test can read the reason.
  std::shared_ptr<KivChannelModel> import(const json& dictionary,
                                          std::optional<Error>* error = nullptr) {
    std::shared_ptr<KivChannelModel> record;
    kivTransactionWithBlock(*store_, [&] {
      record = KivChannelModel::kivCreateOrUpdateInStore(*store_, dictionary, error);
    });
    return record;
  }
  // The member counterpart of import; a rejected row shows only as null, without the reason.
  std::shared_ptr<KivChannelUserModel> importMember(const json& dictionary) {
    std::shared_ptr<KivChannelUserModel> record;
    kivTransactionWithBlock(*store_, [&] {
      record = KivChannelUserModel::kivCreateOrUpdateInStore(*store_, dictionary);
    });
    return record;
  }
  // The store's write answers an error on failure, hence ASSERT_FALSE. A fatal assertion leaves
  // only this helper: the calling test is marked failed but goes on.
  void write(const std::function<void()>& block) { ASSERT_FALSE(store_->write(block)); }

  // Declared before store_, because members are destroyed in reverse order: the fixture lets go of
  // the store before the directory object is destroyed.
  testing::TempDir dir_;
  std::shared_ptr<Store> store_;
};

// A stored channel (updatedAt T, readToSegment 7, lastActivity 10:00) and answers of
// every age: which of their values are taken.
TEST_F(KivChannelModelTest, TheImportMergesByUpdatedAtAndNeverMovesReadPositionOrActivityBack) {
  // An answer loses only when its updatedAt parses and is earlier than 10:00. In the first case 3
  // against 7 leaves 7 and 09:00 against 10:00 leaves 10:00, although the name is taken; the
  // "earlier" case offers 9 and 11:00 and gets neither in. An updatedAt that cannot be read counts
  // as missing, so the answer is merged and the stored date stays.
  struct Case {
    const char* name;
    json updatedAt;  // null: left out
    json readToSegment;
    json lastActivity;
    bool merged;
    int64_t readToSegmentAfter;
    const char* lastActivityAfter;
    const char* updatedAtAfter;
  } cases[] = {
      {"equal, lower position, earlier activity", kT, 3, kEarlier, true, 7, kT, kT},
      {"later, higher position, later activity", kLater, 9, kLater, true, 9, kLater, kLater},
      {"later, no position, no activity", kLater, nullptr, nullptr, true, 7, kT, kLater},
      {"earlier", kEarlier, 9, kLater, false, 7, kT, kT},
      {"no updatedAt", nullptr, 9, kLater, true, 9, kLater, kT},
      {"updatedAt that does not parse", "yesterday", 8, nullptr, true, 8, kT, kT},
      {"updatedAt that is no text", 12345, 8, nullptr, true, 8, kT, kT},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto stored = import({{"channelId", "c"},
                          {"displayName", "Stored"},
                          {"updatedAt", kT},
                          {"readToSegment", 7},
                          {"lastActivity", kT}});
    ASSERT_TRUE(stored);
    // Taken before the second import, since `stored` is live and would show a newer time
    // afterwards.
    const auto fetchedAt = stored->_lastFetchTime();
    json answer = {{"channelId", "c"}, {"displayName", "Answer"}};
    // A null in the table leaves the key out of the answer altogether; sending a JSON null would
    // test the wrong-kind rules instead.
    if (!c.updatedAt.is_null()) answer["updatedAt"] = c.updatedAt;
    if (!c.readToSegment.is_null()) answer["readToSegment"] = c.readToSegment;
    if (!c.lastActivity.is_null()) answer["lastActivity"] = c.lastActivity;

    auto answered = import(answer);
    ASSERT_TRUE(answered);
    // The same store key here and the count of 1 below show that the answer went into the existing
    // row and did not add a second one.
    EXPECT_EQ(answered->storeKey(), stored->storeKey());
    // displayName has no merge rule of its own in this table, so it tells whether the answer as a
    // whole was taken.
    EXPECT_EQ(stored->displayName(), c.merged ? "Answer" : "Stored");
    EXPECT_EQ(stored->readToSegment(), c.readToSegmentAfter);
    EXPECT_EQ(stored->lastActivity(), at(c.lastActivityAfter));
    EXPECT_EQ(stored->updatedAt(), at(c.updatedAtAfter));
    // An older answer must not even refresh the fetch time. Merged cases make no claim about it.
    if (!c.merged) {
      EXPECT_EQ(stored->_lastFetchTime(), fetchedAt);
    }
    EXPECT_EQ(store_->count<KivChannelModel>(), 1u);
    // Without this the next case would start from the row left behind: after a "later" case it
    // holds 11:00, and the import meant to set up 10:00 would be ignored as older.
    write([&] { store_->deleteAllObjects(); });
  }
}

// Where one side has no date, the other side's is taken.
TEST_F(KivChannelModelTest, AStoredChannelWithoutDatesTakesTheAnswers) {
  auto stored = import({{"channelId", "c"}, {"displayName", "Stored"}});
  ASSERT_TRUE(stored);
  EXPECT_FALSE(stored->updatedAt());
  EXPECT_FALSE(stored->lastActivity());
  import({{"channelId", "c"}, {"displayName", "Answer"}, {"updatedAt", kT}, {
            "lastActivity",
            kT
          }});
  // `stored` came from the first import and is read again here. With no stored updatedAt there is
  // nothing to be older than, so the answer is merged and both of its dates are taken.
  EXPECT_EQ(stored->displayName(), "Answer");
  EXPECT_EQ(stored->updatedAt(), at(kT));
  EXPECT_EQ(stored->lastActivity(), at(kT));
}

// One value of the wrong kind is skipped alone; the answer's other values are taken.
TEST_F(KivChannelModelTest, AValueOfTheWrongKindIsSkippedForItsPropertyAlone) {
  // A brace list of plain values becomes a JSON array, so {"a", 1} is an array spoilt by its
  // number and {1, 2} is metadata that is no dictionary. 2.5 is a number but no integer, and 1e30
  // is whole but far beyond int64.
  struct Case {
    const char* key;
    json value;
  } cases[] = {
      {"tags", "a##b"},
      {"tags", {"a", 1}},
      {"tags", nullptr},
      {"updatedAt", 1620000000},
      {"lastActivity", true},
      {"lastActivity", nullptr},
      {"memberCount", nullptr},
      {"memberCount", 2.5},
      {"messageCount", "3"},
      {"readToSegment", 1e30},
      {"isMuted", "yes"},
      {"isDistinct", nullptr},
      {"displayName", 3},
      {"metadata", {1, 2}},
      {"metadata", "text"},
      {"type", json::object()},
      {"currentUserMembership", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.key) + " = " + c.value.dump());
    // The properties start with values that differ from 0, false or empty, so a value that was
    // wrongly reset shows up as clearly as one that was wrongly taken.
    const json original = {{"channelId", "c"},
                           {"displayName", "Stored"},
                           {"type", "standard"},
                           {"tags", {"t"}},
                           {"metadata", {{"k", 1}}},
                           {"memberCount", 4},
                           {"messageCount", 5},
                           {"readToSegment", 2},
                           {"isMuted", true},
                           {"isDistinct", true},
                           {"updatedAt", kT},
                           {"lastActivity", kT},
                           {"currentUserMembership", "member"}};
    auto stored = import(original);
    ASSERT_TRUE(stored);
    // Has no updatedAt of its own, so the merge is not refused by age. The name and the count 6
    // are the good values that must get in beside the bad one.
    json answer = {{"channelId", "c"}, {"displayName", "Answer"}, {"memberCount", 6}};
    if (std::string(c.key) == "displayName" || std::string(c.key) == "memberCount")
      answer.erase(c.key);
    answer[c.key] = c.value;
    std::optional<Error> error;
    ASSERT_TRUE(import(answer, &error)) << (error ? error->userInfo.dump() : "");
    // When the bad value belongs to displayName or memberCount, that property keeps "Stored" or 4
    // while the other one still changes.
    EXPECT_EQ(stored->displayName(), std::string(c.key) == "displayName" ? "Stored" : "Answer");
    EXPECT_EQ(stored->memberCount(), std::string(c.key) == "memberCount" ? 4 : 6);
    EXPECT_EQ(stored->tags(), "t");
    EXPECT_EQ(stored->metadataValue(), (json{{"k", 1}}));
    EXPECT_EQ(stored->type(), "standard");
    EXPECT_EQ(stored->messageCount(), 5);
    EXPECT_EQ(stored->readToSegment(), 2);
    EXPECT_TRUE(stored->isMuted());
    EXPECT_TRUE(stored->isDistinct());
    EXPECT_EQ(stored->updatedAt(), at(kT));
    EXPECT_EQ(stored->lastActivity(), at(kT));
    EXPECT_EQ(stored->currentUserMembership(), "member");
    write([&] { store_->deleteAllObjects(); });
  }
  // The loop has emptied the store, so the count of 0 at the end proves that neither rejected
  // dictionary left a row.
  std::optional<Error> error;
  EXPECT_FALSE(import({{"displayName", "no id"}}, &error));
  ASSERT_TRUE(error);
  EXPECT_EQ(error->code, static_cast<int64_t>(StoreErrorCode::missingPrimaryKey));
  // A numeric id is not turned into text; it counts as no id.
  EXPECT_FALSE(import({{"channelId", 7}}));
  EXPECT_EQ(store_->count<KivChannelModel>(), 0u);
}

// The tag string: sorted by bytes, joined with "##", empty entries and duplicates kept;
// and how the view reads it back.
TEST_F(KivChannelModelTest, TagsAreStoredAsOneSortedStringAndReadBackByTheView) {
  // `stored` is the string in the record, `viewed` the list that KivChannel makes of it. The two
  // can differ from what was sent: the single tag "x##y" is stored unchanged and comes back as "x"
  // and "y".
  struct Case {
    json tags;
    const char* stored;
    std::vector<std::string> viewed;
  } cases[] = {
      {{"b", "a", ""}, "##a##b", {"", "a", "b"}},
      {json::array(), "", {}},
      {{"b", "B", "a", "b"}, "B##a##b##b", {"B", "a", "b", "b"}},
      {{"x##y"}, "x##y", {"x", "y"}},
      {{"", ""}, "##", {"", ""}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.tags.dump());
    // The row of the previous case is reused. These answers carry no updatedAt, so each is merged
    // and its tag list replaces the last one.
    auto stored = import({{"channelId", "c"}, {"tags", c.tags}});
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->tags(), c.stored);
    EXPECT_EQ(KivChannel(stored, nullptr).tags(), c.viewed);
  }
  // The bare conversion turns "" into one empty piece, whereas the view above answers an empty
  // list for the same string.
  EXPECT_EQ(KivChannelModel::convertStringTagsToArray(std::string()), std::vector<std::string>{""});
  EXPECT_FALSE(KivChannelModel::convertStringTagsToArray(std::nullopt));
  // Separators are matched from the left: the first two # of "a###b" split it and the third stays
  // with "b".
  EXPECT_EQ(KivChannelModel::convertStringTagsToArray(std::string("a###b")),
            (std::vector<std::string>{"a", "#b"}));
  // A channel that never had tags gives no list at all, which the view keeps apart from an empty
  // list.
  auto untagged = import({{"channelId", "u"}});
  EXPECT_FALSE(KivChannel(untagged, nullptr).tags());
}

// Ids that joined directly would give one key get two: their rows do not overwrite
// each other.
TEST_F(KivChannelModelTest, MemberKeysOfDifferentPairsNeverCollide) {
  // In the last pair an id itself looks like a length prefix: the keys are "0:2:ab" and "4:2:ab",
  // so the leading length still tells them apart.
  const std::pair<const char*, const char*> collidingWhenJoined[][2] = {
      {{"c", "ab"}, {"bc", "a"}},  // (user, channel)
      {{"1", "c"}, {"", "c1"}},
      {{"", "ab"}, {"b", "a"}},
      {{"2:ab", ""}, {"", "2:ab"}},
  };
  for (const auto& pair : collidingWhenJoined) {
    const auto& [first, second] = pair;
    SCOPED_TRACE(std::string(first.second) + "/" + first.first);
    // Checks the table itself: a pair whose plain concatenations differ would prove nothing about
    // the key.
    EXPECT_EQ(std::string(first.second) + first.first, std::string(second.second) + second.first);
    EXPECT_NE(KivChannelUserModel::primaryKeyForUser(first.first, first.second),
              KivChannelUserModel::primaryKeyForUser(second.first, second.second));
    // The privileges row shares the member row's key. They are records of different classes, so
    // neither replaces the other.
    EXPECT_EQ(KivChannelUserPrivilegesModel::primaryKeyForUser(first.first, first.second),
              KivChannelUserModel::primaryKeyForUser(first.first, first.second));
    // An empty id is no id: such a member is never stored.
    if (!*first.first || !*first.second || !*second.first || !*second.second) continue;
    auto a =
        importMember({{"userId", first.first}, {"channelId", first.second}, {"isMuted", true}});
    auto b = importMember({{"userId", second.first}, {"channelId", second.second}});
    ASSERT_TRUE(a && b);
    EXPECT_NE(a->storeKey(), b->storeKey());
    EXPECT_TRUE(a->isMuted());
    // Had both imports met in one row, the second would have changed the user id from "c" to "bc".
    EXPECT_EQ(a->userId(), first.first);
    write([&] { store_->deleteAllObjects(); });
  }
}

// Of the second import, 3 loses to the stored 5, "banned" is taken and the roles text is skipped,
// so the list stays; the third import raises the position to 8. A missing or numeric id is
// rejected, and the final count of 1 shows that these added no row.
TEST_F(KivChannelModelTest, TheMemberImportKeepsTheHigherReadPosition) {
  auto member = importMember({{"userId", "u"},
                              {"channelId", "c"},
                              {"readToSegment", 5},
                              {"membership", "member"},
                              {"roles", {"mod"}}});
  ASSERT_TRUE(member);
  importMember({{"userId", "u"},
                {"channelId", "c"},
                {"readToSegment", 3},
                {"membership", "banned"},
                {"roles", "not a list"}});
  EXPECT_EQ(member->readToSegment(), 5);
  EXPECT_EQ(member->membership(), "banned");
  EXPECT_EQ(member->roles(), StoreStringList{"mod"});
  importMember({{"userId", "u"}, {"channelId", "c"}, {"readToSegment", 8}});
  EXPECT_EQ(member->readToSegment(), 8);
  EXPECT_FALSE(importMember({{"userId", "u"}}));
  EXPECT_FALSE(importMember({{"userId", 1}, {"channelId", "c"}}));
  EXPECT_EQ(store_->count<KivChannelUserModel>(), 1u);
}

// The read position rule, compared unsigned: it never goes back and always writes over 0.
TEST_F(KivChannelModelTest, TheReadPositionRuleMovesForwardOnly) {
  // The stored number is signed but compared as unsigned. A stored -1 is therefore the highest
  // position there is and 9 does not replace it, while the largest uint64 beats 7 and is stored as
  // -1.
  struct Case {
    int64_t stored;
    uint64_t segment;
    int64_t after;
  } cases[] = {
      {5, 3, 5},
      {5, 8, 8},
      {0, 0, 0},
      {0, 4, 4},
      {5, 5, 5},
      {-1, 9, -1},
      {7, std::numeric_limits<uint64_t>::max(), -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.stored) + " with " + std::to_string(c.segment));
    auto member = importMember({{"userId", "u"}, {"channelId", "c"}});
    auto channel = import({{"channelId", "c"}});
    // The setters plant the same start value in both rows without going through the import's own
    // merge rule; the rule under test then runs in the same write.
    write([&] {
      member->setReadToSegment(c.stored);
      channel->setReadToSegment(c.stored);
      KivChannelRepository::updateReadToSegmentIfNecessaryForChannelUserModelInTransaction(
          member, channel, c.segment);
    });
    EXPECT_EQ(member->readToSegment(), c.after);
    EXPECT_EQ(channel->readToSegment(), c.after);
    write([&] {
      // Having neither row must be tolerated, whatever the segment.
      KivChannelRepository::updateReadToSegmentIfNecessaryForChannelUserModelInTransaction(
          nullptr, nullptr, c.segment);
      store_->deleteAllObjects();
    });
  }
}

// Follows one view through an import and a deletion. It is never rebuilt, so each changed answer
// shows that it reads the record at the time of the call.
TEST_F(KivChannelModelTest, TheViewReadsTheRecordAndNothingOnceItIsDeleted) {
  auto record = import({{"channelId", "c"},
                        {"type", "Standard"},
                        {"displayName", "Name"},
                        {"metadata", {{"k", {1, nullptr}}}},
                        {"tags", {"t"}},
                        {"lastActivity", kT},
                        {"messageCount", 10},
                        {"readToSegment", 12},
                        {"memberCount", 3},
                        {"currentUserMembership", "moderator"}});
  ASSERT_TRUE(record);
  KivChannel view(record, nullptr);
  EXPECT_EQ(view.channelType(), KivChannelType::byTypes);  // the case differs
  // 10 messages with a read position of 12 would give -2, which is shown as 0. After the second
  // import it is 14 - 12 = 2.
  EXPECT_EQ(view.unreadCount(), 0);
  EXPECT_EQ(view.metadata(), (json{{"k", {1, nullptr}}}));
  // "moderator" is none of the known membership strings and reads as none.
  EXPECT_EQ(view.currentUserMembership(), KivChannelMembershipType::none);
  import({{"channelId", "c"}, {"type", "conversation"}, {"messageCount", 14}, {
            "currentUserMembership",
            "banned"
          }});
  EXPECT_EQ(view.channelType(), KivChannelType::conversation);
  EXPECT_EQ(view.unreadCount(), 2);
  EXPECT_EQ(view.currentUserMembership(), KivChannelMembershipType::banned);
  // A second view from a separate lookup of the same channel: equality and hash must agree, so
  // that views can serve as keys.
  KivChannel same(store_->objectForPrimaryKey<KivChannelModel>(StoreValue("c")), nullptr);
  EXPECT_EQ(view, same);
  EXPECT_EQ(view.hash(), same.hash());

  // From here on the view has no record: optional values are empty, counts are 0 and the
  // enumerations fall back to byTypes and none.
  write([&] { store_->deleteObject(*record); });
  EXPECT_FALSE(view.model());
  EXPECT_FALSE(view.channelId());
  EXPECT_FALSE(view.displayName());
  EXPECT_FALSE(view.metadata());
  EXPECT_FALSE(view.tags());
  EXPECT_FALSE(view.lastActivity());
  EXPECT_EQ(view.channelType(), KivChannelType::byTypes);
  EXPECT_EQ(view.currentUserMembership(), KivChannelMembershipType::none);
  EXPECT_EQ(view.unreadCount(), 0);
  EXPECT_EQ(view.memberCount(), 0);
  // After the deletion two views of the same former channel are no longer equal, though a view
  // still equals itself.
  EXPECT_FALSE(view == same);
  EXPECT_TRUE(view == view);
}

// kMax - kMin and kMax - (-1) both exceed int64 and are capped at kMax; kMin - kMax is negative
// and becomes 0. The last case is a plain 5 - 2 = 3.
TEST_F(KivChannelModelTest, UnreadCountsOfExtremeStoredNumbersDoNotOverflow) {
  constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
  constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
  struct Case {
    int64_t messageCount, readToSegment, unread;
  } cases[] = {{kMax, kMin, kMax}, {kMin, kMax, 0}, {kMax, -1, kMax}, {5, 2, 3}};
  for (const Case& c : cases) {
    auto record = import({{"channelId", "c"}, {"readToSegment", 0}});
    // The numbers are set directly because the row is reused and an import never lowers the read
    // position: it could not get from kMax in the second case to -1 in the third.
    write([&] {
      record->setMessageCount(c.messageCount);
      record->setReadToSegment(c.readToSegment);
    });
    EXPECT_EQ(KivChannel(record, nullptr).unreadCount(), c.unread);
  }
}

// Each table ends with a number that has no enumerator. The cast is well defined because the
// enumerations have a fixed underlying type, and it pins the fallback string: "private" for types,
// "all" for filters, "none" for memberships.
TEST(KivChannelEnumerationTest, WireStringsAndMappings) {
  const std::pair<KivChannelType, const char*> types[] = {
      {KivChannelType::standard, "standard"},   {KivChannelType::private_, "private"},
      {KivChannelType::broadcast, "broadcast"}, {KivChannelType::conversation, "conversation"},
      {KivChannelType::byTypes, "bytypes"},     {static_cast<KivChannelType>(7), "private"},
  };
  for (const auto& [type, wire] : types) EXPECT_EQ(KivChannel::valueForChannelType(type), wire);
  const std::pair<KivChannelQueryFilter, const char*> filters[] = {
      {KivChannelQueryFilter::all, "all"},
      {KivChannelQueryFilter::member, "member"},
      {KivChannelQueryFilter::notMember, "notMember"},
      {static_cast<KivChannelQueryFilter>(-1), "all"},
  };
  for (const auto& [filter, wire] : filters) {
    EXPECT_EQ(KivChannel::valueForChannelQueryFilter(filter), wire);
  }
  const std::pair<KivChannelMembershipType, const char*> memberships[] = {
      {KivChannelMembershipType::none, "none"},
      {KivChannelMembershipType::member, "member"},
      {KivChannelMembershipType::banned, "banned"},
      {static_cast<KivChannelMembershipType>(9), "none"},
  };
  for (const auto& [membership, wire] : memberships) {
    EXPECT_EQ(KivChannelUserModel::stringForMembershipType(membership), wire);
  }
  // A create type of 2 is sent as "private" but maps to standard.
  const auto two = static_cast<KivChannelCreateType>(2);
  EXPECT_EQ(KivChannel::valueForChannelCreateType(KivChannelCreateType::standard), "standard");
  EXPECT_EQ(KivChannel::valueForChannelCreateType(two), "private");
  EXPECT_EQ(KivChannel::channelTypeForCreateType(two), KivChannelType::standard);
  EXPECT_EQ(KivChannel::channelTypeForCreateType(KivChannelCreateType::private_),
            KivChannelType::private_);
}

}  // namespace
}  // namespace kiv
