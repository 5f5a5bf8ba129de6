/*
 * Checks the transaction behind a user's feed against a test store: its requests, the paging
 * tokens it keeps, and which posts a page adds, moves or removes. Feeds share one set of stored
 * posts and differ only by the posts' target, so posts of several users are stored side by side.
 * Results are often taken before a page is processed and read afterwards, so they must follow the
 * store. The page type passed in matters, because a first page deletes posts and a next page does
 * not.
 */
#include "kiv/feed/transactions/user_feed_query_transaction.h"

#include <gtest/gtest.h>

#include "kiv/feed/internal/feed_store_fixture.h"
#include "kiv/network/coordinator/network_request.h"

namespace kiv::testing {
namespace {

using nlohmann::json;

// Carries no target fields, so the feed it lands in is set by the transaction that imports it.
json post(const std::string& id, const std::string& createdAt,
          const std::string& author = "alice") {
  return {{"postId", id}, {"postedUserId", author}, {"createdAt", createdAt}};
}

// Keeps the order of the results, so comparing the ids checks the sorting as well as the
// membership.
std::vector<std::string> ids(const StoreResults& results) {
  std::vector<std::string> out;
  for (size_t i = 0; i < results.count(); ++i) out.push_back(results.at<KivPostModel>(i)->postId());
  return out;
}

class KivUserFeedQueryTransactionTest : public FeedStoreFixture {};

TEST_F(KivUserFeedQueryTransactionTest, RequestsForEachPage) {
  KivUserFeedQueryTransaction feed("bob", KivFeedSortType::firstCreated);
  // Tokens are read whatever the page type, so a next page can set "N" for the requests below.
  feed.processResult({{"posts", json::array()}, {"paging", {{"next", "N"}}}}, KivPageType::next,
                     *store_);
  const json base = {{"userId", "bob"}, {"sortBy", "firstCreated"}};
  // Page types as plain numbers. 7 gets no paging options, and its request then has no "options"
  // key at all.
  const std::pair<int, json> pages[] = {
      {0, {{"options", {{"limit", 20}}}}},
      {1, {{"options", {{"token", "N"}}}}},
      {2, {{"options", {{"token", ""}}}}},  // no previous token
      {7, json::object()},
  };
  for (const auto& [page, options] : pages) {
    SCOPED_TRACE(page);
    auto request = feed.requestForPageType(static_cast<KivPageType>(page));
    json expected = base;
    expected.update(options);
    EXPECT_EQ(request->endpoint(), "user-feed.query");
    EXPECT_EQ(request->params(), expected);
  }
  EXPECT_EQ(KivUserFeedQueryTransaction::valueForSortType(KivFeedSortType::lastCreated),
            "lastCreated");
  // 5 is no enumerator, but the cast is well defined because the enum has a fixed underlying type.
  EXPECT_EQ(KivUserFeedQueryTransaction::valueForSortType(static_cast<KivFeedSortType>(5)),
            "lastCreated");
}

TEST_F(KivUserFeedQueryTransactionTest, PagesKeepTheServicesTokens) {
  KivUserFeedQueryTransaction feed("bob", KivFeedSortType::lastCreated);
  feed.processResult({{"posts", json::array()}, {"paging", {{"next", "N"}, {"previous", "P"}}}},
                     KivPageType::first, *store_);
  EXPECT_TRUE(feed.hasNext());
  EXPECT_EQ(feed.previousToken(), "P");
  // A page without "paging" clears both tokens instead of keeping "N" and "P" from the page
  // before.
  feed.processResult({{"posts", json::array()}}, KivPageType::next, *store_);
  EXPECT_FALSE(feed.hasNext());
  EXPECT_FALSE(feed.hasPrevious());
}

TEST_F(KivUserFeedQueryTransactionTest, FirstPageReplacesTheFeedsPostsInOneWrite) {
  importPost({{"postId", "stale"}, {"postedUserId", "bob"}});
  // Stored without createdAt, so finding one later shows that the page's values reached this same
  // record.
  importPost({{"postId", "kept"}, {"postedUserId", "bob"}});
  importPost({{"postId", "elsewhere"}, {"postedUserId", "carol"}});
  auto kept = storedPost("kept");

  KivUserFeedQueryTransaction feed("bob", KivFeedSortType::lastCreated);
  auto results = feed.queryFromStore(*store_);
  // The string entry is not an object, so the import loop passes over it and still stores the
  // posts beside it.
  feed.processResult({{"posts",
                       {post("kept", "2021-01-02T00:00:00.000Z", "bob"),
                        post("new", "2021-01-03T00:00:00.000Z"), json("not a post")}},
                      {"users", {{{"userId", "alice"}, {"displayName", "Alice"}}}}},
                     KivPageType::first, *store_);
  // Newest first, the reverse of the page's own order: January 3 comes before January 2.
  EXPECT_EQ(ids(results), (std::vector<std::string>{"new", "kept"}));
  EXPECT_EQ(storedPost("stale"), nullptr);
  EXPECT_TRUE(storedPost("elsewhere"));  // another feed's post stays
  EXPECT_FALSE(kept->isInvalidated());   // a post the page carries keeps its record
  EXPECT_TRUE(kept->createdAt());        // and takes the page's values
  EXPECT_EQ(storedPost("new")->targetId(), "bob");
  EXPECT_TRUE(store_->objectForPrimaryKey<KivUserModel>(StoreValue("alice")));

  // A later page adds to the feed and removes nothing.
  feed.processResult({{"posts", {post("older", "2020-01-01T00:00:00.000Z")}}}, KivPageType::next,
                     *store_);
  EXPECT_EQ(ids(feed.queryFromStore(*store_)), (std::vector<std::string>{"new", "kept", "older"}));
  // Sorting belongs to the query, so a second transaction reverses the same rows without
  // processing a page.
  KivUserFeedQueryTransaction oldestFirst("bob", KivFeedSortType::firstCreated);
  EXPECT_EQ(ids(oldestFirst.queryFromStore(*store_)),
            (std::vector<std::string>{"older", "kept", "new"}));
}

TEST_F(KivUserFeedQueryTransactionTest, APostBelongsToTheFeedWhosePageStoredItLast) {
  KivUserFeedQueryTransaction bob("bob", KivFeedSortType::lastCreated);
  KivUserFeedQueryTransaction carol("carol", KivFeedSortType::lastCreated);
  // Both results are taken before any page, so the checks below see the post move from one to the
  // other.
  auto bobs = bob.queryFromStore(*store_);
  auto carols = carol.queryFromStore(*store_);
  const json page = {{"posts", {post("shared", "2021-01-01T00:00:00.000Z")}}};
  bob.processResult(page, KivPageType::next, *store_);
  EXPECT_EQ(ids(bobs), (std::vector<std::string>{"shared"}));
  // A next page deletes nothing, so bob's feed loses the post only because this import changes its
  // target to carol.
  carol.processResult(page, KivPageType::next, *store_);
  EXPECT_TRUE(ids(bobs).empty());
  EXPECT_EQ(ids(carols), (std::vector<std::string>{"shared"}));

  // An older copy than the stored one keeps the post where it is.
  importPost({{"postId", "shared"},
              {"postedUserId", "alice"},
              {"targetId", "carol"},
              {"updatedAt", "2022-01-01T00:00:00.000Z"}});
  // The transaction writes "bob" as the target into its copy, but the copy's updatedAt of 2021 is
  // older than the stored 2022, so the import leaves the record alone. The first page's deletion
  // misses it too, because the stored target is carol.
  bob.processResult({{"posts",
                      {{{"postId", "shared"},
                        {"postedUserId", "alice"},
                        {"updatedAt", "2021-01-01T00:00:00.000Z"}}}}},
                    KivPageType::first, *store_);
  EXPECT_TRUE(ids(bobs).empty());
  EXPECT_EQ(ids(carols), (std::vector<std::string>{"shared"}));
}

}  // namespace
}  // namespace kiv::testing
