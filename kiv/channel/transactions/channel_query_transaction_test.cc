/*
 * Checks the channel list from its three sides: which stored rows the local query gives and in
 * what order, which parameters each page request carries, and what a page's answer leaves in the
 * store. The store tests share a fixture that opens a store on a temporary file, fill it through
 * the model's own import and compare channel ids in order. The request test needs no store, since
 * the parameters depend only on the transaction's filters and paging tokens. Both tables run one
 * transaction per case and name the case in the failure trace.
 */
#include "kiv/channel/transactions/channel_query_transaction.h"

#include <gtest/gtest.h>

#include "kiv/channel/model/channel_model.h"
#include "kiv/channel/model/channel_user_model.h"
#include "kiv/live_data/store_transaction.h"
#include "kiv/network/coordinator/network_request.h"
#include "kiv/platform/store/store_test_records.h"

namespace kiv {
namespace {

using nlohmann::json;
using Ids = std::vector<std::string>;

// Gives each test its own store file in a temporary directory, holding channel rows and member
// rows. Both classes are needed, because importing a page writes to both.
class KivChannelQueryTransactionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    StoreConfiguration c;
    c.path = dir_.file("store.sqlite");
    c.objectClasses = StoreConfiguration::classes<KivChannelModel, KivChannelUserModel>();
    c.deleteIfMigrationNeeded = true;
    store_ = Store::open(c);
    // A fatal failure in SetUp keeps the test body from running, so the tests can use store_
    // without checking it.
    ASSERT_TRUE(store_);
  }
  // Writes all the rows in one write. A row that is already stored is updated by its channel id,
  // so a test can pass just the fields it wants to change.
  void store(const std::vector<json>& channels) {
    kivTransactionWithBlock(*store_, [&] {
      for (const auto& c : channels) KivChannelModel::kivCreateOrUpdateInStore(*store_, c);
    });
  }
  // Reads the rows at the moment of the call, so calling it twice on the same results shows
  // whether they have followed a change in the store.
  static Ids ids(const StoreResults& results) {
    Ids out;
    for (size_t i = 0; i < results.count(); ++i) {
      out.push_back(results.at<KivChannelModel>(i)->channelId());
    }
    return out;
  }
  std::shared_ptr<KivChannelModel> stored(const std::string& id) {
    return store_->objectForPrimaryKey<KivChannelModel>(StoreValue(id));
  }

  testing::TempDir dir_;
  std::shared_ptr<Store> store_;
};

// Builds the JSON of one channel. Null tags or a null lastActivity leave the key out, which is a
// different case from an empty tag array; the table below stores one channel of each kind.
json channel(const char* id, const char* type, const char* membership, json tags,
             const char* lastActivity) {
  json c = {{"channelId", id}, {"type", type}, {"currentUserMembership", membership}};
  if (!tags.is_null()) c["tags"] = std::move(tags);
  if (lastActivity) c["lastActivity"] = lastActivity;
  return c;
}

// One table of stored channels; each list's filters give the expected rows, newest
// activity first (a channel without activity last).
TEST_F(KivChannelQueryTransactionTest, TheLocalResultFiltersByTypeMembershipAndTagsNewestFirst) {
  // The rows are stored out of activity order, so that a missing sort would show. They also vary
  // what the conditions must cope with: a type in capitals, a tag that contains another ("ab" and
  // "a"), no tags, an empty tag list, tags made of wildcard characters, and one channel without
  // activity.
  store({
      channel("std-member-a", "standard", "member", {"a"}, "2021-01-05T00:00:00.000Z"),
      channel("std-none-ab", "standard", "none", {"ab", "x"}, "2021-01-04T00:00:00.000Z"),
      channel("std-banned-untagged", "standard", "banned", nullptr, "2021-01-07T00:00:00.000Z"),
      channel("priv-member-y", "PRIVATE", "member", {"y"}, "2021-01-03T00:00:00.000Z"),
      channel("conv-member", "conversation", "member", json::array(), "2021-01-06T00:00:00.000Z"),
      channel("brd-none-pct", "broadcast", "none", {"50%_off", "it's", "*?"}, nullptr),
      channel("std-member-b", "standard", "member", {"b"}, "2021-01-02T00:00:00.000Z"),
  });
  // The expected ids are in list order, so each case checks the sorting as well as the filtering.
  // In the last case "priv-member-y" passes the type, membership and including-tag groups but is
  // dropped by the excluded "y", while "std-none-ab" fails on membership alone.
  struct Case {
    const char* name;
    std::set<std::string> types;
    KivChannelQueryFilter filter;
    std::vector<std::string> including, excluding;
    Ids expected;
  } cases[] = {
      {"standard, all",
       {"standard"},
       KivChannelQueryFilter::all,
       {},
       {},
       {"std-banned-untagged", "std-member-a", "std-none-ab", "std-member-b"}},
      {"standard members",
       {"standard"},
       KivChannelQueryFilter::member,
       {},
       {},
       {"std-member-a", "std-member-b"}},
      {"standard, not members (banned and none)",
       {"standard"},
       KivChannelQueryFilter::notMember,
       {},
       {},
       {"std-banned-untagged", "std-none-ab"}},
      {"unknown filter is all",
       {"standard"},
       static_cast<KivChannelQueryFilter>(9),
       {},
       {},
       {"std-banned-untagged", "std-member-a", "std-none-ab", "std-member-b"}},
      {"no types: every type",
       {},
       KivChannelQueryFilter::member,
       {},
       {},
       {"conv-member", "std-member-a", "priv-member-y", "std-member-b"}},
      {"type in any case", {"private"}, KivChannelQueryFilter::all, {}, {}, {"priv-member-y"}},
      {"two types",
       {"broadcast", "conversation"},
       KivChannelQueryFilter::all,
       {},
       {},
       {"conv-member", "brd-none-pct"}},
      {"including a tag matches it as a substring",
       {"standard"},
       KivChannelQueryFilter::all,
       {"a"},
       {},
       {"std-member-a", "std-none-ab"}},
      {"including two tags: either",
       {},
       KivChannelQueryFilter::all,
       {"b", "y"},
       {},
       {"std-none-ab", "priv-member-y", "std-member-b"}},
      {"excluding keeps untagged channels",
       {"standard"},
       KivChannelQueryFilter::all,
       {},
       {"x", "b"},
       {"std-banned-untagged", "std-member-a"}},
      {"excluding everything tagged 'a' or 'y'",
       {},
       KivChannelQueryFilter::all,
       {},
       {"A", "y"},
       {"std-banned-untagged", "conv-member", "std-member-b", "brd-none-pct"}},
      {"'%' and '_' are literal", {}, KivChannelQueryFilter::all, {"0%_o"}, {}, {"brd-none-pct"}},
      {"'_' is no wildcard", {}, KivChannelQueryFilter::all, {"50_"}, {}, {}},
      {"'*' and '?' are literal", {}, KivChannelQueryFilter::all, {"*?"}, {}, {"brd-none-pct"}},
      {"'?' is no wildcard", {}, KivChannelQueryFilter::all, {"it?s"}, {}, {}},
      {"a quote", {}, KivChannelQueryFilter::all, {"it's"}, {}, {"brd-none-pct"}},
      {"the separator matches across tags",
       {},
       KivChannelQueryFilter::all,
       {"ab##x"},
       {},
       {"std-none-ab"}},
      {"all conditions",
       {"standard", "private"},
       KivChannelQueryFilter::member,
       {"a", "b", "y"},
       {"y"},
       {"std-member-a", "std-member-b"}},
  };
  // The query runs on the stored rows alone; no page is requested or processed here.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    KivChannelQueryTransaction transaction(c.types, c.filter, c.including, c.excluding);
    EXPECT_EQ(ids(transaction.queryFromStore(*store_)), c.expected);
  }
}

TEST_F(KivChannelQueryTransactionTest, TheLocalResultFollowsNewActivity) {
  store({channel("old", "standard", "member", nullptr, "2021-01-01T00:00:00.000Z"),
         channel("new", "standard", "member", nullptr, "2021-01-02T00:00:00.000Z")});
  KivChannelQueryTransaction transaction(KivChannelQueryFilter::member, {}, {});
  // The results are fetched once and kept, because the test is about the same object reordering
  // itself without a new query.
  StoreResults results = transaction.queryFromStore(*store_);
  EXPECT_EQ(ids(results), (Ids{"new", "old"}));
  // Only the activity is given, moving "old" from January 1 to January 3 and so past "new" at
  // January 2. It must keep its stored "standard" type and "member" membership, or it would drop
  // out of the list.
  store({{{"channelId", "old"}, {"lastActivity", "2021-01-03T00:00:00.000Z"}}});
  EXPECT_EQ(ids(results), (Ids{"old", "new"}));
}

// Compares whole parameter objects, so a key that should be absent, such as "tags" for an empty
// list, fails the case just as a wrong value does. The types come out in the set's order:
// {"standard", "broadcast"} is sent as ["broadcast", "standard"]. The out-of-range filter -3 is
// sent as "all".
TEST(KivChannelQueryRequestTest, PagesAskForTheListsConditions) {
  struct Case {
    const char* name;
    std::set<std::string> types;
    KivChannelQueryFilter filter;
    std::vector<std::string> including, excluding;
    KivPageType page;
    json expected;
  } cases[] = {
      {"first page, tags sorted",
       {"private"},
       KivChannelQueryFilter::member,
       {"b", "a"},
       {},
       KivPageType::first,
       {{"tags", {"a", "b"}},
        {"filter", "member"},
        {"types", {"private"}},
        {"options", {{"last", 20}}}}},
      {"no types asks for standard",
       {},
       KivChannelQueryFilter::all,
       {},
       {"z", "y"},
       KivPageType::first,
       {{"excludeTags", {"y", "z"}},
        {"filter", "all"},
        {"types", {"standard"}},
        {"options", {{"last", 20}}}}},
      {"next page before any answer",
       {"standard", "broadcast"},
       KivChannelQueryFilter::notMember,
       {},
       {},
       KivPageType::next,
       {{"filter", "notMember"},
        {"types", {"broadcast", "standard"}},
        {"options", {{"token", ""}}}}},
      {"previous page",
       {"standard"},
       static_cast<KivChannelQueryFilter>(-3),
       {},
       {},
       KivPageType::previous,
       {{"filter", "all"}, {"types", {"standard"}}, {"options", {{"token", ""}}}}},
      {"another page type has no options",
       {"standard"},
       KivChannelQueryFilter::all,
       {},
       {},
       static_cast<KivPageType>(5),
       {{"filter", "all"}, {"types", {"standard"}}}},
  };
  // No answer is processed before the request, so no token is held and the next and previous pages
  // send an empty one.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    KivChannelQueryTransaction transaction(c.types, c.filter, c.including, c.excluding);
    auto request = transaction.requestForPageType(c.page);
    ASSERT_TRUE(request);
    EXPECT_EQ(request->endpoint(), "channel.query");
    EXPECT_EQ(request->params(), c.expected);
  }
  // The constructor without types must fill in the standard type itself, for the local condition
  // as well as for the request.
  KivChannelQueryTransaction standard(KivChannelQueryFilter::all, {}, {});
  EXPECT_EQ(standard.types(), std::set<std::string>{"standard"});
}

// A page replaces stale stored values, takes the member item's membership and read
// position, keeps what the member item lacks, and skips items without a channel.
TEST_F(KivChannelQueryTransactionTest, APageImportsItsChannelsWithTheirMemberItems) {
  // The stored read position 4 and membership "member" differ from what the page brings, so the
  // checks can tell a kept value from a replaced one.
  store({{{"channelId", "stale"},
          {"displayName", "Old name"},
          {"readToSegment", 4},
          {"currentUserMembership", "member"},
          {"updatedAt", "2021-01-01T00:00:00.000Z"}}});
  KivChannelQueryTransaction transaction(KivChannelQueryFilter::all, {}, {});
  // The page mixes whole items with broken ones: a member item without a channel, a plain string,
  // and a channel without a member item. The bad items come before the last good one, so the test
  // also shows that skipping one does not end the import.
  const json page = {
      {"results",
       {{{"channel",
          {{"channelId", "stale"},
           {"displayName", "New name"},
           {"readToSegment", 9},
           {"updatedAt", "2021-02-01T00:00:00.000Z"}}},
         {"channelUser", {{"channelId", "stale"}, {"userId", "me"}, {"membership", "none"}}}},
        {{"channel", {{"channelId", "fresh"}, {"type", "standard"}}},
         {"channelUser",
          {{"channelId", "fresh"},
           {"userId", "me"},
           {"membership", "member"},
           {"readToSegment", 3}}}},
        {{"channelUser", {{"channelId", "orphan"}, {"userId", "me"}}}},
        "not an item",
        {{"channel", {{"channelId", "alone"}}}}}},
      {"paging", {{"next", "n1"}}}};
  transaction.processResult(page, KivPageType::first, *store_);
  EXPECT_EQ(transaction.nextToken(), "n1");
  EXPECT_FALSE(transaction.previousToken());
  EXPECT_TRUE(transaction.hasNext());
  EXPECT_FALSE(transaction.hasPrevious());

  auto stale = stored("stale");
  EXPECT_EQ(stale->displayName(), "New name");
  // The membership follows the member item, which says "none" although the row held "member".
  EXPECT_EQ(stale->currentUserMembership(), "none");
  EXPECT_EQ(stale->readToSegment(), 4);  // the member item has none: the stored one stays
  auto fresh = stored("fresh");
  EXPECT_EQ(fresh->currentUserMembership(), "member");
  EXPECT_EQ(fresh->readToSegment(), 3);
  // With no member item and nothing stored before, the new channel's membership reads as "none".
  EXPECT_EQ(stored("alone")->currentUserMembership(), "none");
  // The three channels are "stale", "fresh" and "alone".
  EXPECT_EQ(store_->count<KivChannelModel>(), 3u);
  EXPECT_EQ(store_->count<KivChannelUserModel>(), 2u);  // not the orphan's

  // An answer without "paging" clears the "n1" token kept from the page before, so the list has no
  // further page.
  transaction.processResult({{"results", json::array()}}, KivPageType::next, *store_);
  EXPECT_FALSE(transaction.hasNext());
  EXPECT_FALSE(transaction.hasPrevious());
  EXPECT_EQ(store_->count<KivChannelModel>(), 3u);  // nothing is deleted
}

}  // namespace
}  // namespace kiv
