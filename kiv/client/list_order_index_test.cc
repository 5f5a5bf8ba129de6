// Every live list of the data store reads its order from an index: SQLite's plan for the
// query each list builds scans or searches an index and sorts nothing. A list that
// sorted would cost the whole table at each opening and each full refresh.

#include <gtest/gtest.h>

#include <memory>

#include "kiv/channel/transactions/channel_query_transaction.h"
#include "kiv/channel/transactions/channel_search_transactions.h"
#include "kiv/channel/transactions/channel_user_query_transaction.h"
#include "kiv/client/client.h"
#include "kiv/client/store_clean_up.h"
#include "kiv/feed/transactions/reaction_query_transaction.h"
#include "kiv/feed/transactions/user_feed_query_transaction.h"
#include "kiv/message/transactions/message_query_transaction.h"
#include "kiv/message/transactions/message_reaction_query_transaction.h"
#include "kiv/platform/store/internal/results_state.h"
#include "kiv/platform/store/store_test_records.h"
#include "kiv/user/transactions/users_query_transaction.h"

namespace kiv {
namespace {

// Opens the store with the client's own list of data store classes, so the plans are made against
// the indexes those classes declare and not against a schema made up for the test.
std::shared_ptr<Store> openDataStore(testing::TempDir& dir) {
  StoreConfiguration c;
  c.path = dir.file("data.sqlite");
  c.objectClasses = KivClient::dataStoreClasses();
  return Store::open(c);
}

TEST(ListOrderIndexTest, EveryListOfTheDataStoreReadsItsOrderFromAnIndex) {
  // Declared before the store, so the store's pointer is released before the directory object is
  // destroyed.
  testing::TempDir dir;
  auto store = openDataStore(dir);
  ASSERT_TRUE(store);

  // Fixes the channel to "c" and leaves open what changes the query. The parent takes two
  // arguments because a missing parentId has two meanings: with byParent false the parent plays no
  // part, with byParent true it selects the top-level messages.
  auto messages = [](std::vector<std::string> including, std::vector<std::string> excluding,
                     bool byParent, std::optional<std::string> parentId, bool reverse) {
    return std::make_shared<KivMessageQueryTransaction>(
        "c", std::move(including), std::move(excluding), byParent, std::move(parentId), reverse);
  };
  using Transaction = std::shared_ptr<KivCollectionTransactionProtocol>;
  // The variants of one list differ in filter, tags, sort or direction, since each can lead SQLite
  // to another plan. The test adds no records: the plan comes from the schema and the query, not
  // from reading rows.
  const std::vector<std::pair<std::string, Transaction>> lists = {
      {"messages, oldest first", messages({}, {}, false, {}, false)},
      {"messages, newest first", messages({}, {}, false, {}, true)},
      {"messages with tags, newest first", messages({"a"}, {"b"}, false, {}, true)},
      {"a thread's replies", messages({}, {}, true, "p", false)},
      {"top-level messages, newest first", messages({}, {}, true, {}, true)},
      {"member channels", std::make_shared<KivChannelQueryTransaction>(
                              std::set<std::string>{"standard"}, KivChannelQueryFilter::member,
                              std::vector<std::string>{}, std::vector<std::string>{})},
      {"channels, all, with tags", std::make_shared<KivChannelQueryTransaction>(
                                       KivChannelQueryFilter::all, std::vector<std::string>{"a"},
                                       std::vector<std::string>{"b"})},
      {"channel search", std::make_shared<KivChannelSearchTransaction>(std::string("name"))},
      {"members", std::make_shared<KivChannelUserQueryTransaction>(
                      "c", KivChannelMembershipFilter::all, std::string("me"))},
      {"muted members", std::make_shared<KivChannelUserQueryTransaction>(
                            "c", KivChannelMembershipFilter::muted, std::string("me"))},
      {"users by display name",
       std::make_shared<KivUsersQueryTransaction>(std::nullopt, KivUserSortType::displayName)},
      {"users first created, with a keyword",
       std::make_shared<KivUsersQueryTransaction>("ann", KivUserSortType::firstCreated)},
      {"users last created",
       std::make_shared<KivUsersQueryTransaction>(std::nullopt, KivUserSortType::lastCreated)},
      {"feed, last created first",
       std::make_shared<KivUserFeedQueryTransaction>("u", KivFeedSortType::lastCreated)},
      {"feed, first created first",
       std::make_shared<KivUserFeedQueryTransaction>("u", KivFeedSortType::firstCreated)},
      {"a message's reactions", std::make_shared<KivMessageReactionQueryTransaction>("m")},
      {"a post's reactions", std::make_shared<KivReactionQueryTransaction>(
                                 "p", KivReactionReferenceType::post, std::nullopt)},
  };
  for (const auto& [name, transaction] : lists) {
    // The query comes from the transaction itself, so a change to a list's filter or sort is
    // checked here without touching the test.
    const std::string plan = store_internal::queryPlanOf(transaction->queryFromStore(*store));
    // An empty plan contains no "TEMP B-TREE" and would pass that check without proving anything,
    // so the test stops here.
    ASSERT_FALSE(plan.empty()) << name;
    // The spaces let both "USING INDEX x" and "USING COVERING INDEX x" match. A scan along an
    // index is accepted too, as it still delivers rows in index order.
    EXPECT_NE(plan.find(" INDEX "), std::string::npos) << name << ": " << plan;
    // SQLite reports "USE TEMP B-TREE FOR ORDER BY" when it has to sort the rows itself. An index
    // used only for filtering passes the check above and still sorts, so both checks are needed.
    EXPECT_EQ(plan.find("TEMP B-TREE"), std::string::npos) << name << ": " << plan;
  }
}

// Every opening of the data store looks for echoes a restart left unsent: a look along an
// index, not a pass over every message.
TEST(ListOrderIndexTest, TheOpeningsLookForUnsentEchoesSearchesAnIndex) {
  testing::TempDir dir;
  auto store = openDataStore(dir);
  ASSERT_TRUE(store);
  // syncingEchoes is the same query that failUnsentEchoes runs, so the plan examined is the one
  // used there.
  const std::string plan = store_internal::queryPlanOf(syncingEchoes(*store));
  // Stricter than the lists' test: SCAN visits every entry even when it follows an index, while
  // SEARCH goes straight to the matching ones.
  EXPECT_NE(plan.find("SEARCH"), std::string::npos) << plan;
  // SEARCH alone could also mean a look-up by integer primary key, so the index is asked for
  // separately.
  EXPECT_NE(plan.find("INDEX"), std::string::npos) << plan;
}

}  // namespace
}  // namespace kiv
