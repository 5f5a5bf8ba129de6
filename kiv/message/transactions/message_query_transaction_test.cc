/*
 * Tests the paged message list and the look-up of a single message against a real store. One table
 * of rows checks the local filters in both directions, a second checks the params of each page,
 * and the remaining tests feed replies in and read the store back. The message() helper builds
 * both the rows stored beforehand and the messages in the replies, so both take the same form.
 */
#include "kiv/message/transactions/message_query_transaction.h"

#include <gtest/gtest.h>

#include "kiv/live_data/store_transaction.h"
#include "kiv/message/internal/message_store_fixture.h"
#include "kiv/message/model/message_model.h"
#include "kiv/message/transactions/message_get_transaction.h"
#include "kiv/network/coordinator/network_request.h"
#include "kiv/user/model/user_model.h"

namespace kiv {
namespace {

using nlohmann::json;
using Ids = std::vector<std::string>;
using Strings = std::vector<std::string>;

// Adds two helpers to the shared fixture: store() imports the messages one by one, and ids()
// reduces a result to its message ids in order, so that one comparison checks both the content and
// the sorting.
class KivMessageQueryTransactionTest : public testing::MessageStoreFixture {
 protected:
  void store(const std::vector<json>& messages) {
    for (const auto& m : messages) import(m);
  }
  static Ids ids(const StoreResults& results) {
    Ids out;
    for (size_t i = 0; i < results.count(); ++i) {
      out.push_back(results.at<KivMessageModel>(i)->messageId());
    }
    return out;
  }
};

// Builds a message as the service would send it. A null for tags or parentId leaves the key out,
// which differs from an empty array of tags: the rows "untagged" and "no-tags" cover the two
// forms.
json message(const char* id, const char* channelId, json tags, const char* parentId, int minute) {
  char createdAt[40];
  // The minute is the only part of the time that varies, so it alone decides the order. It has to
  // stay between 0 and 59 to give a valid time.
  std::snprintf(createdAt, sizeof createdAt, "2021-01-01T10:%02d:00.000Z", minute);
  json m = {{"messageId", id}, {"channelId", channelId}, {"createdAt", createdAt}};
  if (!tags.is_null()) m["tags"] = std::move(tags);
  if (parentId) m["parentId"] = parentId;
  return m;
}

// One table of stored messages; each list's filters give the expected rows, oldest
// first. Tags are literal text matched case-insensitively inside the stored tag string,
// and a message without tags passes every excluding condition.
TEST_F(KivMessageQueryTransactionTest, TheLocalResultFiltersByChannelTagsAndParent) {
  // The minutes rise from row to row without repeats, so each expected list below is simply in the
  // order of this table. The quotes in "c'2", "p'2" and "it's" check that such values are matched
  // as plain data.
  store({
      message("cat", "c", {"cat"}, nullptr, 1),
      message("upper-a", "c", {"A"}, nullptr, 2),
      message("untagged", "c", nullptr, nullptr, 3),
      message("no-tags", "c", json::array(), "p1", 4),
      message("x", "c", {"x"}, "p1", 5),
      message("y-z", "c", {"y", "z"}, nullptr, 6),
      message("wild", "c", {"50%_off", "it's", "*?"}, "p'2", 7),
      message("other-channel", "c'2", {"x"}, nullptr, 8),
  });
  struct Case {
    const char* name;
    std::string channelId;
    // Several including tags are joined by OR and several excluding ones must all be absent: {"x",
    // "y"} finds "x" and "y-z" when including and drops just these two when excluding.
    Strings including, excluding;
    // Decides whether parentId counts at all. When it is true and no parent is given, only
    // messages without a parent match; when it is false, even a given "p1" filters nothing.
    bool filterByParentId;
    std::optional<std::string> parentId;
    // Only the tags are searched: "untagged" has an "a" in its id and is still absent from the
    // list for "a". In the last row "x" has a fitting tag but also a parent, which leaves "y-z".
    Ids expected;
  } cases[] = {
      {"the channel",
       "c",
       {},
       {},
       false,
       std::nullopt,
       {"cat", "upper-a", "untagged", "no-tags", "x", "y-z", "wild"}},
      {"a channel id with a quote", "c'2", {}, {}, false, std::nullopt, {"other-channel"}},
      {"a, as substring and in any case", "c", {"a"}, {}, false, std::nullopt, {"cat", "upper-a"}},
      {"x or y", "c", {"y", "x"}, {}, false, std::nullopt, {"x", "y-z"}},
      {"neither x nor y",
       "c",
       {},
       {"x", "y"},
       false,
       std::nullopt,
       {"cat", "upper-a", "untagged", "no-tags", "wild"}},
      {"a % is a percent sign", "c", {"%"}, {}, false, std::nullopt, {"wild"}},
      {"an _ is an underscore", "c", {"_"}, {}, false, std::nullopt, {"wild"}},
      {"* and ? are themselves", "c", {"*", "?"}, {}, false, std::nullopt, {"wild"}},
      {"a quote", "c", {"'"}, {}, false, std::nullopt, {"wild"}},
      {"excluding a wildcard keeps the rest",
       "c",
       {},
       {"%"},
       false,
       std::nullopt,
       {"cat", "upper-a", "untagged", "no-tags", "x", "y-z"}},
      {"children of p1", "c", {}, {}, true, "p1", {"no-tags", "x"}},
      {"children of p'2", "c", {}, {}, true, "p'2", {"wild"}},
      {"top-level messages",
       "c",
       {},
       {},
       true,
       std::nullopt,
       {"cat", "upper-a", "untagged", "y-z"}},
      {"a parent id without the filter",
       "c",
       {},
       {},
       false,
       "p1",
       {"cat", "upper-a", "untagged", "no-tags", "x", "y-z", "wild"}},
      {"tags and parent", "c", {"x", "z"}, {}, true, std::nullopt, {"y-z"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    KivMessageQueryTransaction forward(c.channelId, c.including, c.excluding, c.filterByParentId,
                                       c.parentId, false);
    EXPECT_EQ(ids(forward.queryFromStore(*store_)), c.expected);
    KivMessageQueryTransaction backward(c.channelId, c.including, c.excluding, c.filterByParentId,
                                        c.parentId, true);
    // Reversing must give the exact mirror of the forward list, which can be asked for because no
    // two rows share a time.
    EXPECT_EQ(ids(backward.queryFromStore(*store_)), Ids(c.expected.rbegin(), c.expected.rend()));
  }
}

// The parameters of each page; the tokens come from the last reply, which replaces both.
TEST_F(KivMessageQueryTransactionTest, PageRequestsCarryTheFiltersAndTheTokens) {
  struct Case {
    const char* name;
    Strings including, excluding;
    bool filterByParentId;
    std::optional<std::string> parentId;
    bool reverse;
    // The complete params of the first page. They are compared as a whole, so a row without tags
    // also proves that "tags" and "excludeTags" are left out and not sent empty.
    json firstPage;
  } cases[] = {
      {"no filters, oldest first",
       {},
       {},
       false,
       std::nullopt,
       false,
       {{"channelId", "c"}, {"filterByParentId", false}, {"options", {{"first", 20}}}}},
      {"tags sorted, newest first",
       {"b", "a"},
       {"z", "y"},
       false,
       std::nullopt,
       true,
       {{"channelId", "c"},
        {"tags", {"a", "b"}},
        {"excludeTags", {"y", "z"}},
        {"filterByParentId", false},
        {"options", {{"last", 20}}}}},
      {"top-level only",
       {},
       {},
       true,
       std::nullopt,
       false,
       {{"channelId", "c"}, {"filterByParentId", true}, {"options", {{"first", 20}}}}},
      {"a parent id without the filter",
       {},
       {},
       false,
       "p1",
       false,
       {{"channelId", "c"},
        {"filterByParentId", false},
        {"parentId", "p1"},
        {"options", {{"first", 20}}}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    KivMessageQueryTransaction t("c", c.including, c.excluding, c.filterByParentId, c.parentId,
                                 c.reverse);
    auto first = t.requestForPageType(KivPageType::first);
    ASSERT_TRUE(first);
    EXPECT_EQ(first->endpoint(), "message.query");
    EXPECT_EQ(first->networkType(), KivNetworkType::rpc);
    EXPECT_EQ(first->params(), c.firstPage);
    // No tokens yet: the pages that follow ask with "".
    EXPECT_FALSE(t.hasNext());
    EXPECT_FALSE(t.hasPrevious());
    // A following page sends the token alone: neither "first" nor "last" is repeated beside it.
    EXPECT_EQ((*t.requestForPageType(KivPageType::next)->params())["options"],
              (json{{"token", ""}}));
    EXPECT_EQ((*t.requestForPageType(KivPageType::previous)->params())["options"],
              (json{{"token", ""}}));
  }

  KivMessageQueryTransaction t("c", {}, {}, false, std::nullopt, false);
  // This reply has no "messages" and no "users", so only the paging tokens are taken from it.
  t.processResult({{"paging", {{"next", "N"}, {"previous", "P"}}}}, KivPageType::first, *store_);
  EXPECT_TRUE(t.hasNext());
  EXPECT_TRUE(t.hasPrevious());
  EXPECT_EQ((*t.requestForPageType(KivPageType::next)->params())["options"],
            (json{{"token", "N"}}));
  EXPECT_EQ((*t.requestForPageType(KivPageType::previous)->params())["options"],
            (json{{"token", "P"}}));
  // 7 is a value outside the page types handled, and the request is still made, only without
  // "options".
  EXPECT_FALSE(t.requestForPageType(static_cast<KivPageType>(7))->params()->contains("options"));
  // The reply holds a previous token only, so the earlier "N" must go and not linger, although the
  // page asked for was the previous one.
  t.processResult({{"paging", {{"previous", "P2"}}}}, KivPageType::previous, *store_);
  EXPECT_FALSE(t.hasNext());
  EXPECT_EQ(t.previousToken(), "P2");
  // A reply without "paging" clears what was left, here "P2".
  t.processResult(json::object(), KivPageType::next, *store_);
  EXPECT_FALSE(t.hasPrevious());
}

// A page imports its messages as synced, over a local echo of the same id too, and its
// users; what it does not list stays.
TEST_F(KivMessageQueryTransactionTest, APageMarksItsMessagesSyncedAndDeletesNothing) {
  store({message("echo", "c", nullptr, nullptr, 1), message("kept", "c", nullptr, nullptr, 2)});
  // The states are set after the import, so that the page below meets one failed and one syncing
  // row.
  kivTransactionWithBlock(*store_, [&] {
    stored("echo")->setSyncState(KivSyncState::failed);
    stored("kept")->setSyncState(KivSyncState::syncing);
  });
  KivMessageQueryTransaction t("c", {}, {}, false, std::nullopt, false);
  // The page lists "echo" again with a new tag, adds "new" and leaves "kept" out. The plain string
  // among the messages must be passed over without stopping the import of the rest.
  t.processResult({{"messages",
                    {message("echo", "c", {"t"}, nullptr, 1),
                     message("new", "c", nullptr, nullptr, 3), "not a message"}},
                   {"users", {{{"userId", "u1"}}}}},
                  KivPageType::first, *store_);
  EXPECT_EQ(ids(t.queryFromStore(*store_)), (Ids{"echo", "kept", "new"}));
  EXPECT_EQ(stored("echo")->syncState(), KivSyncState::synced);
  // The tag shows that the row took the reply's content and not just a new sync state.
  EXPECT_EQ(stored("echo")->tags(), "t");
  EXPECT_EQ(stored("new")->syncState(), KivSyncState::synced);
  // "kept" was not in the page, so it keeps both its row and its state.
  EXPECT_EQ(stored("kept")->syncState(), KivSyncState::syncing);
  EXPECT_TRUE(store_->objectForPrimaryKey<KivUserModel>(StoreValue("u1")));
}

// "message.get": one id in an array, the stored message first, and the reply's first
// message with its sender, its sync state untouched; no message writes nothing.
TEST_F(KivMessageQueryTransactionTest, TheSingleMessageLookUp) {
  KivMessageGetTransaction get("m1");
  auto request = get.request();
  ASSERT_TRUE(request);
  EXPECT_EQ(request->endpoint(), "message.get");
  EXPECT_EQ(request->params(), (json{{"messageIds", {"m1"}}}));
  // Nothing is stored yet, so there is no message to show in advance.
  EXPECT_FALSE(get.preprocessWithStore(*store_));
  // An empty id counts as no id, just like nullopt: no request is made for either.
  EXPECT_FALSE(KivMessageGetTransaction("").request());
  EXPECT_FALSE(KivMessageGetTransaction(std::nullopt).request());

  EXPECT_FALSE(
      get.processResult({{"messages", json::array()}, {"users", {{{"userId", "u1"}}}}}, *store_));
  // The reply did name a user, but without a message to go with it the user must not be stored.
  EXPECT_EQ(store_->count<KivUserModel>(), 0u);
  // Two messages and two users, of which only the first of each may reach the store.
  auto record = get.processResult(
      {{"messages",
        {message("m1", "c", nullptr, nullptr, 1), message("m2", "c", nullptr, nullptr, 2)}},
       {"users", {{{"userId", "u1"}}, {{"userId", "u2"}}}}},
      *store_);
  ASSERT_TRUE(record);
  // The look-up does not mark the message as synced, unlike the import of a page, so a new row has
  // the default state.
  EXPECT_EQ(std::dynamic_pointer_cast<KivMessageModel>(record)->syncState(),
            KivSyncState::default_);
  EXPECT_FALSE(stored("m2"));
  EXPECT_EQ(store_->count<KivUserModel>(), 1u);
  // The same call that found nothing before now returns the stored row, and the equal store keys
  // show that no second one was made.
  auto shown = get.preprocessWithStore(*store_);
  ASSERT_TRUE(shown);
  EXPECT_EQ(shown->storeKey(), record->storeKey());

  // The look-up has to update a row that already has a state of its own, and the failed mark must
  // survive the reply.
  kivTransactionWithBlock(*store_, [&] { stored("m1")->setSyncState(KivSyncState::failed); });
  get.processResult({{"messages", {message("m1", "c", nullptr, nullptr, 1)}}}, *store_);
  EXPECT_EQ(stored("m1")->syncState(), KivSyncState::failed);
}

}  // namespace
}  // namespace kiv
