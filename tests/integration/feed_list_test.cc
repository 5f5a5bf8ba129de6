#include <gtest/gtest.h>

#include "kiv/live_data/store_transaction.h"
#include "tests/support/feed_clients_fixture.h"

namespace kiv::testing {
namespace {

using nlohmann::json;

class FeedListTest : public FeedClientsFixture {
 protected:
  // The service numbers the texts from zero: a count of 25 gives "post 0" to "post 24", the last
  // being the newest.
  void seed(const std::string& author, int count) {
    service_->post("/control/posts",
                   {{"postedUserId", author}, {"text", "post"}, {"count", count}});
  }
};

TEST_F(FeedListTest, PagesInBothOrders) {
  seed("alice", 25);
  struct Case {
    KivFeedSortType sortBy;
    const char* wire;
    const char* first;
    const char* last;
  } cases[] = {
      {KivFeedSortType::lastCreated, "lastCreated", "post 24", "post 0"},
      {KivFeedSortType::firstCreated, "firstCreated", "post 0", "post 24"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.wire);
    auto feed = bob_.feed->getUserFeed("alice", c.sortBy);
    ASSERT_TRUE(waitFor([&] { return feed->count() == 20 && feed->hasNext(); }));
    EXPECT_EQ(lastCall("user-feed.query"),
              (json{{"userId", "alice"}, {"sortBy", c.wire}, {"options", {{"limit", 20}}}}));
    EXPECT_EQ(texts(*feed).front(), c.first);
    EXPECT_FALSE(feed->hasPrevious());

    feed->nextPage();
    // The second page brings the remaining 5 posts, 20 + 5 = 25, and nothing is left to fetch.
    ASSERT_TRUE(waitFor([&] { return feed->count() == 25 && !feed->hasNext(); }));
    // The first query carried only a limit; the following page is requested by token.
    EXPECT_TRUE(lastCall("user-feed.query")["options"]["token"].is_string());
    EXPECT_TRUE(feed->hasPrevious());
    EXPECT_EQ(texts(*feed).back(), c.last);
  }
}

TEST_F(FeedListTest, TheFirstPageReplacesStalePosts) {
  seed("alice", 3);
  // Posts of alice's feed that the service no longer has, and one of another feed.
  kivTransactionWithBlock(bob_.store(), [&] {
    for (const char* id : {"gone 1", "gone 2"}) {
      KivPostModel::kivCreateOrUpdateInStore(
          bob_.store(), {{"postId", id}, {"postedUserId", "alice"}, {"data", {{"text", id}}}});
    }
    KivPostModel::kivCreateOrUpdateInStore(bob_.store(),
                                           {{"postId", "carol's"}, {"postedUserId", "carol"}});
  });
  auto feed = bob_.feed->getUserFeed("alice", KivFeedSortType::firstCreated);
  // The two "gone" posts count, while carol's is in the same store but not in this feed.
  EXPECT_EQ(feed->count(), 2u);  // what is stored shows at once
  EXPECT_EQ(feed->dataStatus(), KivDataStatus::local);
  ASSERT_TRUE(waitFor([&] {
    return texts(*feed) == std::vector<std::string>{"post 0", "post 1", "post 2"};
  }));
  // Replacing the first page removes stale posts of alice's feed only.
  EXPECT_TRUE(bob_.store().objectForPrimaryKey<KivPostModel>(StoreValue("carol's")));

  // A page past the first adds to the feed and takes nothing away.
  seed("alice", 25);
  feed->resetPage();
  ASSERT_TRUE(waitFor([&] { return feed->count() == 20 && feed->hasNext(); }));
  feed->nextPage();
  // The service now has 3 + 25 = 28 posts of alice, so the second page adds 8 to the first 20.
  ASSERT_TRUE(waitFor([&] { return feed->count() == 28 && !feed->hasNext(); }));
  // A new first page leaves only its own posts, and the window shrinks to them.
  feed->resetPage();
  ASSERT_TRUE(waitFor([&] { return feed->displayableLimit() == 20 && feed->hasNext(); }));
  // The 20 posts of the new first page plus carol's make 21; the other 8 have left the store.
  ASSERT_TRUE(waitFor([&] { return bob_.store().count<KivPostModel>() == 21; }));
}

// A feed keeps its repository, as every list does: its views still have the client.
TEST_F(FeedListTest, ViewsOfAReleasedRepositoryKeepTheirClient) {
  seed("alice", 1);
  auto feed = bob_.feed->getUserFeed("alice", KivFeedSortType::lastCreated);
  ASSERT_TRUE(waitFor([&] { return feed->count() == 1; }));
  bob_.feed.reset();
  auto view = feed->objectAtIndexAs<KivPost>(0);
  ASSERT_TRUE(view);
  EXPECT_NE(view->client(), nullptr);
  EXPECT_TRUE(view->postedUser());
  EXPECT_EQ(view->postedUserId(), "alice");
}

}  // namespace
}  // namespace kiv::testing
